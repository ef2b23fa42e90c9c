// The file base's searches over 100,000 records: the text search (Z) over
// the names and descriptions of the whole data file, a term that stands in
// 1% of the records, and the name search (L) through an index file of
// 100,000 entries; each against reading the same file once in the blocks the
// search reads it in, into a buffer kept between reads (the floor no search
// can beat). The floor is the mean of kFloorReads such reads made just
// before the searches, and "x floor" the searches' mean over it (the same
// statistic for both). The text search reads and searches every other block
// of the data file on a helper thread of its own (platform/read_ahead.h); the
// floor stays one thread's read, so "x floor" says what the search costs
// against the bytes read once, whatever it does to go faster.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/search_expression.h"
#include "core/session.h"
#include "files/file_index.h"
#include "files/file_listing.h"
#include "files/file_record.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/shared_file.h"

using namespace varn;
namespace fs = std::filesystem;
using Timer = std::chrono::steady_clock;

namespace {

constexpr int kRecords = 100000;
constexpr int kEvery = 100;  // one record in a hundred holds the term
constexpr std::size_t kFloorBlock = 1 << 20;  // BM_FileReadOnce
constexpr int kFloorReads = 20;
// The blocks the searches read: the text search 944 records of the data
// file, the name search 32 blocks of the index.
constexpr std::size_t kDataBlock = static_cast<std::size_t>(kFileRecordsPerBlock) / 4 * kFileRecordSize;
constexpr std::size_t kIndexBlock = static_cast<std::size_t>(kIndexEntriesPerRead) * kFileIndexEntrySize;

struct BenchDir {
    std::string path;
    BenchDir() {
        char tmpl[] = "/tmp/varn-filebench-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary directory");
        path = tmpl;
    }
    ~BenchDir() { fs::remove_all(path); }
};

// The file base, built once: every name begins with F (one index file of
// 100,000 entries), descriptions of three lines in four directories; every
// hundredth record's second line holds the term in mixed case.
struct Built {
    BenchDir dir;
    std::string base = dir.path + "/FILES";
    Built() {
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> index;
        data.reserve(static_cast<std::size_t>(kRecords) * kFileRecordSize);
        index.reserve(static_cast<std::size_t>(kRecords) * kFileIndexEntrySize);
        static const char* const kDirs[] = {"GEN", "UTIL", "GAME", "TEXT"};
        for (int i = 0; i < kRecords; ++i) {
            FileRecord r;
            r.fileName = "F" + std::to_string(i) + ".ZIP";
            r.fileSize = 1000 + static_cast<std::uint32_t>(i);
            r.uploadedBy = "BENCH UPLOADER";
            r.location = "C:\\FILES\\" + r.fileName;
            r.uploadDate = "12/01/26";
            r.directoryId = kDirs[i % 4];
            const std::string second = i % kEvery == kEvery / 2 ? "a Modem-Cable tester and its manual"
                                                                 : "with the manual and a sample setup";
            const std::string lines[] = {"Archive number " + std::to_string(i) + " of the benchmark", second,
                                         "uploaded for the file base benchmark"};
            for (std::size_t k = 0; k < 3; ++k) r.description.replace(k * 45, lines[k].size(), lines[k]);
            const FileRecordBytes b = encodeFileRecord(r);
            data.insert(data.end(), b.begin(), b.end());
            const FileIndexEntryBytes e = encodeFileIndexEntry(indexEntryOf(r, i));
            index.insert(index.end(), e.begin(), e.end());
        }
        write(base + ".DAT", data);
        write(base + ".F", index);
    }
    static void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        auto f = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, true);
        if (!f || !f->write(0, bytes)) throw std::runtime_error("cannot build the file base");
    }
};

Built& built() {
    static Built b;
    return b;
}

struct Node {
    SystemClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    Node() {
        s.call.localLogon = true;
        s.guards.suspendTimeChecks = true;
        s.cfg.fileBaseName = built().base;
        s.fileBase = SharedFile::open(built().base + ".DAT", Access::ReadWrite, Sharing::DenyNone, false);
        ConferenceRecord& c = s.conference.currentConference;
        c.fileAreaCount = 4;
        c.fileAreas[0] = {"GEN", 0};
        c.fileAreas[1] = {"UTIL", 0};
        c.fileAreas[2] = {"GAME", 0};
        c.fileAreas[3] = {"TEXT", 0};
        s.files.selected.fill(true);
        s.user.record.securityLevel = 10;
    }
};

// One read of the whole file in blocks of block.size() bytes.
std::size_t readWith(SharedFile& file, std::span<std::uint8_t> block) {
    std::size_t total = 0;
    for (std::int64_t at = 0;; at += static_cast<std::int64_t>(block.size())) {
        const long n = file.read(at, block);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        benchmark::DoNotOptimize(block.data());
        if (static_cast<std::size_t>(n) < block.size()) break;
    }
    return total;
}

std::unique_ptr<SharedFile> openForReading(const std::string& path) {
    auto file = SharedFile::open(path, Access::Read, Sharing::DenyNone, false);
    if (!file) throw std::runtime_error("cannot open " + path);
    return file;
}

std::size_t readOnce(const std::string& path) {
    std::vector<std::uint8_t> block(kFloorBlock);
    return readWith(*openForReading(path), block);
}

template <typename Search>
void measure(benchmark::State& state, const std::string& floorFile, std::size_t floorBlock, int expected,
             Search&& search) {
    Node node;
    if (!node.s.fileBase) {
        state.SkipWithError("cannot open the file base");
        return;
    }
    const auto floorFileOpen = openForReading(floorFile);
    std::vector<std::uint8_t> block(floorBlock);
    readWith(*floorFileOpen, block);  // the pages in the page cache, the buffer's pages in memory
    const auto read = Timer::now();
    for (int i = 0; i < kFloorReads; ++i) readWith(*floorFileOpen, block);
    const double floor = std::chrono::duration<double>(Timer::now() - read).count() / kFloorReads;
    double seconds = 0;
    for (auto _ : state) {
        int found = 0;
        const auto start = Timer::now();
        search(node.s, [&](FileContext&) {
            ++found;
            return false;
        });
        seconds += std::chrono::duration<double>(Timer::now() - start).count();
        if (found != expected) {
            state.SkipWithError("wrong number of files found");
            return;
        }
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecords) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["floor_ms"] = floor * 1000;
    state.counters["x floor"] = seconds / static_cast<double>(state.iterations()) / floor;
}

void BM_FileReadOnce(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) bytes = readOnce(built().base + ".DAT");
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_FileReadOnce)->Unit(benchmark::kMillisecond);

// Beside the text search, in the same run: the least a search that one
// thread makes can cost, the same blocks read and the term found in each
// (case folded), nothing judged or shown; the mean of kFloorReads passes,
// over the same floor.
double leastOneThreadSearch(const std::string& term) {
    const auto file = openForReading(built().base + ".DAT");
    std::vector<std::uint8_t> block(kDataBlock);
    std::size_t hits = 0;
    const auto pass = [&] {
        for (std::int64_t at = 0;; at += static_cast<std::int64_t>(block.size())) {
            const long n = file->read(at, block);
            if (n <= 0) break;
            const std::string_view text(reinterpret_cast<const char*>(block.data()), static_cast<std::size_t>(n));
            for (std::size_t from = 0;;) {
                const std::size_t hit = findFolded(text.substr(from), term);
                if (hit == std::string_view::npos) break;
                ++hits;
                from += hit + term.size();
            }
            if (static_cast<std::size_t>(n) < block.size()) break;
        }
    };
    pass();
    const auto start = Timer::now();
    for (int i = 0; i < kFloorReads; ++i) pass();
    benchmark::DoNotOptimize(hits);
    return std::chrono::duration<double>(Timer::now() - start).count() / kFloorReads;
}

void BM_FileTextSearch(benchmark::State& state, const char* text) {
    const SearchExpression expression(text);
    // The term the search looks for over the blocks: the first of the first
    // group the expression cannot be true without.
    std::string requiredTerm;
    if (!expression.groups().empty() && expression.groups().front().required)
        requiredTerm = expression.term(expression.groups().front().terms.front());
    for (char& c : requiredTerm) c = asciiUpper(c);
    measure(state, built().base + ".DAT", kDataBlock, kRecords / kEvery, [&](Session& s, auto&& show) {
        scanTextSearch(s, expression, false, show);
    });
    const double least = leastOneThreadSearch(requiredTerm);
    state.counters["least_one_thread_ms"] = least * 1000;
    state.counters["least_one_thread_x"] = least / (state.counters["floor_ms"] / 1000);
}
BENCHMARK_CAPTURE(BM_FileTextSearch, one_term, "MODEM-CABLE")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FileTextSearch, and_or, "(MODEM|PRINTER)&CABLE")->Unit(benchmark::kMillisecond);

// F1234*.* finds F1234.ZIP and F12340-F12349.ZIP: 11 files.
void BM_FileNameSearch(benchmark::State& state) {
    measure(state, built().base + ".F", kIndexBlock, 11, [&](Session& s, auto&& show) {
        scanNameSearch(s, completePattern("F1234"), false, show);
    });
}
BENCHMARK(BM_FileNameSearch)->Unit(benchmark::kMillisecond);

}  // namespace
