// Eight nodes in separate processes type into the chat file at once: no
// record is lost, torn or overwritten, and every node shows every other
// node's text whole and in order, and none of its own.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/user_fixture.h"

extern char** environ;

namespace {

char chatWriterChar(int node, int i) { return static_cast<char>('a' + (i * 7 + node) % 26); }

using varn::userfix::fileText;

// The text shown per speaker: the " (N<node>) " markers split the output.
std::map<int, std::string> textBySpeaker(const std::string& shown, std::string& stray) {
    std::map<int, std::string> by;
    int speaker = 0;
    for (std::size_t i = 0; i < shown.size();) {
        if (shown.compare(i, 3, " (N") == 0) {
            const std::size_t close = shown.find(") ", i);
            speaker = std::atoi(shown.substr(i + 3, close - i - 3).c_str());
            i = close + 2;
            continue;
        }
        if (speaker == 0) stray += shown[i];
        else by[speaker] += shown[i];
        ++i;
    }
    return by;
}

}  // namespace

TEST(NodeChatReliability, EightNodesAppendingAtOnceLoseNothing) {
    const char* helpers = std::getenv("VARN_TEST_HELPERS");
    ASSERT_NE(helpers, nullptr) << "VARN_TEST_HELPERS is not set";
    const std::string prog = std::string(helpers) + "/node_chat_writer";
    ASSERT_TRUE(std::filesystem::exists(prog)) << prog;

    constexpr int kNodes = 8;
    constexpr int kCount = 1500;
    varn::userfix::TempDir dir;
    const std::string chat = dir.file("NODECHAT.DAT");
    const std::string go = dir.file("GO");
    { std::ofstream create(chat, std::ios::binary); }

    std::vector<pid_t> pids;
    for (int n = 1; n <= kNodes; ++n) {
        std::vector<std::string> args = {prog, chat, std::to_string(n), std::to_string(kNodes),
                                          std::to_string(kCount), go, dir.file("OUT" + std::to_string(n))};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        pids.push_back(pid);
    }
    { std::ofstream start(go); }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    // The file: every record whole, each node's in the order typed.
    const std::string all = fileText(chat);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kNodes) * kCount * 3);
    std::map<int, std::string> written;
    for (std::size_t i = 0; i < all.size(); i += 3) {
        ASSERT_EQ(all[i], 0) << "record " << i / 3;
        const int node = static_cast<unsigned char>(all[i + 1]);
        ASSERT_TRUE(node >= 1 && node <= kNodes) << "record " << i / 3;
        written[node] += all[i + 2];
    }
    std::map<int, std::string> expected;
    for (int n = 1; n <= kNodes; ++n)
        for (int i = 0; i < kCount; ++i) expected[n] += chatWriterChar(n, i);
    EXPECT_EQ(written, expected);

    // What each node showed: everyone else's text, whole, none of its own.
    for (int n = 1; n <= kNodes; ++n) {
        SCOPED_TRACE("node " + std::to_string(n));
        std::string stray;
        std::map<int, std::string> shown = textBySpeaker(fileText(dir.file("OUT" + std::to_string(n))), stray);
        EXPECT_EQ(stray, "");
        std::map<int, std::string> others = expected;
        others.erase(n);
        EXPECT_EQ(shown, others);
    }
}
