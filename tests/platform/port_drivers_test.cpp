// The three port drivers against real descriptors: a pty pair for the serial
// line, TCP client sockets for the virtual modem, a socket pair for the
// handed-over connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/listen_socket.h"
#include "platform/node_claim.h"
#include "platform/port_factory.h"
#include "platform/stdio_port.h"
#include "platform/telnet_codec.h"
#include "platform/telnet_port.h"
#include "platform/tty_port.h"
#include "support/user_fixture.h"

namespace varn {
namespace {

using namespace std::chrono_literals;
using telnet::kIac;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

const std::string kOffer = bytes({kIac, telnet::kWill, telnet::kOptEcho, kIac, telnet::kWill,
                                  telnet::kOptSuppressGoAhead, kIac, telnet::kWill, telnet::kOptBinary, kIac,
                                  telnet::kDo, telnet::kOptBinary, kIac, telnet::kDo, telnet::kOptTerminalType,
                                  kIac, telnet::kDo, telnet::kOptNewEnviron});

// Reads from a descriptor until `want` bytes came, the other end closed, or
// nothing new came for a while (waitMs for the first byte, 200 ms later on).
std::string readFd(int fd, std::size_t want, bool* eof = nullptr, int waitMs = 1000) {
    std::string got;
    if (eof) *eof = false;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, got.empty() ? waitMs : 200) <= 0) break;
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (eof) *eof = true;
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void writeFd(int fd, const std::string& data) {
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

// Takes what the port delivers until `want` bytes came, or nothing came for
// 300 ms (100 ms once something has).
std::string readPort(Port& port, std::size_t want) {
    std::string got;
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
        bool any = false;
        while (got.size() < want && port.dataWaiting()) {
            got.push_back(static_cast<char>(port.receive()));
            any = true;
        }
        if (got.size() >= want) break;
        auto now = std::chrono::steady_clock::now();
        if (any) quietSince = now;
        if (now - quietSince > (got.empty() ? 300ms : 100ms)) break;
        int fd = port.waitFd();
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, fd >= 0 ? 1 : 0, 20);
    }
    return got;
}

bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// ---------------------------------------------------------------- serial line

struct PtyPair {
    int master = -1;
    std::string slaveName;
    PtyPair() {
        int slave = -1;
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            slaveName = name;
            ::close(slave);
        }
    }
    ~PtyPair() {
        if (master >= 0) ::close(master);
    }
    termios slaveSettings() const {
        termios t{};
        int fd = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::tcgetattr(fd, &t);
        ::close(fd);
        return t;
    }
};

TEST(TtyPortTest, ProgramsTheLineAndCarriesBytesBothWays) {
    VirtualClock clock;
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    TtyPort port(pty.slaveName, clock);
    ASSERT_TRUE(port.init()) << port.lastError();

    // A pty keeps CS8 whatever it is told, so the framing is checked on the
    // settings the driver makes, the rest on the line itself.
    termios base{};
    base.c_cflag = CS8 | HUPCL | PARODD | CSTOPB;
    base.c_lflag = ICANON | ECHO | ISIG;
    base.c_iflag = ICRNL | IXON;
    base.c_oflag = OPOST;
    termios e71 = ttyLineSettings(base, B2400, false, true);
    EXPECT_EQ(e71.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE(e71.c_cflag & PARENB);
    EXPECT_FALSE(e71.c_cflag & (PARODD | CSTOPB | HUPCL));
    EXPECT_TRUE(e71.c_cflag & (CLOCAL | CREAD | CRTSCTS));
    EXPECT_EQ(cfgetospeed(&e71), B2400);
    termios n81 = ttyLineSettings(e71, 0, true, false);
    EXPECT_EQ(n81.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(n81.c_cflag & (PARENB | CRTSCTS));
    EXPECT_EQ(cfgetospeed(&n81), B2400);

    port.setSpeed(9600, false);
    port.setFlowControl(true);
    termios t = pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(t.c_oflag & OPOST);

    port.setSpeed(14400, true);  // no such line speed: 9600 stays
    t = pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    port.setSpeed(115200, true);
    t = pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B115200);

    port.send("hello\r\n");
    EXPECT_EQ(readFd(pty.master, 7, nullptr, 200).size(), 0u) << "nothing before the flush";
    port.flush();
    EXPECT_EQ(readFd(pty.master, 7), "hello\r\n");  // no output processing

    writeFd(pty.master, "ab\r");
    EXPECT_EQ(readPort(port, 3), "ab\r");
    writeFd(pty.master, "junk");
    ASSERT_TRUE(eventually([&] { return port.dataWaiting(); }));
    port.purgeInput();
    EXPECT_FALSE(port.dataWaiting());

    EXPECT_TRUE(port.carrier());
    EXPECT_FALSE(port.hasModemLines());  // so no hang-up can be expected to drop it
    EXPECT_TRUE(port.transmitterEmpty());
    port.setDtr(false);  // a pty has no DTR: nothing breaks
    port.setDtr(true);

    // Given up to an external program and taken back: the settings return.
    port.release();
    EXPECT_EQ(port.waitFd(), -1);
    ASSERT_TRUE(port.init());
    t = pty.slaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B115200);

    ::close(pty.master);
    pty.master = -1;
    EXPECT_FALSE(port.carrier());
}

TEST(TtyPortTest, AMissingDeviceIsAClearError) {
    VirtualClock clock;
    TtyPort port("/dev/no-such-line", clock);
    EXPECT_FALSE(port.init());
    EXPECT_NE(port.lastError().find("/dev/no-such-line"), std::string::npos);
}

// --------------------------------------------------------------- virtual modem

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

struct TelnetPortTest : ::testing::Test {
    VirtualClock clock;
    TelnetPort port{"127.0.0.1", 0, clock};
    int client = -1;

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(port.listen(&error)) << error;
        ASSERT_TRUE(port.init());
        ASSERT_GT(port.boundPort(), 0);
        port.setSpeed(38400, true);
    }
    void TearDown() override {
        if (client >= 0) ::close(client);
    }
    std::string modem(const std::string& command) {
        port.send(command);
        return readPort(port, 64);
    }
    // A caller connects, rings, and is answered.
    void answeredCall() {
        client = connectTo(port.boundPort());
        ASSERT_GE(client, 0);
        ASSERT_EQ(readPort(port, 8), "\r\nRING\r\n");
        ASSERT_EQ(readFd(client, kOffer.size()), kOffer);
        ASSERT_EQ(modem("ATA\r"), "\r\nCONNECT 38400\r\n");
        ASSERT_TRUE(port.carrier());
    }
};

TEST_F(TelnetPortTest, ActsAsAModemTowardsTheNode) {
    EXPECT_EQ(modem("ATZ\r"), "\r\nOK\r\n");
    EXPECT_EQ(modem("at&f e0 v1 s0=0\r"), "\r\nOK\r\n");
    EXPECT_EQ(modem("\r\r"), "");  // empty lines are not commands
    EXPECT_EQ(modem("hello\r"), "");
    EXPECT_EQ(modem("ATA\r"), "\r\nNO CARRIER\r\n");  // nothing to answer
    EXPECT_EQ(modem("AT" + std::string(400, 'X') + "\r"), "\r\nERROR\r\n");
    EXPECT_FALSE(port.carrier());
    EXPECT_TRUE(port.transmitterEmpty());
}

TEST_F(TelnetPortTest, RingsUntilAnsweredThenConnectsAtTheSetSpeed) {
    client = connectTo(port.boundPort());
    ASSERT_GE(client, 0);
    EXPECT_EQ(readPort(port, 8), "\r\nRING\r\n");
    EXPECT_EQ(readFd(client, kOffer.size()), kOffer);
    EXPECT_FALSE(port.carrier());

    clock.advanceMs(1900);
    EXPECT_EQ(readPort(port, 8), "");
    clock.advanceMs(100);
    EXPECT_EQ(readPort(port, 8), "\r\nRING\r\n");

    writeFd(client, "typed too early");  // not part of the call yet
    // Commands still work while it rings, and the call rings again after the
    // reply, so a node that set its modem up meanwhile still hears it.
    EXPECT_EQ(modem("ATZ\r"), "\r\nOK\r\n\r\nRING\r\n");
    port.setSpeed(19200, true);
    EXPECT_EQ(modem("ATS0=0A\r"), "\r\nCONNECT 19200\r\n");
    EXPECT_TRUE(port.carrier());
    EXPECT_EQ(readPort(port, 1), "");
}

TEST_F(TelnetPortTest, SpeaksTelnetToTheCaller) {
    answeredCall();
    port.send(bytes({'a', 255, 'b'}));
    port.flush();
    EXPECT_EQ(readFd(client, 4), bytes({'a', 255, 255, 'b'}));

    writeFd(client, bytes({'x', kIac, kIac, 'y', '\r', 0, 'z', '\r', '\n', 'w', kIac, telnet::kDo, 24, kIac,
                           telnet::kSb, 31, 0, 80, kIac, telnet::kSe, '!'}));
    EXPECT_EQ(readPort(port, 9), bytes({'x', 255, 'y', '\r', 'z', '\r', 'w', '!'}));
    EXPECT_EQ(readFd(client, 3), bytes({kIac, telnet::kWont, 24}));  // answered at once
}

TEST_F(TelnetPortTest, BusyWhileACallerIsOnAndHangsUpOnDtr) {
    answeredCall();
    int second = connectTo(port.boundPort());
    ASSERT_GE(second, 0);
    EXPECT_TRUE(eventually([&] { return port.carrier() && !port.dataWaiting(); }));
    bool eof = false;
    EXPECT_EQ(readFd(second, 200, &eof), TelnetPort::kBusyLine);
    EXPECT_TRUE(eof);
    ::close(second);

    port.send("Goodbye!\r\n");
    port.setDtr(false);
    EXPECT_EQ(readFd(client, 200, &eof), "Goodbye!\r\n");
    EXPECT_TRUE(eof);
    EXPECT_FALSE(port.carrier());
    port.setDtr(true);

    // This run of the program has served its call: a caller taken now would
    // be dropped when it ends, so the listener is closed and the next caller
    // dials the next run.
    const int bound = port.boundPort();
    int third = connectTo(bound);
    EXPECT_LT(third, 0);
    EXPECT_EQ(readPort(port, 8), "");
    if (third >= 0) ::close(third);
}

TEST_F(TelnetPortTest, ACallerWhoLeavesBeforeTheAnswerGivesNoCarrier) {
    client = connectTo(port.boundPort());
    EXPECT_EQ(readPort(port, 8), "\r\nRING\r\n");
    ::close(client);
    client = -1;
    EXPECT_EQ(readPort(port, 14), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem("ATA\r"), "\r\nNO CARRIER\r\n");
}

TEST_F(TelnetPortTest, AnUnansweredCallIsDroppedAfterAMinute) {
    client = connectTo(port.boundPort());
    ASSERT_EQ(readPort(port, 8), "\r\nRING\r\n");
    readFd(client, kOffer.size());
    for (int i = 1; i < TelnetPort::kMaxRings; ++i) {
        clock.advanceMs(TelnetPort::kRingIntervalMs);
        ASSERT_EQ(readPort(port, 8), "\r\nRING\r\n") << i;
    }
    clock.advanceMs(TelnetPort::kRingIntervalMs);
    EXPECT_EQ(readPort(port, 14), "\r\nNO CARRIER\r\n");
    bool eof = false;
    EXPECT_EQ(readFd(client, 200, &eof), TelnetPort::kBusyLine);
    EXPECT_TRUE(eof);
}

TEST_F(TelnetPortTest, ACallerWhoHangsUpLeavesWhatHeSentReadable) {
    answeredCall();
    writeFd(client, "last words");
    ::close(client);
    client = -1;
    EXPECT_TRUE(eventually([&] { return !port.carrier(); }));
    EXPECT_EQ(readPort(port, 10), "last words");
    port.send("into the void");  // nothing breaks, nothing is kept
    port.flush();
    EXPECT_TRUE(port.transmitterEmpty());
}

TEST_F(TelnetPortTest, ASlowCallerLosesNoOutput) {
    answeredCall();
    std::string sent;
    for (int i = 0; sent.size() < 3 * 1024 * 1024; ++i) sent += "line " + std::to_string(i) + "\r\n";
    std::string received;
    std::thread reader([&] {
        // Reads slowly at first so that the socket fills up.
        std::this_thread::sleep_for(200ms);
        received = readFd(client, sent.size());
    });
    for (std::size_t i = 0; i < sent.size(); i += 1000) port.send(std::string_view(sent).substr(i, 1000));
    port.flush();
    reader.join();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_TRUE(eventually([&] { return port.transmitterEmpty(); }));
}

TEST_F(TelnetPortTest, WaitFdWakesForANewCallAndForData) {
    int fd = port.waitFd();
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    client = connectTo(port.boundPort());
    EXPECT_EQ(::poll(&p, 1, 1000), 1);
    readPort(port, 8);
    EXPECT_EQ(modem("ATA\r"), "\r\nCONNECT 38400\r\n");
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    writeFd(client, "k");
    EXPECT_EQ(::poll(&p, 1, 1000), 1);
}

// -------------------------------------------------------- handed-over socket

TEST(StdioPortTest, TelnetOverAHandedOverSocket) {
    VirtualClock clock;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int peer = sv[1];
    {
        StdioPort port(clock, sv[0], sv[0]);
        ASSERT_TRUE(port.init());
        EXPECT_EQ(readFd(peer, kOffer.size()), kOffer);
        EXPECT_TRUE(port.carrier());

        port.send(bytes({'h', 'i', 255}));
        port.flush();
        EXPECT_EQ(readFd(peer, 4), bytes({'h', 'i', 255, 255}));
        writeFd(peer, bytes({'o', 'k', '\r', 0, kIac, telnet::kWill, 31}));
        EXPECT_EQ(readPort(port, 3), "ok\r");
        EXPECT_EQ(readFd(peer, 3), bytes({kIac, telnet::kDont, 31}));

        port.release();  // the connection stays for the external program's relay
        ASSERT_TRUE(port.init());
        EXPECT_TRUE(port.carrier());
        EXPECT_EQ(readFd(peer, 1, nullptr, 200).size(), 0u) << "no second offer";

        port.send("bye\r\n");
        port.setDtr(false);
        bool eof = false;
        EXPECT_EQ(readFd(peer, 100, &eof), "bye\r\n");
        EXPECT_TRUE(eof);
        EXPECT_FALSE(port.carrier());
    }
    ::close(sv[0]);
    ::close(peer);
}

TEST(StdioPortTest, CarrierGoesWithThePeerButItsLastBytesStay) {
    VirtualClock clock;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    StdioPort port(clock, sv[0], sv[0]);
    ASSERT_TRUE(port.init());
    readFd(sv[1], kOffer.size());
    writeFd(sv[1], "G\r");
    ::close(sv[1]);
    EXPECT_FALSE(port.carrier());
    EXPECT_EQ(readPort(port, 2), "G\r");
    EXPECT_EQ(port.waitFd(), -1);
    ::close(sv[0]);
}

// --------------------------------------------------------------- the factory

TEST(PortFactoryTest, TheVariablePicksTheDriverOrSaysWhatIsWrong) {
    VirtualClock clock;
    std::string error;
    ::unsetenv("VARN_COM7");
    EXPECT_EQ(makePort(7, clock, &error), nullptr);
    EXPECT_NE(error.find("VARN_COM7"), std::string::npos) << error;
    EXPECT_NE(error.find("COM7"), std::string::npos);

    struct Case {
        const char* value;
        const char* says;
    };
    const Case bad[] = {
        {"modem", "unknown driver"},
        {"tty:ttyS0", "absolute"},
        {"tty:/dev/no-such-line", "/dev/no-such-line"},
        {"telnet:127.0.0.1", "ADDRESS:PORT"},
        {"telnet:127.0.0.1:99999", "ADDRESS:PORT"},
        {"telnet:127.0.0.1:23x", "ADDRESS:PORT"},
        {"telnet:no.such.host.invalid:2323", "resolve"},
    };
    for (const Case& c : bad) {
        ::setenv("VARN_COM7", c.value, 1);
        error.clear();
        EXPECT_EQ(makePort(7, clock, &error), nullptr) << c.value;
        EXPECT_NE(error.find("VARN_COM7"), std::string::npos) << c.value << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.value << ": " << error;
    }

    ::setenv("VARN_COM7", "telnet:[::1]:0", 1);
    auto v6 = makePort(7, clock, &error);
    if (v6) {  // where the machine has IPv6
        EXPECT_NE(dynamic_cast<TelnetPort*>(v6.get()), nullptr);
    }

    ::setenv("VARN_COM7", "telnet:127.0.0.1:0", 1);
    auto telnetPort = makePort(7, clock, &error);
    ASSERT_NE(telnetPort, nullptr) << error;
    auto* listener = dynamic_cast<TelnetPort*>(telnetPort.get());
    ASSERT_NE(listener, nullptr);
    // Listening already: a second node on the same address is told at start-up.
    ::setenv("VARN_COM7", ("telnet:127.0.0.1:" + std::to_string(listener->boundPort())).c_str(), 1);
    EXPECT_EQ(makePort(7, clock, &error), nullptr);
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;

    PtyPair pty;
    ::setenv("VARN_COM7", ("tty:" + pty.slaveName).c_str(), 1);
    auto tty = makePort(7, clock, &error);
    EXPECT_NE(dynamic_cast<TtyPort*>(tty.get()), nullptr) << error;

    ::setenv("VARN_COM7", "stdio", 1);
    EXPECT_NE(dynamic_cast<StdioPort*>(makePort(7, clock, &error).get()), nullptr);
    ::unsetenv("VARN_COM7");
}

// --------------------------------------------------------------- hunt group

// Two nodes on one listening socket: each call is taken by exactly one idle
// node; with both in a call, a caller no node takes within kUnansweredMs is
// given the busy line by a busy node.
// Two nodes' ports on one listening socket on 127.0.0.1 (closed at the end).
struct SharedListener {
    VirtualClock clock;
    std::string error;
    int listener = bindListenSocket("127.0.0.1", 0, 16, &error);
    int number = listener >= 0 ? boundPortOf(listener) : -1;
    TelnetPort one{listener, clock};
    TelnetPort two{listener, clock};
    SharedListener() = default;
    SharedListener(const SharedListener&) = delete;
    SharedListener& operator=(const SharedListener&) = delete;
    ~SharedListener() {
        if (listener >= 0) ::close(listener);
    }
    bool listening() { return listener >= 0 && one.listen(&error) && two.listen(&error); }
};

TEST(TelnetHuntGroupTest, OneCallPerIdleNodeAndTheBusyLineWhenAllAreInACall) {
    SharedListener nodes;
    ASSERT_TRUE(nodes.listening()) << nodes.error;
    VirtualClock& clock = nodes.clock;
    TelnetPort& one = nodes.one;
    TelnetPort& two = nodes.two;
    const int number = nodes.number;

    // Node one waits for calls; node two is still starting and takes none.
    one.setAnswering(true);
    const int first = connectTo(number);
    ASSERT_GE(first, 0);
    EXPECT_EQ(readPort(two, 8), "");
    EXPECT_EQ(readPort(one, 8), "\r\nRING\r\n");
    two.setAnswering(true);
    EXPECT_EQ(readPort(two, 8), "");  // the call is node one's only
    one.send("ATA\r");
    EXPECT_EQ(readPort(one, 17), "\r\nCONNECT 38400\r\n");

    const int second = connectTo(number);
    ASSERT_GE(second, 0);
    EXPECT_EQ(readPort(one, 8), "");  // node one, in a call, leaves it to node two
    EXPECT_EQ(readPort(two, 8), "\r\nRING\r\n");
    two.send("ATA\r");
    EXPECT_EQ(readPort(two, 17), "\r\nCONNECT 38400\r\n");

    // Both in a call: the third caller waits, then is told.
    const int third = connectTo(number);
    ASSERT_GE(third, 0);
    bool eof = false;
    EXPECT_EQ(readFd(third, 1, &eof, 100), "");
    for (int i = 0; i < 10; ++i) {
        clock.advanceMs(TelnetPort::kBusyLookMs);
        (void)one.carrier();
        (void)two.carrier();
    }
    EXPECT_EQ(readFd(third, std::strlen(TelnetPort::kBusyLine), &eof), TelnetPort::kBusyLine);
    EXPECT_TRUE(one.carrier());
    EXPECT_TRUE(two.carrier());
    for (int fd : {first, second, third}) ::close(fd);
}

// Two nodes of a group of three in a call, a caller waiting: whether the
// busy line comes after kUnansweredMs depends on the third node. In a call
// too (its lock held) or named by no group: busy. Between calls (its
// program starting again, no lock): the caller waits for it, and only
// kBetweenCallsMs later, the node not back, is told.
TEST(TelnetHuntGroupTest, ACallerWaitsForANodeBetweenCallsNotForOneInACall) {
    struct Case {
        const char* what;
        bool grouped;
        bool thirdInCall;
        std::int64_t busyAfterMs;
    };
    const Case cases[] = {
        {"the third node in a call", true, true, TelnetPort::kUnansweredMs},
        {"the third node between calls", true, false, TelnetPort::kBetweenCallsMs},
        {"no group named", false, false, TelnetPort::kUnansweredMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        userfix::TempDir system;
        for (int n = 1; n <= 3; ++n) {
            std::filesystem::create_directories(system.file("NODE" + std::to_string(n)));
            std::ofstream(system.file("NODE" + std::to_string(n) + "/node.sh")) << "#!/bin/sh\n";
        }
        SharedListener nodes;
        ASSERT_TRUE(nodes.listening()) << nodes.error;
        VirtualClock& clock = nodes.clock;
        TelnetPort& one = nodes.one;
        TelnetPort& two = nodes.two;
        if (c.grouped) {
            one.joinHuntGroup(HuntGroup{system.path(), 1, 3});
            two.joinHuntGroup(HuntGroup{system.path(), 2, 3});
        }
        CallMark third(HuntGroup{system.path(), 3, 3});
        third.set(c.thirdInCall);
        std::vector<int> callers;
        for (TelnetPort* node : {&one, &two}) {
            node->setAnswering(true);
            callers.push_back(connectTo(nodes.number));
            ASSERT_EQ(readPort(*node, 8), "\r\nRING\r\n");
            node->send("ATA\r");
            ASSERT_EQ(readPort(*node, 17), "\r\nCONNECT 38400\r\n");
        }
        if (c.grouped) {
            EXPECT_FALSE(anotherNodeNotInCall(HuntGroup{system.path(), 3, 3})) << "one and two are marked";
        }

        const int waiting = connectTo(nodes.number);
        ASSERT_GE(waiting, 0);
        callers.push_back(waiting);
        bool eof = false;
        std::int64_t waited = 0;
        auto lookFor = [&](std::int64_t ms) {
            for (std::int64_t at = 0; at < ms; at += TelnetPort::kBusyLookMs) {
                clock.advanceMs(TelnetPort::kBusyLookMs);
                waited += TelnetPort::kBusyLookMs;
                (void)one.carrier();
                (void)two.carrier();
            }
        };
        lookFor(c.busyAfterMs - TelnetPort::kBusyLookMs);
        EXPECT_EQ(readFd(waiting, 1, &eof, 50), "") << "told after " << waited << " ms";
        lookFor(2 * TelnetPort::kBusyLookMs);
        EXPECT_EQ(readFd(waiting, std::strlen(TelnetPort::kBusyLine), &eof), TelnetPort::kBusyLine);
        for (int fd : callers) ::close(fd);
    }
}

}  // namespace
}  // namespace varn
