// The message base at 100,000 messages, used as the tools use it (the base
// object with the plain retry, no call): storing them one after another as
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

#include "messages/message_base.h"
#include "messages/message_base_fixture.h"
#include "messages/message_text.h"
#include "platform/clock.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

// Both the number of fixture messages made and the multiplier in the reported rates, so the rates
// are true only while one iteration handles this many messages. The two reading benchmarks share
// one base that is built on first use; the storing benchmark fills a fresh one in each iteration.
constexpr int kMessages = 100000;
// The scans read the index 238 records at a time.
constexpr int kScanBlock = 238;

struct BenchDir {
    std::string path;
    BenchDir() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char tmpl[] = "/tmp/varn-msgbench-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary directory");
        path = tmpl;
    }
    ~BenchDir() { fs::remove_all(path); }
};

// The base opened as a tool opens it: the plain retry, no call.
std::unique_ptr<MessageBase> openBase(SystemClock& clock, const std::string& path) {
    OpenedMessageBase opened = MessageBase::open(path, std::make_unique<PlainRetry>(clock));
    return std::move(opened.base);
}

std::vector<FixtureMessage> sampleMessages() {
    std::vector<FixtureMessage> all;
    all.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) all.push_back(sampleMessage("BENCH", i));
    return all;
}

// One base of kMessages, built once for the reading benchmarks.
struct Built {
    // Must stay declared before base, whose initializer reads dir.path. If the constructor throws,
    // this member is still destroyed and takes its directory with it.
    BenchDir dir;
    std::string base = dir.path + "/MAIN";
    Built() {
        SystemClock clock;
        if (!writeMessageBase(base, sampleMessages(), clock)) throw std::runtime_error("cannot build the base");
    }
};

// The base is made at the first call and its directory removed at program exit. Callers make that
// call before their timed loop, which keeps the building out of the figures.
Built& built() {
    static Built b;
    return b;
}

void BM_StoreMessages(benchmark::State& state) {
    const std::vector<FixtureMessage> messages = sampleMessages();
    SystemClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<BenchDir>();
        std::unique_ptr<MessageBase> base = openBase(clock, dir->path + "/MAIN");
        if (!base) {
            state.SkipWithError("cannot open the base");
            break;
        }
        state.ResumeTiming();
        for (const FixtureMessage& m : messages) {
            // Joining the lines is inside the timed part, so the store rate includes it.
            const JoinedText text = joinTextLines(m.lines);
            if (!base->append(m.header, text.bytes, AppendMode::NewNumber).stored()) {
                state.SkipWithError("store failed");
                break;
            }
        }
        state.PauseTiming();
        // The base is released before its directory is removed, and both while the clock is
        // stopped.
        base.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}
// One iteration already stores the full 100,000 messages, so the library is kept from choosing a
// count of its own.
BENCHMARK(BM_StoreMessages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAllInOrder(benchmark::State& state) {
    SystemClock clock;
    std::unique_ptr<MessageBase> base = openBase(clock, built().base);
    if (!base) {
        // SkipWithError only marks the run as failed; without the return the loop would go on to
        // use a null base.
        state.SkipWithError("cannot open the base");
        return;
    }
    std::size_t lines = 0;
    for (auto _ : state) {
        base->waitUntilReadable();
        const MessageFileHeader h = base->fileHeader();
        for (std::int32_t n = h.lowMessageNumber; n <= h.highMessageNumber; ++n) {
            const LoadedMessage m = base->loadMessage(n);
            if (m.lookup != MessageLookup::Loaded) {
                state.SkipWithError("message missing");
                return;
            }
            // Needs the message loaded first: the index record says where its header is, the
            // header how many blocks of text belong to it.
            const MessageText text = base->readMessageText(m.index.headerRecord, m.header.textBlocks);
            lines += splitTextLines(text.bytes).size();
        }
    }
    benchmark::DoNotOptimize(lines);
    state.counters["messages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kMessages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAllInOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexScan(benchmark::State& state) {
    SystemClock clock;
    std::unique_ptr<MessageBase> base = openBase(clock, built().base);
    if (!base) {
        state.SkipWithError("cannot open the base");
        return;
    }
    std::uint64_t reads = 0;
    std::size_t matches = 0;
    for (auto _ : state) {
        base->waitUntilReadable();
        // Taken after the wait, so only reads from the header onward are counted.
        const std::uint64_t before = base->readCalls();
        const MessageFileHeader h = base->fileHeader();
        // Over a range of 100,000 numbers this makes 421 steps: 420 of 238 cover 99,960 and the
        // last has 40 left.
        for (std::int32_t n = h.lowMessageNumber; n <= h.highMessageNumber; n += kScanBlock) {
            const std::vector<IndexRecord> block = base->readIndexRecords(n, kScanBlock);
            if (block.empty()) break;
            for (const IndexRecord& r : block) matches += r.to == "ALL";
        }
        reads += base->readCalls() - before;
    }
    benchmark::DoNotOptimize(matches);
    const double scanned = static_cast<double>(state.iterations()) * kMessages;
    state.counters["messages/s"] = benchmark::Counter(scanned, benchmark::Counter::kIsRate);
    // Reads for each thousand messages over all iterations: 421 reads in one pass of 100,000 would
    // give 4.21.
    state.counters["reads/1000 messages"] = static_cast<double>(reads) / (scanned / 1000.0);
}
BENCHMARK(BM_IndexScan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
