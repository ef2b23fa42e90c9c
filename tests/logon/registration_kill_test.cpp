// A node killed (SIGKILL) in the middle of a registration, at each of the
// registration's writes in turn: whatever it left, the user it was
// registering is either whole (record and index entry) or not there at all
// once the next caller has registered, and the files agree with each other.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/config_reader.h"
#include "core/session.h"
#include "logon/logon.h"
#include "logon/registration.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"
#include "users/user_file.h"

using namespace varn;
using varn::sysfix::LogonSystem;
using varn::sysfix::exitCodeOf;
namespace fs = std::filesystem;

namespace {

const std::string kKilled = "KILLED CALLER";
const std::string kKilledPassword = "FIRSTPW";

std::string helperPath() {
    const char* helpers = std::getenv("VARN_TEST_HELPERS");
    return (helpers ? fs::path(helpers) : fs::read_symlink("/proc/self/exe").parent_path()) / "register_killed_helper";
}

struct HelperRun {
    int status = 0;
    std::string out;
};

// The helper registering kKilled as node 2 of the system, killed at write
// `killAt` (0: not killed).
HelperRun registerOnNode2(LogonSystem& sys, int killAt, bool halfway) {
    Config node2 = sys.s.cfg;
    node2.nodeNumber = 2;
    node2.nodeNumberText = "2";
    const std::string config = sys.path("NODE2.DAT");
    std::ofstream(config, std::ios::binary) << formatConfiguration(node2);

    const std::string prog = helperPath();
    const std::string outFile = sys.path("helper.out");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    if (killAt > 0) env.push_back("VARN_KILL_AT_WRITE=" + std::to_string(killAt));
    if (halfway) env.push_back("VARN_KILL_HALFWAY=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {prog, config, kKilled, kKilledPassword};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    HelperRun run;
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || ::waitpid(pid, &run.status, 0) != pid) {
        ADD_FAILURE() << "cannot run " << prog;
        return run;
    }
    std::ifstream in(outFile);
    std::getline(in, run.out);
    return run;
}

// Registers `name` on node 1 (the test's own session).
void registerOnNode1(LogonSystem& sys, const std::string& name, const std::string& password) {
    sys.s.call.callerName = name;
    sys.s.call.callActive = true;
    sys.s.call.userRecordNumber = -1;
    buildLogonLine(sys.s);
    for (const char* a : {"Y", "Y"}) sys.line->answer(a);
    for (int i = 0; i < 2; ++i) sys.line->answer(password);
    for (const char* a : {"1", "2", "CITY", "010190", "", "", "", ""}) sys.line->answer(a);
    EXPECT_EQ(exitCodeOf([&] { EXPECT_EQ(registerNewUser(sys.s), Registration::Registered); }), -1) << name;
}

// The record `name` leads to through the index, if any.
std::optional<UserRecord> reachedBy(LogonSystem& sys, const std::string& name) {
    if (!findUser(sys.s, name)) return std::nullopt;
    UserRecord r;
    if (!readUserRecord(sys.s, sys.s.call.userRecordNumber, r)) return std::nullopt;
    return r;
}

// Every record with a name has exactly one index entry, every entry leads to
// a whole record of its name, and both files hold whole records only.
void expectFilesAgree(LogonSystem& sys) {
    const std::string base = sys.s.cfg.userFileBase;
    const auto data = userfix::readBytes(userDataFileName(base));
    EXPECT_EQ(data.size() % kUserRecordSize, 0u);
    std::map<std::int32_t, int> entriesOf;
    for (const auto& file : fs::directory_iterator(fs::path(base).parent_path())) {
        const std::string path = file.path().string();
        if (path.size() != base.size() + 2 || path.compare(0, base.size() + 1, base + ".") != 0) continue;
        const auto index = userfix::readBytes(path);
        EXPECT_EQ(index.size() % kUserIndexEntrySize, 0u) << path;
        for (std::size_t at = 0; at + kUserIndexEntrySize <= index.size(); at += kUserIndexEntrySize) {
            const UserIndexEntry e =
                decodeUserIndexEntry(std::span<const std::uint8_t, kUserIndexEntrySize>(index.data() + at, kUserIndexEntrySize));
            ++entriesOf[e.recordNumber];
            ASSERT_LT(static_cast<std::size_t>(e.recordNumber), data.size() / kUserRecordSize) << e.name;
            EXPECT_EQ(sys.userRecord(e.recordNumber).name, e.name);
        }
    }
    for (std::int32_t n = 0; n < sys.userRecordCount(); ++n) EXPECT_EQ(entriesOf[n], 1) << sys.userRecord(n).name;
}

int recordsNamed(LogonSystem& sys, const std::string& name) {
    int n = 0;
    for (std::int32_t i = 0; i < sys.userRecordCount(); ++i) n += sys.userRecord(i).name == name;
    return n;
}

}  // namespace

TEST(RegistrationKilled, AtAnyWriteTheUserIsWholeOrAbsentOnceTheNextCallerRegisters) {
    ASSERT_TRUE(fs::exists(helperPath())) << helperPath();
    // A registration that is not killed: how many writes it makes.
    int writes = 0;
    {
        LogonSystem sys;
        const HelperRun run = registerOnNode2(sys, 0, false);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        ASSERT_EQ(run.out.rfind("writes ", 0), 0u) << run.out;
        writes = std::stoi(run.out.substr(7));
        ASSERT_GE(writes, 3);  // the logon line, the record, the index entry
        ASSERT_TRUE(reachedBy(sys, kKilled));
        expectFilesAgree(sys);
    }

    // Who registers next on the other node: another index, the same index,
    // and the caller who was cut off, again.
    const struct {
        std::string name;
        std::string password;
    } nexts[] = {{"OTHER CALLER", "OTHERPW"}, {"KAREN SMITH", "KARENPW"}, {kKilled, "AGAINPW"}};
    for (int killAt = 1; killAt <= writes; ++killAt) {
        for (bool halfway : {false, true}) {
            for (const auto& next : nexts) {
                SCOPED_TRACE("killed at write " + std::to_string(killAt) + (halfway ? " halfway" : "") +
                             ", then " + next.name);
                LogonSystem sys;
                sys.addCaller(sys.knownCaller("EARLY BIRD", "EARLYPW"));
                const HelperRun run = registerOnNode2(sys, killAt, halfway);
                ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;

                // Right after the kill the name leads to the whole user or
                // to nothing.
                const bool recordLeft = recordsNamed(sys, kKilled) == 1;
                if (const auto r = reachedBy(sys, kKilled)) {
                    EXPECT_EQ(r->name, kKilled);
                    EXPECT_EQ(r->password, kKilledPassword);
                }

                registerOnNode1(sys, next.name, next.password);
                expectFilesAgree(sys);
                const auto nextRecord = reachedBy(sys, next.name);
                ASSERT_TRUE(nextRecord);
                EXPECT_EQ(nextRecord->password, next.password);
                EXPECT_EQ(recordsNamed(sys, next.name), 1);
                ASSERT_TRUE(reachedBy(sys, "EARLY BIRD"));

                if (next.name == kKilled) continue;
                // A record the killed node wrote whole is now a user who can
                // log on; one it did not is not there, and the name is free.
                const auto killed = reachedBy(sys, kKilled);
                EXPECT_EQ(killed.has_value(), recordLeft);
                if (killed) {
                    EXPECT_EQ(killed->password, kKilledPassword);
                    ASSERT_TRUE(loadUser(sys.s));
                    EXPECT_EQ(sys.s.call.callerName, kKilled);
                } else {
                    registerOnNode1(sys, kKilled, "AGAINPW");
                    ASSERT_TRUE(reachedBy(sys, kKilled));
                    expectFilesAgree(sys);
                }
                EXPECT_EQ(recordsNamed(sys, kKilled), 1);
            }
        }
    }
}
