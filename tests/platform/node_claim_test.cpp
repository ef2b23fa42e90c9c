// The node a handed-over call takes: the lowest-numbered free one, decided
// by the lock of each node's NODE.LCK (flock: per open file, so two claims
// in one process conflict just as two processes' do), given back when its
// holder closes it or dies; and the shared listening socket handed over by
// LISTEN_FDS/LISTEN_PID.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/listen_socket.h"
#include "platform/node_claim.h"
#include "support/user_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

class NodeClaimTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int n = 1; n <= 3; ++n) {
            fs::create_directory(dir.file("NODE" + std::to_string(n)));
            std::ofstream(dir.file("NODE" + std::to_string(n) + "/node.sh")) << "#!/bin/sh\n";
        }
    }
    userfix::TempDir dir;
};

}  // namespace

TEST_F(NodeClaimTest, NodesAreCountedUpToTheFirstWithoutABatchFile) {
    fs::create_directory(dir.file("NODE5"));
    std::ofstream(dir.file("NODE5/node.sh")) << "#!/bin/sh\n";
    EXPECT_EQ(countNodes(dir.path()), 3);
    EXPECT_EQ(countNodes(dir.file("none")), 0);
}

TEST_F(NodeClaimTest, EachClaimTakesTheLowestFreeNodeAndNoneIsLeftAfterAll) {
    std::string error;
    NodeClaim a = claimFreeNode(dir.path(), 3, &error);
    NodeClaim b = claimFreeNode(dir.path(), 3, &error);
    NodeClaim c = claimFreeNode(dir.path(), 3, &error);
    EXPECT_EQ(a.node, 1);
    EXPECT_EQ(b.node, 2);
    EXPECT_EQ(c.node, 3);
    EXPECT_EQ(claimFreeNode(dir.path(), 3, &error).node, 0);  // the busy line
    EXPECT_TRUE(error.empty()) << error;

    // The call on node 2 ends: the next call takes node 2, the lowest free.
    ::close(b.fd);
    NodeClaim d = claimFreeNode(dir.path(), 3, &error);
    EXPECT_EQ(d.node, 2);
    for (int fd : {a.fd, c.fd, d.fd}) ::close(fd);
}

TEST_F(NodeClaimTest, ANodeWhoseHolderDiedIsFreeAgain) {
    const pid_t child = ::fork();
    if (child == 0) {
        NodeClaim mine = claimFreeNode(dir.path(), 3, nullptr);
        ::_exit(mine.node == 1 ? 0 : 1);  // the kernel drops the lock with the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    NodeClaim again = claimFreeNode(dir.path(), 3, nullptr);
    EXPECT_EQ(again.node, 1);
    ::close(again.fd);
}

TEST_F(NodeClaimTest, ClaimHeldByAnotherProcessIsSkipped) {
    NodeClaim first = claimFreeNode(dir.path(), 3, nullptr);
    ASSERT_EQ(first.node, 1);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(claimFreeNode(dir.path(), 3, nullptr).node);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    ::close(first.fd);
}

TEST(ListenSocket, HandedOverSocketIsTakenOnlyWhenItIsThisProcesssListener) {
    std::string why;
    const int bound = bindListenSocket("127.0.0.1", 0, 4, &why);
    ASSERT_GE(bound, 0) << why;
    EXPECT_GT(boundPortOf(bound), 0);

    const int saved = ::dup(kFirstPassedFd);  // whatever the test runner has there
    ASSERT_EQ(::dup2(bound, kFirstPassedFd), kFirstPassedFd);
    ::unsetenv("LISTEN_FDS");
    EXPECT_LT(inheritedListenSocket(&why), 0);
    EXPECT_NE(why.find("LISTEN_FDS"), std::string::npos);

    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", "1", 1);  // another process's
    EXPECT_LT(inheritedListenSocket(&why), 0);
    EXPECT_NE(why.find("LISTEN_PID"), std::string::npos);

    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    EXPECT_EQ(inheritedListenSocket(&why), kFirstPassedFd) << why;
    EXPECT_EQ(::getenv("LISTEN_FDS"), nullptr);  // not passed on to what runs later
    EXPECT_EQ(::getenv("LISTEN_PID"), nullptr);

    // A socket that does not listen is refused.
    const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
    ::dup2(plain, kFirstPassedFd);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    EXPECT_LT(inheritedListenSocket(&why), 0);
    EXPECT_NE(why.find("not listening"), std::string::npos);
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");

    if (saved >= 0) {
        ::dup2(saved, kFirstPassedFd);
        ::close(saved);
    } else {
        ::close(kFirstPassedFd);
    }
    ::close(plain);
    ::close(bound);
}

TEST(ListenSocket, AddressForms) {
    std::string host;
    int port = 0;
    EXPECT_TRUE(parseListenAddress("127.0.0.1:2323", &host, &port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 2323);
    EXPECT_TRUE(parseListenAddress("[::1]:23", &host, &port));
    EXPECT_EQ(host, "::1");
    EXPECT_TRUE(parseListenAddress("*:23", &host, &port));
    EXPECT_EQ(host, "*");
    for (const char* bad : {"2323", "host:", "host:65536", "host:23x"}) EXPECT_FALSE(parseListenAddress(bad, &host, &port)) << bad;
}
