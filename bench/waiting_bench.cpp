// What a node costs while it waits for calls.
//
// WaitingScreenTenSeconds starts the real node program on a pseudo-terminal
// (so the SysOp console and its renderer are live, with the waiting screen's
// clock running) on a telnet virtual modem that nobody calls, lets it wait for
// 10 seconds, then presses Esc. Reported: the CPU the node used while it
// waited (its run time from /proc/PID/schedstat, read when the wait starts
// and when it ends, so the start-up, the first draw and the exit are not
// counted) in percent of one core; the same over the whole run; and the
// bytes its renderer wrote to the terminal, per minute of waiting, after the
// first full draw.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

// Nanoseconds the process has run on a processor (user and system).
double runNanoseconds(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
    if (!f) return -1;
    unsigned long long ns = 0;
    const int got = std::fscanf(f, "%llu", &ns);
    std::fclose(f);
    return got == 1 ? static_cast<double>(ns) : -1;
}

fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

// Reads what the node writes to its terminal until the deadline; returns the byte count.
long drain(int master, std::chrono::steady_clock::time_point until) {
    long total = 0;
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return total;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return total;
        total += n;
    }
}

void WaitingScreenTenSeconds(benchmark::State& state) {
    const fs::path build = buildDir();
    const fs::path dir = fs::temp_directory_path() / ("varn-bench-wait-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string init = (build / "tools" / "varnelle-init").string() + " " + dir.string() +
                             " --password benchmark >/dev/null";
    if (std::system(init.c_str()) != 0) {
        state.SkipWithError("varnelle-init failed");
        return;
    }
    const std::string node = (build / "varnelle").string();
    const std::string nodeDir = (dir / "NODE1").string();

    for (auto _ : state) {
        winsize ws{25, 80, 0, 0};
        int master = -1;
        pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
        if (pid < 0) {
            state.SkipWithError("forkpty failed");
            return;
        }
        if (pid == 0) {
            if (::chdir(nodeDir.c_str()) != 0) ::_exit(120);
            ::setenv("VARN_DRIVE_C", dir.c_str(), 1);
            ::setenv("VARN_COM1", "telnet:127.0.0.1:0", 1);
            ::setenv("TERM", "xterm-256color", 1);
            ::execl(node.c_str(), node.c_str(), static_cast<char*>(nullptr));
            ::_exit(121);
        }
        auto start = std::chrono::steady_clock::now();
        // The first two seconds draw the screen and initialise the modem.
        long firstDraw = drain(master, start + std::chrono::seconds(2));
        auto waitStart = std::chrono::steady_clock::now();
        const double ranBefore = runNanoseconds(pid);
        long waiting = drain(master, waitStart + std::chrono::seconds(10));
        const double ranAfter = runNanoseconds(pid);
        double waitedSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
        if (ranBefore < 0 || ranAfter < 0) state.SkipWithError("cannot read the node's run time");
        const char esc = 27;
        if (::write(master, &esc, 1) != 1) state.SkipWithError("cannot press Esc");
        drain(master, std::chrono::steady_clock::now() + std::chrono::seconds(2));
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) != pid) state.SkipWithError("node did not end");
        ::close(master);
        double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_core"] = 100.0 * (ranAfter - ranBefore) / 1e9 / waitedSeconds;
        state.counters["whole_run_cpu_percent"] = 100.0 * cpu / wall;
        state.counters["first_draw_bytes"] = static_cast<double>(firstDraw);
        state.counters["terminal_bytes_per_min"] = waiting * 60.0 / waitedSeconds;
        state.counters["exit_code"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::remove_all(dir);
}

}  // namespace

BENCHMARK(WaitingScreenTenSeconds)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
