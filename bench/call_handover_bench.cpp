// A call handed over on standard input and output, as inetd hands one over:
// the caller's socket (one end of a socketpair) becomes the standard input
// and output of "varnelle-hunt call SYSTEM 38400" (fork, then exec), on a
// system made by varnelle-init in a temporary directory. Measured from just
// before the fork to the first byte read on the caller's end
// (first_byte_ms: the telnet options the line offers at once) and to the
// first byte of the banner itself, past any telnet negotiation
// (banner_byte_ms). The floor, in the same run and the same way: a program
// that writes one byte (printf x) on the same kind of socket.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Wall = std::chrono::steady_clock;

namespace {

fs::path buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

double msBetween(Wall::time_point a, Wall::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;

// What one start of a program on a socket showed: when its first byte came
// and when its first byte that is not telnet negotiation came (ms after
// the fork; negative when it never came).
struct Arrival {
    double firstByte = -1;
    double bannerByte = -1;
};

// Forks, makes the child's standard input and output one end of a
// socketpair (standard error goes to /dev/null), execs argv there in a
// process group of its own, and reads the other end until a byte outside
// the telnet negotiation has come (or 10 s). The program and everything it
// started is then killed and waited for.
Arrival startOnSocket(const std::vector<std::string>& argv) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    const Wall::time_point start = Wall::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(pair[1], 0);
        ::dup2(pair[1], 1);
        ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pair[1]);
    ::close(null);
    Arrival a;
    if (pid > 0) {
        ::setpgid(pid, pid);
        enum { Data, Iac, Option, Sub, SubIac } telnet = Data;
        const Wall::time_point until = start + std::chrono::seconds(10);
        std::uint8_t buf[4096];
        while (a.bannerByte < 0 && Wall::now() < until) {
            pollfd p{pair[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(pair[0], buf, sizeof buf);
            const Wall::time_point now = Wall::now();
            if (n <= 0) break;
            if (a.firstByte < 0) a.firstByte = msBetween(start, now);
            for (ssize_t i = 0; i < n && a.bannerByte < 0; ++i) {
                const std::uint8_t c = buf[i];
                switch (telnet) {
                case Data:
                    if (c == kIac) telnet = Iac;
                    else a.bannerByte = msBetween(start, now);
                    break;
                case Iac:
                    telnet = c == kSb ? Sub : (c >= kWill && c <= kDont) ? Option : Data;
                    break;
                case Option: telnet = Data; break;
                case Sub: telnet = c == kIac ? SubIac : Sub; break;
                case SubIac: telnet = c == kSe ? Data : Sub; break;
                }
            }
        }
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Whatever the batch file started in the group goes too.
        ::kill(-pid, SIGKILL);
    }
    ::close(pair[0]);
    return a;
}

void HandedOverCallToBanner(benchmark::State& state) {
    const fs::path build = buildDir();
    const fs::path dir = fs::temp_directory_path() / ("varn-bench-handover-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string init = (build / "tools" / "varnelle-init").string() + " " + dir.string() +
                             " --nodes 2 --password benchmark --program " + (build / "varnelle").string() +
                             " >/dev/null";
    if (std::system(init.c_str()) != 0) {
        state.SkipWithError("varnelle-init failed");
        return;
    }
    const std::vector<std::string> call{(build / "tools" / "varnelle-hunt").string(), "call", dir.string(), "38400"};
    const std::vector<std::string> floor{"/usr/bin/printf", "x"};
    std::vector<double> first, banner, floors;
    for (auto _ : state) {
        const Arrival f = startOnSocket(floor);
        const Arrival c = startOnSocket(call);
        if (f.bannerByte < 0 || c.bannerByte < 0) {
            state.SkipWithError("no byte came");
            break;
        }
        floors.push_back(f.bannerByte);
        first.push_back(c.firstByte);
        banner.push_back(c.bannerByte);
        state.SetIterationTime(c.bannerByte / 1000);
    }
    fs::remove_all(dir);
    if (banner.empty()) return;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["first_byte_ms"] = median(first);
    state.counters["banner_byte_ms"] = median(banner);
    state.counters["floor_ms"] = median(floors);
}

}  // namespace

BENCHMARK(HandedOverCallToBanner)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
