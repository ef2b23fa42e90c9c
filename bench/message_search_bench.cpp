// The text search of the read command over a base of 100,000 messages, a
// term that stands in 1% of them: messages searched per second, and how its
// time compares with reading the same files' bytes once (the floor no search
// can beat): in blocks of the search's window (512 KB) into a buffer kept
// between reads, the mean of kFloorReads reads made just before the searches
// against the searches' mean (the same statistic for both).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/session.h"
#include "messages/message_base_fixture.h"
#include "messages/message_reader.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/shared_file.h"

using namespace varn;
namespace fs = std::filesystem;
using Timer = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 100000;
constexpr int kEvery = 100;  // one message in a hundred holds the term
constexpr std::size_t kFloorBlock = 512 * 1024;  // the search's window
constexpr int kFloorReads = 20;

struct BenchDir {
    std::string path;
    BenchDir() {
        char tmpl[] = "/tmp/varn-searchbench-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary directory");
        path = tmpl;
    }
    ~BenchDir() { fs::remove_all(path); }
};

struct Node {
    SystemClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    Node() {
        s.call.localLogon = true;
        s.call.callerName = "BENCH READER";
        s.guards.suspendTimeChecks = true;
    }
};

// The base, built once: the fixture's sample messages, every hundredth with
// one more line that holds the term in mixed case.
struct Built {
    BenchDir dir;
    std::string base = dir.path + "/MAIN";
    Built() {
        std::vector<FixtureMessage> all;
        all.reserve(kMessages);
        for (int i = 0; i < kMessages; ++i) {
            FixtureMessage m = sampleMessage("BENCH", i);
            if (i % kEvery == kEvery / 2) m.lines.insert(m.lines.begin() + m.lines.size() / 2, "who has a Modem-Cable here?");
            all.push_back(std::move(m));
        }
        SystemClock clock;
        if (!writeMessageBase(base, all, clock)) throw std::runtime_error("cannot build the base");
    }
};

Built& built() {
    static Built b;
    return b;
}

// Reading both files once from start to end in blocks of the window.
std::size_t readFilesOnce(const std::string& base) {
    static std::vector<std::uint8_t> block(kFloorBlock);  // kept, as the search keeps its window
    std::size_t total = 0;
    for (const char* ext : {".DAT", ".NDX"}) {
        auto file = SharedFile::open(base + ext, Access::Read, Sharing::DenyNone, false);
        if (!file) throw std::runtime_error("cannot open the base");
        for (std::int64_t at = 0;; at += static_cast<std::int64_t>(kFloorBlock)) {
            const long n = file->read(at, block);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
            benchmark::DoNotOptimize(block.data());
            if (static_cast<std::size_t>(n) < kFloorBlock) break;
        }
    }
    return total;
}

// The mean of kFloorReads reads, after one that brings the pages in.
double floorSeconds() {
    readFilesOnce(built().base);
    const auto start = Timer::now();
    for (int i = 0; i < kFloorReads; ++i) readFilesOnce(built().base);
    return std::chrono::duration<double>(Timer::now() - start).count() / kFloorReads;
}

// One forward text search over the whole base, as the selection loop runs
// it: the next match, then on from the message after it. Returns the matches.
int searchAll(Session& s, const std::string& expression) {
    ReadingState& r = s.reader.reading;
    r = ReadingState{};
    r.textMode = true;
    r.textExpression = expression;
    r.direction = ReadDirection::Forward;
    waitForMessageBase(s);
    std::int32_t& n = s.messageBase.currentMessageNumber;
    n = 1;
    int matches = 0;
    while (findNextMatch(s)) {
        ++matches;
        ++n;
        waitForMessageBase(s);
    }
    return matches;
}

void BM_ReadFilesOnce(benchmark::State& state) {
    const std::string& base = built().base;
    std::size_t bytes = 0;
    for (auto _ : state) bytes = readFilesOnce(base);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ReadFilesOnce)->Unit(benchmark::kMillisecond);

void BM_TextSearch(benchmark::State& state, const char* expression, int expectedMatches) {
    Node node;
    if (openMessageBaseFiles(node.s, 0, "MAIN", built().base, false) != MessageBaseOpen::Ok) {
        state.SkipWithError("cannot open the base");
        return;
    }
    const double floor = floorSeconds();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Timer::now();
        const int matches = searchAll(node.s, expression);
        seconds += std::chrono::duration<double>(Timer::now() - start).count();
        if (matches != expectedMatches) {
            state.SkipWithError("wrong number of matches");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(kMessages) * state.iterations());
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["floor_ms"] = floor * 1000;
    state.counters["x floor"] = seconds / static_cast<double>(state.iterations()) / floor;
}
BENCHMARK_CAPTURE(BM_TextSearch, one_term, "MODEM-CABLE", kMessages / kEvery)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextSearch, and_or, "(MODEM|PRINTER)&CABLE", kMessages / kEvery)->Unit(benchmark::kMillisecond);

}  // namespace
