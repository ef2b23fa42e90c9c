// A program run on the caller's line: on a telnet line it gets the caller's
// bytes through the relay, and the driver keeps its framing, so a 255 the
// caller sends doubled arrives once, and a 255 the program writes leaves
// doubled, and what the program cannot take yet waits; on a serial line it
// gets the tty itself, byte for byte.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/run_program.h"
#include "platform/stdio_port.h"
#include "platform/telnet_codec.h"
#include "platform/tty_port.h"

namespace varn {
namespace {

std::string readUntil(int fd, std::string_view end, int timeoutMs) {
    std::string got;
    const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.find(end) == std::string::npos && std::chrono::steady_clock::now() < stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// A telnet line on a socket pair: the node's port on one end, the caller
// (peer) on the other, and a scratch directory whose file got the program
// writes.
struct SocketLine : ::testing::Test {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("varn-relay-" + std::to_string(::getpid()));
    std::filesystem::path got = dir / "got";
    VirtualClock clock;
    int sv[2] = {-1, -1};
    std::optional<StdioPort> port;
    int peer = -1;

    void SetUp() override {
        std::filesystem::create_directories(dir);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        port.emplace(clock, sv[0], sv[0]);
        ASSERT_TRUE(port->init());
        peer = sv[1];
    }
    void TearDown() override {
        port.reset();
        for (int fd : sv)
            if (fd >= 0) ::close(fd);
        std::filesystem::remove_all(dir);
    }
    std::string received() const {
        std::ifstream in(got, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(SocketLine, TelnetFramingStaysWithTheDriverBothWays) {
    std::thread caller([&] {
        readUntil(peer, "READY", 5000);
        const char sent[] = {'a', static_cast<char>(telnet::kIac), static_cast<char>(telnet::kIac), 'b'};
        ASSERT_EQ(::write(peer, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
        const std::string back = readUntil(peer, "A", 5000);
        EXPECT_NE(back.find("\xff\xff" "A"), std::string::npos);
    });
    const int rc = runProgramOnLine(
        "stty raw -echo; printf READY; head -c 3 > '" + got.string() + "'; printf '\\377A'", &*port);
    caller.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(received(), "a\xff" "b");
}

// A sender that streams (Zmodem does) far more than the program's terminal
// holds while the program is not reading yet: nothing is lost, the rest
// waits in the relay and on the line.
TEST_F(SocketLine, WhatTheProgramHasNoRoomForYetWaitsInsteadOfBeingLost) {
    std::string burst(256 * 1024, ' ');
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>('a' + i % 26);
    std::thread caller([&] {
        readUntil(peer, "READY", 5000);
        for (std::size_t done = 0; done < burst.size();) {
            const ssize_t n = ::write(peer, burst.data() + done, burst.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    });
    const int rc = runProgramOnLine("stty raw -echo; printf READY; sleep 0.3; timeout --foreground 10 head -c " +
                                        std::to_string(burst.size()) + " > '" + got.string() + "'",
                                    &*port);
    caller.join();
    EXPECT_EQ(rc, 0);
    const std::string arrived = received();
    EXPECT_EQ(arrived.size(), burst.size());
    EXPECT_TRUE(arrived == burst);
}

TEST(LineRelay, OnASerialLineTheProgramHasTheTtyItself) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("varn-tty-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path got = dir / "got";

    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    VirtualClock clock;
    TtyPort port(name, clock);
    ASSERT_TRUE(port.init()) << port.lastError();
    EXPECT_EQ(port.programDevice(), name);

    std::thread caller([&] {
        readUntil(master, "READY", 5000);
        const char sent[] = {static_cast<char>(0xFF), 'b'};
        ASSERT_EQ(::write(master, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
        EXPECT_NE(readUntil(master, "B", 5000).find("\xff" "B"), std::string::npos);
    });
    const int rc = runProgramOnLine("printf READY; head -c 2 > '" + got.string() + "'; printf '\\377B'", &port);
    caller.join();
    EXPECT_EQ(rc, 0);
    std::ifstream in(got, std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received, "\xff" "b");
    ASSERT_TRUE(port.init());  // taken back
    ::close(master);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace varn
