// What the output layer costs on a real line.
//
// ShowAnsiFileThroughPrintLine: a 1 MB ANSI display file, line by line
// through printLine (mode 0: without the carrier test, mode 1: as it is,
// mode 2: with the abort-key check after each line, as display files are
// shown; console 0: headless, 1: the SysOp's console drawn by the terminal
// console on a pseudo-terminal of 80x25 whose other side is read as fast as
// it comes) to a caller on the telnet virtual modem over loopback,
// timed until the caller's last byte arrived (the time the caller's reader
// got it); beside it the same bytes in one plain write to the same kind of
// socket, timed the same way. Reported: the ratio of the two wall times and
// the write system calls per megabyte of each (counted by the send/write
// wrappers below, which the whole binary calls), what the same lines cost
// the SysOp's screen alone (the local ANSI interpreter, which printLine feeds
// through the screen's writer thread), and when the SysOp's screen held
// every line (and, with a console, had been drawn), from the same start
// (screen_caught_up_ms). Beside the floor, in the same run, the least a
// sender that takes the file line by line does (least_line_sender_ms and
// its ratio to the plain write): each line and its CR LF copied into a 64 KB
// buffer that goes out in one send when full, and into a 2 MB ring as the
// screen's writer gets it; nothing interpreted, nothing checked. Also the
// CPU time of the node's own thread per line, from the first line to the
// flush (node_cpu_ns_per_line) and, where the processor's counters can be
// read, its instructions and cycles per line (node_instructions_per_line,
// node_cycles_per_line; kernel included where the system allows it).
//
// VARN_BENCH_NODE_ONLY=1 runs only the node's part (no plain write, no
// least sender, no spare screen, which the node's thread runs too; their
// figures are then left out): for profiles of the node's thread.
//
// EightNodesAtOnce: the same file to eight callers at once, one node (a
// session on its own thread) each, against one node alone (see below).
//
// IdleAtKeyPrompt: a node waiting in getKey for 10 seconds on the real
// clock; reported is the CPU the waiting thread used, in percent of one core
// (the benchmark's own threads, the caller and the reader of what the node
// sends, are not the node's); beside it, as its floor, what a bare loop of
// the same wait (one poll of 50 ms on an idle descriptor, nothing else)
// costs the same thread for 10 seconds on this machine.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/telnet_codec.h"
#include "platform/telnet_port.h"
#include "platform/terminal_console.h"
#include "line/ansi_interpreter.h"
#include "line/input.h"
#include "line/local_console.h"
#include "line/output.h"

// Every write-like system call the process makes, counted.
namespace {
std::atomic<std::uint64_t> writeCalls{0};

template <typename F>
F realFunction(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    static auto real = realFunction<ssize_t (*)(int, const void*, size_t)>("write");
    writeCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fd, buf, n);
}
extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
    static auto real = realFunction<ssize_t (*)(int, const void*, size_t, int)>("send");
    writeCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fd, buf, n, flags);
}
extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
    static auto real = realFunction<ssize_t (*)(int, const struct iovec*, int)>("writev");
    writeCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fd, iov, count);
}

namespace varn {
namespace {

using Wall = std::chrono::steady_clock;

// An ANSI display file of about `size` bytes: colour changes, cursor moves,
// box-drawing characters and text, in lines of at most 255 characters (as
// display files are read), with no IAC byte and no lone CR in it.
std::vector<std::string> makeAnsiFile(std::size_t size) {
    std::vector<std::string> lines;
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    static const char* const kWords[] = {"Welcome", "to", "the", "board", "files", "messages", "doors",
                                         "offline", "mail", "SysOp", "conference", "caller"};
    std::size_t total = 0;
    while (total < size) {
        std::string line;
        const std::size_t target = 40 + next() % 200;
        while (line.size() < target) {
            switch (next() % 6) {
            case 0: line += "\x1b[" + std::to_string(30 + next() % 8) + ";" + std::to_string(40 + next() % 8) + "m"; break;
            case 1: line += "\x1b[" + std::to_string(1 + next() % 5) + "C"; break;
            case 2: line.append(4 + next() % 12, static_cast<char>(0xB0 + next() % 44)); break;
            default: line += std::string(kWords[next() % 12]) + " "; break;
            }
        }
        if (line.size() > 255) line.resize(255);
        line += "\x1b[0m";
        total += line.size() + 2;  // and the CR LF printLine adds
        lines.push_back(std::move(line));
    }
    return lines;
}

// The caller's end: reads and counts everything that arrives.
class Sink {
public:
    explicit Sink(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Sink() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint64_t received() const { return received_.load(std::memory_order_acquire); }
    // When the last byte so far arrived.
    Wall::time_point lastArrival() const {
        return Wall::time_point(Wall::duration(lastArrival_.load(std::memory_order_acquire)));
    }
    int fd() const { return fd_; }
    // Waits until `total` bytes have arrived; false after 30 s.
    bool waitFor(std::uint64_t total) const {
        const auto deadline = Wall::now() + std::chrono::seconds(30);
        while (received() < total) {
            if (Wall::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    void run() {
        std::vector<char> buf(1 << 16);
        for (;;) {
            ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) return;
            lastArrival_.store(Wall::now().time_since_epoch().count(), std::memory_order_relaxed);
            received_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
        }
    }
    int fd_;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<Wall::rep> lastArrival_{0};
    std::thread thread_;
};

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        throw std::runtime_error("cannot connect to the virtual modem");
    return fd;
}

// A plain TCP connection over loopback: the sending end, and the sink on the other.
struct PlainLine {
    PlainLine() {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(listener, 1) < 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) < 0)
            throw std::runtime_error("cannot listen on loopback");
        sink = std::make_unique<Sink>(connectTo(ntohs(a.sin_port)));
        fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~PlainLine() {
        ::close(fd);
    }
    int fd = -1;
    std::unique_ptr<Sink> sink;
};

// A terminal for the SysOp's console: a pseudo-terminal of 80x25 whose
// master side is read (and dropped) by a thread as fast as the console draws.
struct ConsoleTerminal {
    ConsoleTerminal() {
        winsize ws{25, 80, 0, 0};
        if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("no pseudo-terminal");
        ::setenv("TERM", "xterm-256color", 1);
        reader = std::thread([this] {
            std::vector<char> buf(1 << 16);
            for (;;) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 100) < 0 || stop.load()) return;
                if (p.revents & POLLIN) {
                    if (::read(master, buf.data(), buf.size()) <= 0) return;
                } else if (p.revents) {
                    return;
                }
            }
        });
        console = std::make_unique<TerminalConsole>(slave, slave);
    }
    ~ConsoleTerminal() {
        console.reset();
        stop = true;
        reader.join();
        ::close(slave);
        ::close(master);
    }
    int master = -1, slave = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    std::unique_ptr<TerminalConsole> console;
};

// A node with a caller on the telnet virtual modem: rung, answered, connected.
struct TelnetCall {
    explicit TelnetCall(Console& console) : s(clock, console) {
        auto p = std::make_unique<TelnetPort>("127.0.0.1", 0, clock);
        std::string error;
        if (!p->listen(&error)) throw std::runtime_error(error);
        port = p.get();
        s.port = std::move(p);
        sink = std::make_unique<Sink>(connectTo(port->boundPort()));
        expectModem("RING");
        port->send("ATA\r");
        port->flush();
        const auto deadline = Wall::now() + std::chrono::seconds(10);
        while (!port->carrier()) {
            if (Wall::now() > deadline) throw std::runtime_error("no carrier after the answer");
            int fd = port->waitFd();
            clock.waitReadable(std::span<const int>(&fd, 1), 50);
        }
        port->purgeInput();  // the CONNECT line
        s.cfg.keyboardIdleLimit = 600;
        s.call.callActive = true;
        s.call.callStart = clock.epochSeconds();
        s.call.allowedToday = 24 * 3600;
        sent = TelnetCodec().offer().size();  // what the modem sends at connect
        if (!sink->waitFor(sent)) throw std::runtime_error("the telnet offer did not arrive");
    }

    // Reads the modem's result lines until one starts with `word`.
    void expectModem(const std::string& word) {
        std::string text;
        const auto deadline = Wall::now() + std::chrono::seconds(10);
        while (text.find(word) == std::string::npos) {
            if (Wall::now() > deadline) throw std::runtime_error("the modem did not say " + word);
            if (port->dataWaiting()) {
                text += static_cast<char>(port->receive());
            } else {
                int fd = port->waitFd();
                clock.waitReadable(std::span<const int>(&fd, 1), 50);
            }
        }
    }

    SystemClock clock;
    Session s;
    TelnetPort* port = nullptr;
    std::unique_ptr<Sink> sink;
    std::uint64_t sent = 0;  // bytes the caller must have received so far
};

// What the calling thread spends: its CPU time, and the processor's
// counters (instructions, cycles), kernel included where the system allows
// it, user space only otherwise, none where there are none (a virtual
// machine without them).
class ThreadCounters {
public:
    ThreadCounters() {
        instructions_ = open(PERF_COUNT_HW_INSTRUCTIONS, -1);
        if (instructions_ >= 0) cycles_ = open(PERF_COUNT_HW_CPU_CYCLES, instructions_);
    }
    ~ThreadCounters() {
        if (cycles_ >= 0) ::close(cycles_);
        if (instructions_ >= 0) ::close(instructions_);
    }
    bool available() const { return cycles_ >= 0; }
    void start() {
        cpuAtStart_ = cpuSeconds();
        if (!available()) return;
        ::ioctl(instructions_, PERF_EVENT_IOC_RESET, PERF_IOC_FLAG_GROUP);
        ::ioctl(instructions_, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP);
    }
    void stop() {
        cpu += cpuSeconds() - cpuAtStart_;
        if (!available()) return;
        ::ioctl(instructions_, PERF_EVENT_IOC_DISABLE, PERF_IOC_FLAG_GROUP);
        instructionCount += read(instructions_);
        cycleCount += read(cycles_);
    }
    std::uint64_t instructionCount = 0, cycleCount = 0;
    double cpu = 0;  // seconds

private:
    static int open(std::uint64_t config, int group) {
        for (int kernel = 0; kernel < 2; ++kernel) {
            perf_event_attr a{};
            a.size = sizeof a;
            a.type = PERF_TYPE_HARDWARE;
            a.config = config;
            a.disabled = group < 0 ? 1 : 0;
            a.exclude_kernel = kernel;
            a.exclude_hv = 1;
            const long fd = ::syscall(SYS_perf_event_open, &a, 0, -1, group, 0);
            if (fd >= 0) return static_cast<int>(fd);
        }
        return -1;
    }
    static double cpuSeconds() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    static std::uint64_t read(int fd) {
        std::uint64_t v = 0;
        return ::read(fd, &v, sizeof v) == sizeof v ? v : 0;
    }
    int instructions_ = -1, cycles_ = -1;
    double cpuAtStart_ = 0;
};

// The least a sender that takes the lines one by one does: each line and
// its CR LF into a 64 KB buffer, sent in one send when full, and into a
// 2 MB ring as the screen's writer gets it. Returns when the last send is
// done (the caller times the arrival).
class LeastLineSender {
public:
    static constexpr std::size_t kBlock = 64 * 1024;
    static constexpr std::size_t kRing = std::size_t{2} << 20;
    LeastLineSender() : block_(new char[kBlock]), ring_(new char[kRing]) {}

    bool show(int fd, const std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            if (!put(fd, l) || !put(fd, "\r\n")) return false;
            ring(l);
            ring("\r\n");
        }
        return sendOut(fd);
    }
    const char* ringData() const { return ring_.get(); }

private:
    bool put(int fd, std::string_view text) {
        if (used_ + text.size() > kBlock && !sendOut(fd)) return false;
        std::memcpy(block_.get() + used_, text.data(), text.size());
        used_ += text.size();
        return true;
    }
    void ring(std::string_view text) {
        const std::size_t at = handed_ & (kRing - 1);
        const std::size_t first = std::min(text.size(), kRing - at);
        std::memcpy(ring_.get() + at, text.data(), first);
        if (first < text.size()) std::memcpy(ring_.get(), text.data() + first, text.size() - first);
        handed_ += text.size();
    }
    bool sendOut(int fd) {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::send(fd, block_.get() + done, used_ - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
        return true;
    }
    std::unique_ptr<char[]> block_, ring_;
    std::size_t used_ = 0;
    std::uint64_t handed_ = 0;
};

void ShowAnsiFileThroughPrintLine(benchmark::State& state) {
    const std::vector<std::string> lines = makeAnsiFile(1 << 20);
    std::string whole;
    for (const std::string& l : lines) whole += l + "\r\n";
    const double megabytes = static_cast<double>(whole.size()) / (1 << 20);

    HeadlessConsole headless;
    std::unique_ptr<ConsoleTerminal> terminal;
    if (state.range(1) != 0) terminal = std::make_unique<ConsoleTerminal>();
    TelnetCall call(terminal ? static_cast<Console&>(*terminal->console) : headless);
    // Argument 0 leaves out the carrier test after each line (as during a
    // transfer), to show what the driver's carrier test costs; 2 adds the
    // abort-key check the display-file routine makes after every line.
    const int mode = static_cast<int>(state.range(0));
    call.s.display.carrierCheckSuppressed = mode == 0;
    PlainLine plain, least;
    LeastLineSender leastSender;
    const bool nodeOnly = std::getenv("VARN_BENCH_NODE_ONLY") != nullptr;
    ThreadCounters counters;
    double printSeconds = 0, plainSeconds = 0, localSeconds = 0, readySeconds = 0, leastSeconds = 0;
    std::uint64_t printWrites = 0, plainWrites = 0;
    std::uint64_t plainSent = 0, leastSent = 0;

    for (auto _ : state) {
        // Through the output layer.
        std::uint64_t w0 = writeCalls.load();
        counters.start();
        auto t0 = Wall::now();
        for (const std::string& l : lines) {
            printLine(call.s, 1, l);
            if (mode == 2 && checkAbortKeys(call.s)) state.SkipWithError("aborted");
        }
        // As when the program then waits: what is buffered goes out, the
        // screen is drawn (after its writer has caught up).
        call.s.port->flush();
        counters.stop();
        if (terminal) renderLocalScreen(call.s);
        call.sent += whole.size();
        if (!call.sink->waitFor(call.sent)) state.SkipWithError("the caller did not receive everything");
        // The caller's time: until the last byte arrived there.
        const auto t1 = call.sink->lastArrival();
        printWrites += writeCalls.load() - w0;
        // The SysOp's screen: until it holds everything (and, with a
        // console, was drawn), at the earliest now.
        call.s.screen.catchUp();
        readySeconds += std::chrono::duration<double>(std::max(Wall::now(), t1) - t0).count();

        const double ps = std::chrono::duration<double>(t1 - t0).count();
        printSeconds += ps;
        state.SetIterationTime(ps);
        if (nodeOnly) continue;

        // The same bytes in one plain write.
        w0 = writeCalls.load();
        auto t2 = Wall::now();
        std::size_t done = 0;
        while (done < whole.size()) {
            ssize_t n = ::write(plain.fd, whole.data() + done, whole.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        plainSent += whole.size();
        if (!plain.sink->waitFor(plainSent)) state.SkipWithError("the plain write did not arrive");
        const auto t3 = plain.sink->lastArrival();
        plainWrites += writeCalls.load() - w0;

        // The least line-by-line sender, to the same kind of socket.
        const auto t5 = Wall::now();
        if (!leastSender.show(least.fd, lines)) state.SkipWithError("the least sender could not send");
        benchmark::DoNotOptimize(leastSender.ringData());
        leastSent += whole.size();
        if (!least.sink->waitFor(leastSent)) state.SkipWithError("the least sender's bytes did not arrive");
        leastSeconds += std::chrono::duration<double>(least.sink->lastArrival() - t5).count();

        // The same lines on a spare local screen.
        auto screen = std::make_unique<LocalScreen>();
        AnsiState ansi;
        auto t4 = Wall::now();
        for (const std::string& l : lines) {
            interpretAnsi(*screen, ansi, l);
            interpretAnsi(*screen, ansi, "\r\n");
        }
        localSeconds += std::chrono::duration<double>(Wall::now() - t4).count();
        benchmark::DoNotOptimize(screen->cells().data());

        plainSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["screen_caught_up_ms"] = readySeconds * 1000 / n;
    state.counters["writes_per_MB"] = static_cast<double>(printWrites) / n / megabytes;
    if (!nodeOnly) {
        state.counters["ratio_to_plain_write"] = printSeconds / plainSeconds;
        state.counters["plain_write_ms"] = plainSeconds * 1000 / n;
        state.counters["local_screen_ms"] = localSeconds * 1000 / n;
        state.counters["plain_writes_per_MB"] = static_cast<double>(plainWrites) / n / megabytes;
        state.counters["least_line_sender_ms"] = leastSeconds * 1000 / n;
        state.counters["least_line_sender_ratio"] = leastSeconds / plainSeconds;
    }
    const double perLine = n * static_cast<double>(lines.size());
    state.counters["node_cpu_ns_per_line"] = counters.cpu * 1e9 / perLine;
    if (counters.available()) {
        state.counters["node_instructions_per_line"] = static_cast<double>(counters.instructionCount) / perLine;
        state.counters["node_cycles_per_line"] = static_cast<double>(counters.cycleCount) / perLine;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(whole.size()) * state.iterations());
}
BENCHMARK(ShowAnsiFileThroughPrintLine)->ArgNames({"mode", "console"})->ArgsProduct({{0, 1, 2}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void IdleAtKeyPrompt(benchmark::State& state) {
    HeadlessConsole headless;
    TelnetCall call(headless);
    for (auto _ : state) {
        // The caller presses a key after 10 seconds.
        std::thread caller([&call] {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            ::send(call.sink->fd(), "x", 1, MSG_NOSIGNAL);
        });
        rusage r0{}, r1{};
        ::getrusage(RUSAGE_THREAD, &r0);
        auto t0 = Wall::now();
        std::uint8_t key = getKey(call.s);
        auto t1 = Wall::now();
        ::getrusage(RUSAGE_THREAD, &r1);
        caller.join();
        if (key != 'x') state.SkipWithError("getKey returned the wrong key");

        auto cpu = [](const rusage& r) {
            return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        const double wall = std::chrono::duration<double>(t1 - t0).count();
        state.counters["wait_s"] = wall;
        state.counters["cpu_percent_of_a_core"] = 100.0 * (cpu(r1) - cpu(r0)) / wall;

        int idle[2];
        if (::pipe(idle) != 0) state.SkipWithError("no pipe");
        rusage b0{}, b1{};
        ::getrusage(RUSAGE_THREAD, &b0);
        const auto p0 = Wall::now();
        while (Wall::now() - p0 < std::chrono::seconds(10)) {
            pollfd p{idle[0], POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        ::getrusage(RUSAGE_THREAD, &b1);
        ::close(idle[0]);
        ::close(idle[1]);
        state.counters["bare_poll_percent_of_a_core"] =
            100.0 * (cpu(b1) - cpu(b0)) / std::chrono::duration<double>(Wall::now() - p0).count();
        state.SetIterationTime(wall);
    }
}
BENCHMARK(IdleAtKeyPrompt)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// EightNodesAtOnce: eight nodes, each a session on a thread of its own with
// its own caller on the telnet virtual modem over loopback, headless, all
// showing the 1 MB ANSI file at the same moment as display files are shown
// (each line, then the abort-key check); timed until the last of the eight
// callers has received every byte. Beside it, in the same run, one more node
// showing the file alone. Reported: both wall times and their ratio; and,
// to tell the machine from the program, the same ratio for work that shares
// nothing at all (eight threads each running the ANSI interpreter over the
// file on a screen of its own, against one thread) and for eight plain
// writes of the bytes at once, each to its own socket, against one.
constexpr int kNodesAtOnce = 8;

// Waits, sleeping so that a thread that is done leaves the processor to the
// others, until the sink has `total` bytes; false after 30 s.
bool sleepUntilReceived(const Sink& sink, std::uint64_t total) {
    const auto deadline = Wall::now() + std::chrono::seconds(30);
    while (sink.received() < total) {
        if (Wall::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// Shows the lines to the call's caller and waits until every byte has arrived.
bool showToCaller(TelnetCall& call, const std::vector<std::string>& lines, std::uint64_t bytes) {
    for (const std::string& l : lines) {
        printLine(call.s, 1, l);
        if (checkAbortKeys(call.s)) return false;
    }
    call.s.port->flush();
    call.sent += bytes;
    return sleepUntilReceived(*call.sink, call.sent);
}

// Threads that live as long as the benchmark, as node processes live
// longer than a display: a run lets the first `count` of them go at the same
// moment on work(i) and returns the wall time until the last is done.
class Crew {
public:
    explicit Crew(int size) : own_(static_cast<std::size_t>(size)), ends_(static_cast<std::size_t>(size)) {
        for (int i = 0; i < size; ++i) threads_.emplace_back([this, i] { serve(i); });
    }
    ~Crew() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            quit_ = true;
            ++round_;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    // failed is set when a work returned false; *meanSeconds, when given,
    // gets the mean of the threads' own times added.
    double run(int count, std::function<bool(int)> work, bool& failed, double* meanSeconds = nullptr) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            work_ = std::move(work);
            count_ = count;
            ready_ = 0;
            done_ = 0;
            bad_ = false;
            go_ = false;
            ++round_;
        }
        wake_.notify_all();
        while (ready_.load() < count) std::this_thread::yield();
        const auto t0 = Wall::now();
        go_.store(true, std::memory_order_release);
        {
            std::unique_lock<std::mutex> l(mutex_);
            finished_.wait(l, [&] { return done_ == count; });
        }
        Wall::time_point last = t0;
        double sum = 0;
        for (int i = 0; i < count; ++i) {
            last = std::max(last, ends_[static_cast<std::size_t>(i)]);
            sum += own_[static_cast<std::size_t>(i)];
        }
        if (bad_) failed = true;
        if (meanSeconds) *meanSeconds += sum / count;
        return std::chrono::duration<double>(last - t0).count();
    }

private:
    void serve(int i) {
        const auto k = static_cast<std::size_t>(i);
        std::uint64_t seen = 0;
        for (;;) {
            std::function<bool(int)> work;
            {
                std::unique_lock<std::mutex> l(mutex_);
                wake_.wait(l, [&] { return round_ != seen; });
                seen = round_;
                if (quit_) return;
                if (i >= count_) continue;
                work = work_;
            }
            ready_.fetch_add(1);
            // Spinning, not sleeping: every thread is on a processor when
            // they are let go.
            while (!go_.load(std::memory_order_acquire)) {
            }
            const auto start = Wall::now();
            const bool ok = work(i);
            ends_[k] = Wall::now();
            own_[k] = std::chrono::duration<double>(ends_[k] - start).count();
            std::lock_guard<std::mutex> l(mutex_);
            if (!ok) bad_ = true;
            if (++done_ == count_) finished_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::uint64_t round_ = 0;
    bool quit_ = false, bad_ = false;
    int count_ = 0, done_ = 0;
    std::function<bool(int)> work_;
    std::atomic<int> ready_{0};
    std::atomic<bool> go_{false};
    std::vector<double> own_;
    std::vector<Wall::time_point> ends_;
    std::vector<std::thread> threads_;
};

void EightNodesAtOnce(benchmark::State& state) {
    const std::vector<std::string> lines = makeAnsiFile(1 << 20);
    std::string whole;
    for (const std::string& l : lines) whole += l + "\r\n";
    const std::uint64_t bytes = whole.size();
    std::vector<std::unique_ptr<HeadlessConsole>> consoles;
    std::vector<std::unique_ptr<TelnetCall>> calls;
    std::vector<std::unique_ptr<PlainLine>> plain;
    std::vector<std::uint64_t> plainSent(kNodesAtOnce, 0);
    for (int i = 0; i < kNodesAtOnce; ++i) {
        consoles.push_back(std::make_unique<HeadlessConsole>());
        calls.push_back(std::make_unique<TelnetCall>(*consoles.back()));
        plain.push_back(std::make_unique<PlainLine>());
    }
    auto node = [&](int i) { return showToCaller(*calls[static_cast<std::size_t>(i)], lines, bytes); };
    auto interpret = [&](int) {
        auto screen = std::make_unique<LocalScreen>();
        AnsiState ansi;
        for (const std::string& l : lines) {
            interpretAnsi(*screen, ansi, l);
            interpretAnsi(*screen, ansi, "\r\n");
        }
        benchmark::DoNotOptimize(screen->cells().data());
        return true;
    };
    auto plainWrite = [&](int i) {
        const auto k = static_cast<std::size_t>(i);
        for (std::size_t done = 0; done < whole.size();) {
            const ssize_t n = ::write(plain[k]->fd, whole.data() + done, whole.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        plainSent[k] += whole.size();
        return sleepUntilReceived(*plain[k]->sink, plainSent[k]);
    };

    Crew crew(kNodesAtOnce);
    // Medians over the iterations: a run in which another program took a
    // processor from one of the eight says nothing about the nodes.
    std::vector<double> one, eight, each, cpuOne, cpuEight, plainOne, plainEight;
    for (auto _ : state) {
        bool failed = false;
        one.push_back(crew.run(1, node, failed));
        double mean = 0;
        eight.push_back(crew.run(kNodesAtOnce, node, failed, &mean));
        each.push_back(mean);
        cpuOne.push_back(crew.run(1, interpret, failed));
        cpuEight.push_back(crew.run(kNodesAtOnce, interpret, failed));
        plainOne.push_back(crew.run(1, plainWrite, failed));
        plainEight.push_back(crew.run(kNodesAtOnce, plainWrite, failed));
        if (failed) state.SkipWithError("a caller did not receive everything");
        state.SetIterationTime(eight.back());
    }
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["one_node_ms"] = median(one) * 1000;
    state.counters["eight_nodes_ms"] = median(eight) * 1000;
    state.counters["x one node"] = median(eight) / median(one);
    state.counters["each_of_eight_ms"] = median(each) * 1000;  // a node's own time among the eight
    state.counters["share_nothing_x"] = median(cpuEight) / median(cpuOne);
    state.counters["plain_writes_x"] = median(plainEight) / median(plainOne);
}
BENCHMARK(EightNodesAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace varn
