// The line keeper: a descriptor passed over a unix socket, the caller's
// connection relayed to the door's pty in the telnet framing, given back to
// the program that asks for it, and the door hung up when the caller goes.
#include "platform/line_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/raw_stdio_port.h"
#include "platform/stdio_port.h"
#include "platform/telnet_codec.h"
#include "platform/telnet_port.h"

namespace varn {
namespace {

class KeeperDir {
public:
    KeeperDir() {
        char name[] = "/tmp/varn-keeper-XXXXXX";
        path_ = ::mkdtemp(name) ? name : "";
    }
    ~KeeperDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// What arrives on fd within a moment, until `want` bytes or a quiet spell.
std::string readFor(int fd, std::size_t want, int quietMs = 2000) {
    std::string got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void writeAll(int fd, std::string_view bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

// The pty as a door gets it from the batch file, bytes as they are.
int openDoorSide(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

struct Keeper {
    KeeperDir dir;
    int call[2] = {-1, -1};  // [0] the caller's end, [1] the node's
    KeptLineEnds ends;
    SystemClock clock;
    std::string modes;
    std::future<int> done;

    explicit Keeper(KeeperLimits limits = {}, std::string agreed = {}) : modes(std::move(agreed)) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, call), 0);
        std::string why;
        EXPECT_TRUE(prepareKeptLine(dir.path(), &ends, &why)) << why;
        limits.pollMs = 10;
        done = std::async(std::launch::async, [this, limits] {
            return runLineKeeper(clock, {call[1], call[1], true}, modes, ends.master, ends.listenFd, dir.path(),
                                 limits);
        });
    }
    ~Keeper() {
        if (call[0] >= 0) ::close(call[0]);
        if (done.valid()) done.wait();
        ::close(call[1]);
    }
    std::string file(const char* name) const { return dir.path() + "/" + name; }
};

TEST(LineKeeper, PassesADescriptorOverAUnixSocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_TRUE(sendDescriptor(pair[0], pipeFds[1]));
    ::close(pipeFds[1]);
    const int got = receiveDescriptor(pair[1]);
    ASSERT_GE(got, 0);
    EXPECT_TRUE(::fcntl(got, F_GETFD) & FD_CLOEXEC);
    writeAll(got, "through");
    ::close(got);
    EXPECT_EQ(readFor(pipeFds[0], 7), "through");
    // A message with no descriptor gives none.
    ASSERT_EQ(::write(pair[0], "x", 1), 1);
    EXPECT_EQ(receiveDescriptor(pair[1]), -1);
    ::close(pipeFds[0]);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(LineKeeper, RelaysInTheTelnetFramingAndGivesTheLineBack) {
    Keeper k;
    ASSERT_FALSE(k.ends.device.empty());
    std::string named;
    std::getline(*std::make_unique<std::ifstream>(k.file(kDoorLineFile)), named);
    EXPECT_EQ(named, k.ends.device);

    const int door = openDoorSide(k.ends.device);
    ASSERT_GE(door, 0);
    // Out: IAC doubled, a bare CR as CR NUL.
    writeAll(door, std::string("A\xff" "B\rC", 5));
    EXPECT_EQ(readFor(k.call[0], 7), std::string("A\xff\xff" "B\r\0C", 7));
    // In: IAC IAC is one byte, negotiation is taken out (and answered).
    writeAll(k.call[0], std::string("x\xff\xff" "y\xff\xfb\x18z", 8));
    EXPECT_EQ(readFor(door, 4), std::string("x\xffyz", 4));
    // The door ends; what it wrote last still reaches the caller.
    writeAll(door, "bye");
    ::close(door);

    const int back = takeKeptLine(k.dir.path());
    ASSERT_GE(back, 0);
    EXPECT_EQ(k.done.get(), 0);
    std::string last = readFor(k.call[0], 3);
    EXPECT_NE(last.find("bye"), std::string::npos) << last;
    EXPECT_FALSE(std::filesystem::exists(k.file(kKeptLineSocket)));
    EXPECT_FALSE(std::filesystem::exists(k.file(kDoorLineFile)));
    // The same connection, still open both ways.
    writeAll(back, "again");
    EXPECT_NE(readFor(k.call[0], 5).find("again"), std::string::npos);
    writeAll(k.call[0], "hi");
    EXPECT_EQ(readFor(back, 2), "hi");
    ::close(back);
    // Nobody keeps a line now.
    EXPECT_EQ(takeKeptLine(k.dir.path()), -1);
}

// What the node's codec holds after a client agreed to everything offered.
std::string agreedAtConnect() {
    TelnetCodec node;
    node.offer();
    std::string data, reply;
    node.decode(std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00\xff\xfc\x18\xff\xfc\x27", 18), data,
                reply);
    EXPECT_TRUE(node.localEnabled(telnet::kOptBinary) && node.remoteEnabled(telnet::kOptBinary));
    return node.modes();
}

std::string everyByte() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes + std::string("\r\0\r\nA\r", 7);
}

std::string iacDoubled(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        out += c;
        if (c == '\xff') out += c;
    }
    return out;
}

TEST(LineKeeper, ABinaryConnectionStaysBinaryThroughTheDoorAndBack) {
    const std::string agreed = agreedAtConnect();
    Keeper k({}, agreed);
    const int door = openDoorSide(k.ends.device);
    ASSERT_GE(door, 0);
    const std::string bytes = everyByte();
    // Out: only IAC doubled; a CR goes as it is.
    writeAll(door, bytes);
    EXPECT_EQ(readFor(k.call[0], bytes.size() + 2), iacDoubled(bytes));
    // In: IAC IAC is one byte, CR NUL and CR LF reach the door as sent.
    writeAll(k.call[0], iacDoubled(bytes));
    EXPECT_EQ(readFor(door, bytes.size()), bytes);
    ::close(door);

    std::string modes;
    const int back = takeKeptLine(k.dir.path(), &modes);
    ASSERT_GE(back, 0);
    EXPECT_EQ(k.done.get(), 0);
    EXPECT_EQ(modes, agreed);
    SystemClock clock;
    TelnetPort port(TelnetPort::KeptCall{back, -1, modes}, clock);
    ASSERT_TRUE(port.init());
    EXPECT_EQ(port.callModes(), agreed);
    port.send(std::string("a\rb\xff", 4));
    port.flush();
    EXPECT_EQ(readFor(k.call[0], 5), std::string("a\rb\xff\xff", 5));
    // The client's answers were taken at connect: nothing is asked again.
    writeAll(k.call[0], std::string("\xff\xfb\x00z", 4));
    std::string got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
        if (port.dataWaiting()) got += static_cast<char>(port.receive());
        else ::usleep(10000);
    }
    EXPECT_EQ(got, "z");
    EXPECT_EQ(readFor(k.call[0], 1, 100), "");
}

// A call handed over on two pipes without telnet (an SSH session): the
// keeper relays bytes as they are, gives both directions back, and a hang-up
// on either side is a lost carrier.
struct PipeKeeper {
    KeeperDir dir;
    int toNode[2] = {-1, -1};    // the caller writes [1], the node reads [0]
    int fromNode[2] = {-1, -1};  // the node writes [1], the caller reads [0]
    KeptLineEnds ends;
    SystemClock clock;
    std::future<int> done;

    PipeKeeper() {
        EXPECT_EQ(::pipe2(toNode, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(fromNode, O_CLOEXEC), 0);
        std::string why;
        EXPECT_TRUE(prepareKeptLine(dir.path(), &ends, &why)) << why;
        done = std::async(std::launch::async, [this] {
            return runLineKeeper(clock, {toNode[0], fromNode[1], false}, "", ends.master, ends.listenFd, dir.path(),
                                 KeeperLimits{.pollMs = 10});
        });
    }
    ~PipeKeeper() {
        for (int fd : {toNode[1], fromNode[0]})
            if (fd >= 0) ::close(fd);
        if (done.valid()) done.wait();
        ::close(toNode[0]);
        ::close(fromNode[1]);
    }
    std::string file(const char* name) const { return dir.path() + "/" + name; }
};

TEST(LineKeeper, AnSshSessionOnPipesPassesBytesAsTheyAreAndComesBackWhole) {
    PipeKeeper k;
    const int door = openDoorSide(k.ends.device);
    ASSERT_GE(door, 0);
    const std::string bytes = everyByte();
    writeAll(door, bytes);
    EXPECT_EQ(readFor(k.fromNode[0], bytes.size()), bytes);
    writeAll(k.toNode[1], bytes);
    EXPECT_EQ(readFor(door, bytes.size()), bytes);
    writeAll(door, "bye");
    ::close(door);

    std::string modes = "x";
    int out = -1;
    const int in = takeKeptLine(k.dir.path(), &modes, &out);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_NE(in, out);
    EXPECT_EQ(k.done.get(), 0);
    EXPECT_EQ(modes, "");
    EXPECT_EQ(readFor(k.fromNode[0], 3), "bye");
    // The resumed program's port on what came back: both directions, raw.
    SystemClock clock;
    {
        RawStdioPort port(clock, in, out, /*ownsFds=*/true);
        ASSERT_TRUE(port.init());
        port.send(std::string("\xff\r", 2));
        port.flush();
        EXPECT_EQ(readFor(k.fromNode[0], 2), std::string("\xff\r", 2));
        writeAll(k.toNode[1], "k");
        std::string got;
        for (int i = 0; i < 100 && got.empty(); ++i) {
            if (port.dataWaiting()) got += static_cast<char>(port.receive());
            else ::usleep(10000);
        }
        EXPECT_EQ(got, "k");
        const Port::CallLine line = port.callLine();
        EXPECT_EQ(line.in, in);
        EXPECT_EQ(line.out, out);
        EXPECT_FALSE(line.telnet);
    }
    // The port closed what it was given.
    EXPECT_EQ(::fcntl(in, F_GETFD), -1);
    EXPECT_EQ(::fcntl(out, F_GETFD), -1);
}

TEST(LineKeeper, AnSshCallerWhoStopsReadingIsALostCarrier) {
    PipeKeeper k;
    const int door = openDoorSide(k.ends.device);
    ASSERT_GE(door, 0);
    ::close(k.fromNode[0]);  // the session's output goes nowhere
    k.fromNode[0] = -1;
    EXPECT_EQ(k.done.get(), 0);
    EXPECT_FALSE(std::filesystem::exists(k.file(kKeptLineSocket)));
    EXPECT_EQ(takeKeptLine(k.dir.path()), -1);
    ::close(door);
}

TEST(LineKeeper, AHandedOverTelnetCallComesBackToTheStdioDriverWithItsOptions) {
    const std::string agreed = agreedAtConnect();
    Keeper k({}, agreed);
    std::string modes;
    int out = -1;
    const int back = takeKeptLine(k.dir.path(), &modes, &out);
    ASSERT_GE(back, 0);
    EXPECT_EQ(out, back);  // one socket both ways
    EXPECT_EQ(k.done.get(), 0);
    SystemClock clock;
    StdioPort port(StdioPort::KeptCall{back, out, modes}, clock);
    ASSERT_TRUE(port.init());
    EXPECT_EQ(port.callModes(), agreed);
    // No offer again; binary as agreed: a CR goes as it is, IAC doubled.
    port.send(std::string("a\rb\xff", 4));
    port.flush();
    EXPECT_EQ(readFor(k.call[0], 5), std::string("a\rb\xff\xff", 5));
}

TEST(LineKeeper, CarrierLossHangsTheDoorUp) {
    Keeper k;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t door = ::fork();
    if (door == 0) {
        // The door: a session of its own, the pty its controlling terminal.
        ::close(k.call[0]);  // only the caller holds the caller's end
        ::setsid();
        const int fd = ::open(k.ends.device.c_str(), O_RDWR);
        ::ioctl(fd, TIOCSCTTY, 0);
        signal(SIGHUP, SIG_DFL);
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(k.call[0]);  // the caller hangs up
    k.call[0] = -1;
    int status = 0;
    ASSERT_EQ(::waitpid(door, &status, 0), door);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    EXPECT_EQ(k.done.get(), 0);
    EXPECT_FALSE(std::filesystem::exists(k.file(kKeptLineSocket)));
    EXPECT_EQ(takeKeptLine(k.dir.path()), -1);
}

TEST(LineKeeper, HangsUpWhenTheProgramDoesNotComeBack) {
    Keeper k(KeeperLimits{.returnLimitMs = 200});
    EXPECT_EQ(k.done.get(), 0);  // no door started, nobody took the line
    char c;
    EXPECT_EQ(::read(k.call[0], &c, 1), 0);  // the caller's end is closed
    EXPECT_FALSE(std::filesystem::exists(k.file(kKeptLineSocket)));
}

TEST(LineKeeper, TheResumedProgramsPortIsConnectedOnTheKeptSocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    SystemClock clock;
    {
        TelnetPort port(TelnetPort::KeptCall{.fd = pair[1], .sharedListenFd = -1, .modes = {}}, clock);
        ASSERT_TRUE(port.init());
        EXPECT_TRUE(port.carrier());
        EXPECT_GE(port.callSocket(), 0);
        port.send(std::string("ok\xff", 3));
        port.flush();
        // No offer again, no modem words: the caller's own framing goes on.
        EXPECT_EQ(readFor(pair[0], 4), std::string("ok\xff\xff", 4));
        writeAll(pair[0], "k");
        std::string got;
        for (int i = 0; i < 100 && got.empty(); ++i) {
            if (port.dataWaiting()) got += static_cast<char>(port.receive());
            else ::usleep(10000);
        }
        EXPECT_EQ(got, "k");
        ::close(pair[0]);
        bool lost = false;
        for (int i = 0; i < 100 && !lost; ++i) {
            lost = !port.carrier();
            if (!lost) ::usleep(10000);
        }
        EXPECT_TRUE(lost) << "the caller's hang-up is a lost carrier";
        EXPECT_EQ(port.callSocket(), -1);
    }
}

}  // namespace
}  // namespace varn
