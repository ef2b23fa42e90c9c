// Several nodes appending to one message base at once, nodes dying in the
// middle of an append, and readers watching while others append: separate
// processes sharing the files, as nodes do.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/session.h"
#include "messages/message_base.h"
#include "messages/message_base_fixture.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/shared_file.h"

// Handed to posix_spawn so that the helpers inherit this process's environment.
extern char** environ;

using namespace varn;
namespace fs = std::filesystem;

namespace {

// A temporary directory removed with its contents on destruction. The tests declare it first, so
// it is destroyed after the helpers that use it.
struct ReliabilityDir {
    std::string path;
    ReliabilityDir() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/varn-msgnodes-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~ReliabilityDir() { fs::remove_all(path); }
};

// Finds the helper program in the directory named by the environment variable, or else beside the
// running test binary.
std::string appendHelper() {
    const char* dir = std::getenv("VARN_TEST_HELPERS");
    return (dir ? fs::path(dir) : fs::read_symlink("/proc/self/exe").parent_path()) / "append_messages";
}

// A helper process; with capture, its standard output comes back through a pipe.
struct Helper {
    // -1 means there is no child to end or reap: the spawn failed, or wait() has already collected
    // it.
    pid_t pid = -1;
    int out = -1;

    Helper(const std::vector<std::string>& args, bool capture) {
        // Kept in a local because argv points into its characters until the spawn has returned.
        const std::string program = appendHelper();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        // Close-on-exec keeps later helpers from inheriting these ends; a stray write end would
        // hold back end of file in output(). The duplicate made as descriptor 1 does not carry the
        // flag, so the child keeps its output.
        if (capture && ::pipe2(fds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            out = fds[0];
        }
        // After a failed spawn the pid is unspecified, so it is reset before the destructor could
        // signal it.
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end, or output() would never reach end of file.
        if (fds[1] >= 0) ::close(fds[1]);
    }
    // Ends and reaps a child that was not waited for, as when a failed assertion leaves the test
    // early.
    ~Helper() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
    // The exit code, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The system may give a reaped pid to another process, so the destructor must not signal
        // it.
        pid = -1;
        // A child ended by SIGKILL, signal 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Reads until the child's end of the pipe is closed. The tests call it after wait(); what the
    // child wrote stays in the pipe until then.
    std::string output() {
        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
        return all;
    }
};

// A node of the test process on the base.
struct Reader {
    SystemClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    explicit Reader(const std::string& base) {
        s.call.localLogon = true;
        s.guards.suspendTimeChecks = true;
        EXPECT_EQ(openMessageBaseFiles(s, 0, "MAIN", base, false), MessageBaseOpen::Ok);
        EXPECT_EQ(readFileHeader(s), FileHeaderRead::Read);
    }
    // Message n is the sample message its subject names; its sender and serial.
    bool whole(std::int32_t n, std::string& sender, int& serial) {
        if (loadMessage(s, n) != MessageLookup::Loaded) return false;
        const MessageHeader& h = s.messageBase.header;
        // Splits at the last blank, so "P3 417" gives sender P3 and serial 417.
        const std::size_t blank = h.subject.rfind(' ');
        if (blank == std::string::npos) return false;
        sender = h.subject.substr(0, blank);
        serial = std::atoi(h.subject.c_str() + blank + 1);
        // The expected message is built again from sender and serial, so nothing has to be
        // remembered about what the other processes wrote.
        const FixtureMessage m = sampleMessage(sender, serial);
        return h.number == n && h.from == sender && readMessageLines(s) == m.lines;
    }
};

// The tests pass this file's path to the helpers; two of them create it only after all helpers
// have been spawned.
void touch(const std::string& path) { std::ofstream(path) << "go"; }

}  // namespace

TEST(MessageBaseNodes, EightNodesAppendAThousandMessagesEach) {
    ReliabilityDir dir;
    const std::string base = dir.path + "/MAIN";
    const std::string go = dir.path + "/GO";
    constexpr int kNodes = 8;
    constexpr int kEach = 1000;
    std::vector<std::unique_ptr<Helper>> nodes;
    for (int k = 0; k < kNodes; ++k)
        nodes.push_back(std::make_unique<Helper>(
            std::vector<std::string>{"append", base, "P" + std::to_string(k), std::to_string(kEach), go}, false));
    touch(go);
    for (auto& n : nodes) ASSERT_EQ(n->wait(), 0);

    // Opened after all nodes have exited, so the header read here is final.
    Reader r(base);
    const MessageFileHeader h = r.s.messageBase.fileHeader;
    EXPECT_EQ(h.lowMessageNumber, 1);
    ASSERT_EQ(h.highMessageNumber, kNodes * kEach);
    // The file ends exactly at the next free record, so no append left a gap or a surplus block.
    EXPECT_EQ(fs::file_size(base + ".DAT"), static_cast<std::uintmax_t>(h.nextFreeRecord) * 150);
    EXPECT_EQ(fs::file_size(base + ".NDX"), static_cast<std::uintmax_t>(kNodes * kEach) * 84);

    std::map<std::string, int> lastSerial;  // each node's messages come in its own order
    std::set<std::pair<std::string, int>> seen;
    for (std::int32_t n = 1; n <= h.highMessageNumber; ++n) {
        std::string sender;
        int serial = -1;
        ASSERT_TRUE(r.whole(n, sender, serial)) << "message " << n;
        EXPECT_TRUE(seen.insert({sender, serial}).second) << "stored twice: " << sender << " " << serial;
        // Starting at -1 makes 0 the first serial expected from a sender; after that each one must
        // follow its predecessor without a gap.
        auto [it, first] = lastSerial.try_emplace(sender, -1);
        EXPECT_EQ(serial, it->second + 1) << sender;
        it->second = serial;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kNodes * kEach));
}

TEST(MessageBaseNodes, ANodeKilledDuringAppendsLeavesAUsableBase) {
    ReliabilityDir dir;
    const std::string base = dir.path + "/MAIN";
    const std::string go = dir.path + "/GO";
    touch(go);
    // The fixed seed repeats the same delays on each run, though the point an append has reached
    // still depends on scheduling.
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> delayUs(500, 15000);
    // The last number already verified, so that a round reads only what was added since.
    std::int32_t checkedUpTo = 0;

    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string sender = "K" + std::to_string(round);
        // Far more messages than fit into the longest delay of 15 ms, so the node is still
        // appending when it is killed.
        Helper node({"append", base, sender, "100000", go, "report"}, true);
        ASSERT_GT(node.pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(node.pid, SIGKILL);
        // Shows that the signal ended the node, not an exit of its own.
        EXPECT_EQ(node.wait(), 128 + SIGKILL);
        const std::string reported = node.output();

        // The lock went with the node (which may have died before it made the files).
        if (auto probe = SharedFile::open(base + ".DAT", Access::ReadWrite, Sharing::DenyNone, false)) {
            // Bytes 0 to 149 are the file header record, the range that nodes lock. Getting it
            // shows that the dead node's lock is gone.
            EXPECT_TRUE(probe->lock(0, 150));
        }

        // Every number the base knows is a whole message, and every append
        // the node finished is among them.
        Reader r(base);
        const MessageFileHeader h = r.s.messageBase.fileHeader;
        for (std::int32_t n = std::max(checkedUpTo + 1, h.lowMessageNumber); n <= h.highMessageNumber; ++n) {
            std::string from;
            int serial = -1;
            ASSERT_TRUE(r.whole(n, from, serial)) << "message " << n;
        }
        std::istringstream lines(reported);
        std::int32_t number = 0;
        int serial = 0;
        // The node reports each finished append as a pair of message number and serial.
        while (lines >> number >> serial) {
            std::string from;
            int stored = -1;
            ASSERT_TRUE(r.whole(number, from, stored)) << "finished append " << number;
            EXPECT_EQ(from, sender);
            EXPECT_EQ(stored, serial);
        }

        // The next append goes in after them.
        const FixtureMessage m = sampleMessage("NEXT", round);
        StoreRequest next;
        next.header = m.header;
        next.lines = m.lines;
        const StoreOutcome out = storeMessage(r.s, next);
        ASSERT_TRUE(out.stored());
        // h was copied before the store, so this asks for the number right after the highest one
        // the dead node left.
        EXPECT_EQ(out.number, h.highMessageNumber + 1);
        std::string from;
        int stored = -1;
        ASSERT_TRUE(r.whole(out.number, from, stored));
        // The message stored here has been verified too, so the next round starts behind it.
        checkedUpTo = out.number;
    }
}

TEST(MessageBaseNodes, ReadersNeverSeeANumberBeforeItsMessageIsWritten) {
    ReliabilityDir dir;
    const std::string base = dir.path + "/MAIN";
    const std::string go = dir.path + "/GO";
    constexpr int kWriters = 4;
    constexpr int kEach = 500;
    {
        // Opening creates the files, and the inner scope closes them again before a helper starts.
        Reader create(base);  // the base exists before anyone reads it
    }
    std::vector<std::unique_ptr<Helper>> readers;
    // The readers are spawned before the writers and are told the final count, 4 x 500 = 2000.
    for (int k = 0; k < 2; ++k)
        readers.push_back(std::make_unique<Helper>(
            std::vector<std::string>{"read", base, std::to_string(kWriters * kEach), go}, true));
    std::vector<std::unique_ptr<Helper>> writers;
    for (int k = 0; k < kWriters; ++k)
        writers.push_back(std::make_unique<Helper>(
            std::vector<std::string>{"append", base, "W" + std::to_string(k), std::to_string(kEach), go}, false));
    touch(go);
    for (auto& w : writers) EXPECT_EQ(w->wait(), 0);
    for (auto& r : readers) {
        EXPECT_EQ(r->wait(), 0);
        const std::string said = r->output();
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(said.rfind("checked ", 0), 0u) << said;
    }
}
