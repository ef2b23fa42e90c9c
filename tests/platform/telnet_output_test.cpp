// A long text going out to a telnet caller: the encoder takes its input in
// runs, and the drivers look at the socket only every few milliseconds while
// the program writes. Neither may change what the caller gets or how soon a
// key or a hang-up is seen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/stdio_port.h"
#include "platform/telnet_codec.h"
#include "platform/telnet_connection.h"
#include "platform/telnet_port.h"

namespace varn {
namespace {

using telnet::kIac;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// What has arrived on fd within waitMs (everything, once something has).
std::string drain(int fd, int waitMs = 1000) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, got.empty() ? waitMs : 50) > 0) {
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Until the kernel shows the port something (a byte, an end, a new caller):
// no more than a second.
void awaitLine(Port& port) {
    pollfd p{port.waitFd(), POLLIN, 0};
    ::poll(&p, 1, 1000);
}

TEST(TelnetEncoder, RunsAroundIacAndCrGoOutAsByteByByte) {
    struct Case {
        std::vector<std::string> writes;
        std::string wire;
    } cases[] = {
        {{bytes({'a', '\r', 0, 'b'})}, bytes({'a', '\r', 0, 0, 'b'})},  // a NUL after CR is data
        {{bytes({kIac, kIac, 'x', '\r', '\r', '\n'})}, bytes({kIac, kIac, kIac, kIac, 'x', '\r', 0, '\r', '\n'})},
        {{bytes({'a', kIac, 'b', kIac, 'c', '\r', kIac})}, bytes({'a', kIac, kIac, 'b', kIac, kIac, 'c', '\r', 0, kIac, kIac})},
        {{"ab\r", "", "\ncd\r", "e"}, "ab\r\ncd\r" + bytes({0}) + "e"},
        {{std::string(5000, 'z') + "\r"}, std::string(5000, 'z') + "\r"},
    };
    for (const Case& c : cases) {
        TelnetCodec codec;
        std::string out;
        for (const std::string& w : c.writes) codec.encode(w, out);
        EXPECT_EQ(out, c.wire) << ::testing::PrintToString(c.writes);
    }

    // A CR left at the end of a write has its NUL decided by the mode in
    // force when the next byte comes.
    TelnetCodec codec;
    std::string out;
    codec.encode("\r", out);
    codec.offer();
    std::string ignored;
    codec.decode(bytes({kIac, telnet::kDo, telnet::kOptBinary}), ignored, ignored);
    out.clear();
    codec.encode(bytes({'c', kIac, '\r', 'c'}), out);
    EXPECT_EQ(out, bytes({'c', kIac, kIac, '\r', 'c'}));
}

// While lines go out, a key and a hang-up are seen once the look interval
// has passed; a flush (the program is about to wait) makes the next question
// look at once. asLines: the lines go out as the line printer sends them,
// with its reading of the clock.
template <typename P>
void expectKeysAndHangUpSeenWhileWriting(VirtualClock& clock, P& port, int& peer, bool asLines = false) {
    auto lineAndAsk = [&] {
        if (asLines) {
            port.sendLine("a line of the listing", "\r\n", clock.coarseMonotonicMs(), {.iac = false, .cr = false});
        } else {
            port.send("a line of the listing\r\n");
        }
        return port.carrier() && !port.dataWaiting();
    };
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(lineAndAsk());
    ASSERT_EQ(::write(peer, "k", 1), 1);
    awaitLine(port);
    clock.advanceMs(TelnetConnection::kLookIntervalMs);
    bool seen = false;
    for (int i = 0; i < 2 && !seen; ++i) {
        port.send("x");
        seen = port.dataWaiting();
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(port.receive(), 'k');

    port.send("more");
    ::close(peer);
    peer = -1;
    awaitLine(port);
    clock.advanceMs(TelnetConnection::kLookIntervalMs);
    bool dropped = false;
    for (int i = 0; i < 2 && !dropped; ++i) dropped = !lineAndAsk();
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(port.carrier());
}

TEST(TelnetOutput, TheHandedOverSocketSeesKeysAndHangUpWhileWriting) {
    VirtualClock clock;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    StdioPort port(clock, sv[0], sv[0]);
    ASSERT_TRUE(port.init());
    drain(sv[1]);
    expectKeysAndHangUpSeenWhileWriting(clock, port, sv[1]);
    ::close(sv[0]);
}

TEST(TelnetOutput, LinesSentWithTheirClockReadingStillSeeKeysAndHangUp) {
    VirtualClock clock;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    StdioPort port(clock, sv[0], sv[0]);
    ASSERT_TRUE(port.init());
    drain(sv[1]);
    expectKeysAndHangUpSeenWhileWriting(clock, port, sv[1], true);
    ::close(sv[0]);
}

TEST(TelnetOutput, AFlushMakesTheNextQuestionLookAtOnce) {
    VirtualClock clock;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    StdioPort port(clock, sv[0], sv[0]);
    ASSERT_TRUE(port.init());
    drain(sv[1]);
    port.send("Press a key: ");
    ASSERT_TRUE(port.carrier());
    port.flush();
    EXPECT_EQ(drain(sv[1]), "Press a key: ");
    ASSERT_EQ(::write(sv[1], "y", 1), 1);
    awaitLine(port);
    EXPECT_TRUE(port.dataWaiting());  // the clock has not moved
    ::close(sv[1]);
    awaitLine(port);
    EXPECT_FALSE(port.carrier());
    EXPECT_EQ(port.receive(), 'y');
    ::close(sv[0]);
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes the modem's result lines until `word` has come.
bool modemSays(TelnetPort& port, const std::string& word) {
    std::string text;
    for (int i = 0; i < 200 && text.find(word) == std::string::npos; ++i) {
        while (port.dataWaiting()) text += static_cast<char>(port.receive());
        int fd = port.waitFd();
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, fd >= 0 ? 1 : 0, 10);
    }
    return text.find(word) != std::string::npos;
}

TEST(TelnetOutput, TheVirtualModemSeesKeysHangUpAndNewCallersWhileWriting) {
    VirtualClock clock;
    TelnetPort port("127.0.0.1", 0, clock);
    std::string error;
    ASSERT_TRUE(port.listen(&error)) << error;
    int caller = connectTo(port.boundPort());
    ASSERT_GE(caller, 0);
    ASSERT_TRUE(modemSays(port, "RING"));
    port.send("ATA\r");
    ASSERT_TRUE(modemSays(port, "CONNECT"));
    drain(caller);

    // A second caller during the listing is turned away.
    int second = connectTo(port.boundPort());
    ASSERT_GE(second, 0);
    awaitLine(port);
    clock.advanceMs(TelnetConnection::kLookIntervalMs);
    for (int i = 0; i < 2; ++i) {
        port.send("a line\r\n");
        ASSERT_TRUE(port.carrier());
    }
    EXPECT_EQ(drain(second), TelnetPort::kBusyLine);
    ::close(second);

    expectKeysAndHangUpSeenWhileWriting(clock, port, caller);
}

}  // namespace
}  // namespace varn
