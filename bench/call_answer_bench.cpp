// How soon a caller is answered, through the node's batch file on the telnet
// virtual modem, the node started by varnelle-hunt on the system's shared
// address (a node with a port of its own closes it after its call, so a
// caller who dials then is refused and dials again). Reported: connect_to_banner_ms is the time from the TCP connect to the
// first question of the call (the node rings, answers and shows its banner);
// end_to_next_banner_ms the time from a caller hanging up to the next caller's
// banner: the node notices the lost carrier, ends the call, the batch file
// starts the program again, it sets up its modem and answers; the next call
// waits in the shared socket's queue meanwhile. Each iteration is two calls:
// one dialled as the last ends, one half a second later.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int dial(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// Reads until the text has come; false on a closed line or after 10 s.
bool readUntil(int fd, const std::string& text) {
    std::string seen;
    const auto until = Clock::now() + std::chrono::seconds(10);
    char buf[4096];
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 100};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find(text) != std::string::npos) return true;
    }
    return false;
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void CallAnswerThroughTheBatchFile(benchmark::State& state) {
    const fs::path build = buildDir();
    const fs::path dir = fs::temp_directory_path() / ("varn-bench-answer-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const int port = freePort();
    const std::string init = (build / "tools" / "varnelle-init").string() + " " + dir.string() +
                             " --password benchmark --telnet-base-port " + std::to_string(port) + " --program " +
                             (build / "varnelle").string() + " >/dev/null";
    if (std::system(init.c_str()) != 0) {
        state.SkipWithError("varnelle-init failed");
        return;
    }
    const pid_t batch = ::fork();
    if (batch == 0) {
        ::setenv("VARN_CONSOLE", "none", 1);
        ::freopen("/dev/null", "r", stdin);
        ::freopen("/dev/null", "w", stdout);
        ::freopen("/dev/null", "w", stderr);
        const std::string hunt = (build / "tools" / "varnelle-hunt").string();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        ::execl(hunt.c_str(), "varnelle-hunt", "listen", address.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string question = "Terminal Type";
    double connectMs = 0;
    double nextMs = 0;
    int calls = 0;
    // The first call, once the node first listens.
    int fd = -1;
    const auto firstUntil = Clock::now() + std::chrono::seconds(30);
    while ((fd = dial(port)) < 0 && Clock::now() < firstUntil) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fd < 0 || !readUntil(fd, question)) {
        state.SkipWithError("the node never answered");
    } else {
        for (auto _ : state) {
            // Hang up; the next caller dials at once and waits for the node.
            ::close(fd);
            const auto ended = Clock::now();
            fd = dial(port);
            if (fd < 0 || !readUntil(fd, question)) {
                state.SkipWithError("the node did not answer the next call");
                break;
            }
            nextMs += msSince(ended);
            // Hang up; a caller dials once the node waits again.
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto dialled = Clock::now();
            fd = dial(port);
            if (fd < 0 || !readUntil(fd, question)) {
                state.SkipWithError("the waiting node did not answer");
                break;
            }
            connectMs += msSince(dialled);
            ++calls;
        }
    }
    if (fd >= 0) ::close(fd);
    ::kill(batch, SIGTERM);
    int status = 0;
    ::waitpid(batch, &status, 0);
    fs::remove_all(dir);
    if (calls > 0) {
        state.counters["connect_to_banner_ms"] = connectMs / calls;
        state.counters["end_to_next_banner_ms"] = nextMs / calls;
    }
}

}  // namespace

BENCHMARK(CallAnswerThroughTheBatchFile)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
