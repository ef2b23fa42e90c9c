// The message base at 100,000 messages: storing them one after another as
// message entry does (lock, append, unlock for each), reading every message
// in order (index record, header, text), and scanning the index in the
// blocks the scans use, counting the read calls it takes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/session.h"
#include "messages/message_base.h"
#include "messages/message_base_fixture.h"
#include "platform/clock.h"
#include "platform/console.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 100000;
// The scans read the index 238 records at a time.
constexpr int kScanBlock = 238;

struct BenchDir {
    std::string path;
    BenchDir() {
        char tmpl[] = "/tmp/varn-msgbench-XXXXXX";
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
        s.guards.suspendTimeChecks = true;
    }
};

std::vector<FixtureMessage> sampleMessages() {
    std::vector<FixtureMessage> all;
    all.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) all.push_back(sampleMessage("BENCH", i));
    return all;
}

// One base of kMessages, built once for the reading benchmarks.
struct Built {
    BenchDir dir;
    std::string base = dir.path + "/MAIN";
    Built() {
        Node node;
        if (!writeMessageBase(node.s, base, sampleMessages())) throw std::runtime_error("cannot build the base");
    }
};

Built& built() {
    static Built b;
    return b;
}

void BM_StoreMessages(benchmark::State& state) {
    const std::vector<FixtureMessage> messages = sampleMessages();
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<BenchDir>();
        auto node = std::make_unique<Node>();
        if (openMessageBaseFiles(node->s, 0, "MAIN", dir->path + "/MAIN", false) != MessageBaseOpen::Ok) {
            state.SkipWithError("cannot open the base");
            break;
        }
        state.ResumeTiming();
        for (const FixtureMessage& m : messages) {
            StoreRequest r;
            r.header = m.header;
            r.lines = m.lines;
            if (!storeMessage(node->s, r).stored()) {
                state.SkipWithError("store failed");
                break;
            }
        }
        state.PauseTiming();
        node.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreMessages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAllInOrder(benchmark::State& state) {
    Node node;
    if (openMessageBaseFiles(node.s, 0, "MAIN", built().base, false) != MessageBaseOpen::Ok) {
        state.SkipWithError("cannot open the base");
        return;
    }
    std::size_t lines = 0;
    for (auto _ : state) {
        waitForMessageBase(node.s);
        const MessageFileHeader h = node.s.messageBase.fileHeader;
        for (std::int32_t n = h.lowMessageNumber; n <= h.highMessageNumber; ++n) {
            if (loadMessage(node.s, n) != MessageLookup::Loaded) {
                state.SkipWithError("message missing");
                return;
            }
            lines += readMessageLines(node.s).size();
        }
    }
    benchmark::DoNotOptimize(lines);
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAllInOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexScan(benchmark::State& state) {
    Node node;
    if (openMessageBaseFiles(node.s, 0, "MAIN", built().base, false) != MessageBaseOpen::Ok) {
        state.SkipWithError("cannot open the base");
        return;
    }
    std::uint64_t reads = 0;
    std::size_t matches = 0;
    for (auto _ : state) {
        waitForMessageBase(node.s);
        const std::uint64_t before = node.s.messageBase.readCalls;
        const MessageFileHeader h = node.s.messageBase.fileHeader;
        for (std::int32_t n = h.lowMessageNumber; n <= h.highMessageNumber; n += kScanBlock) {
            const std::vector<IndexRecord> block = readIndexRecords(node.s, n, kScanBlock);
            if (block.empty()) break;
            for (const IndexRecord& r : block) matches += r.to == "ALL";
        }
        reads += node.s.messageBase.readCalls - before;
    }
    benchmark::DoNotOptimize(matches);
    const double scanned = static_cast<double>(state.iterations()) * kMessages;
    state.counters["messages/s"] = benchmark::Counter(scanned, benchmark::Counter::kIsRate);
    state.counters["reads/1000 messages"] = static_cast<double>(reads) / (scanned / 1000.0);
}
BENCHMARK(BM_IndexScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
