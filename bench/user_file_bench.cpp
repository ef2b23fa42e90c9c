// The user file at 100,000 users, all in one name index (the worst case: one
// first character): findUser for the first, middle and last name against one
// sequential read of the same index file in the lookup's block size (the
// floor a lookup cannot beat: one read of it is timed beside every lookup,
// and "x floor" is the lookups' mean over the reads' mean),
// and loadUser/saveUser by record number.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/shared_file.h"
#include "tests/support/user_fixture.h"
#include "users/user_file.h"

using namespace varn;
using namespace varn::userfix;

namespace {

constexpr int kUsers = 100000;

struct Files {
    TempDir dir;
    std::string base = dir.file("USERS");
    std::vector<std::string> names;
    Files() {
        names.reserve(kUsers);
        for (int i = 0; i < kUsers; ++i) names.push_back(generatedName('A', i));
        writeUserFiles(base, names);
    }
};

Files& files() {
    static Files f;  // built once for every benchmark of the run
    return f;
}

struct Node {
    SystemClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    explicit Node(const std::string& base) {
        s.cfg.userFileBase = base;
        if (!openUserFile(s)) throw std::runtime_error("cannot open the user file");
    }
};

// One sequential read of the whole index in the lookup's block size: the
// floor a lookup cannot beat.
void readIndexOnce(SharedFile& index, std::vector<std::uint8_t>& buf) {
    std::int64_t at = 0;
    long got = 0;
    while ((got = index.read(at, buf)) > 0) at += got;
    benchmark::DoNotOptimize(at);
}

// The floor in microseconds: the best of a few reads, taken in this run.
double floorMicros() {
    auto index = SharedFile::open(userIndexFileName(files().base, 'A'), Access::Read, Sharing::DenyNone, false);
    std::vector<std::uint8_t> buf(kUserIndexEntrySize * kUserIndexEntriesPerRead);
    double best = 1e12;
    for (int i = 0; i < 50; ++i) {
        const auto start = std::chrono::steady_clock::now();
        readIndexOnce(*index, buf);
        best = std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_FindUser(benchmark::State& state) {
    Files& f = files();
    Node node(f.base);
    const std::string& name = f.names[static_cast<std::size_t>(state.range(0))];
    auto index = SharedFile::open(userIndexFileName(f.base, 'A'), Access::Read, Sharing::DenyNone, false);
    std::vector<std::uint8_t> buf(kUserIndexEntrySize * kUserIndexEntriesPerRead);
    double micros = 0, floorTotal = 0;
    for (auto _ : state) {
        const auto read = std::chrono::steady_clock::now();
        readIndexOnce(*index, buf);
        const auto start = std::chrono::steady_clock::now();
        floorTotal += std::chrono::duration<double, std::micro>(start - read).count();
        bool found = findUser(node.s, name);
        micros += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(found);
        if (!found) state.SkipWithError("not found");
    }
    state.SetLabel("record " + std::to_string(state.range(0)));
    state.counters["floor_us"] = floorTotal / static_cast<double>(state.iterations());
    state.counters["x floor"] = micros / floorTotal;
    state.counters["best_floor_us"] = floorMicros();
}
BENCHMARK(BM_FindUser)->Arg(0)->Arg(kUsers / 2)->Arg(kUsers - 1)->Unit(benchmark::kMicrosecond);

void BM_FindUserUnknown(benchmark::State& state) {
    Node node(files().base);
    for (auto _ : state) benchmark::DoNotOptimize(findUser(node.s, "AUSER 999999"));
}
BENCHMARK(BM_FindUserUnknown)->Unit(benchmark::kMicrosecond);

// One sequential read of the whole index, in the same block size.
void BM_IndexSequentialRead(benchmark::State& state) {
    auto index = SharedFile::open(userIndexFileName(files().base, 'A'), Access::Read, Sharing::DenyNone, false);
    std::vector<std::uint8_t> buf(kUserIndexEntrySize * kUserIndexEntriesPerRead);
    for (auto _ : state) readIndexOnce(*index, buf);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kUsers * kUserIndexEntrySize);
}
BENCHMARK(BM_IndexSequentialRead)->Unit(benchmark::kMicrosecond);

void BM_LoadUser(benchmark::State& state) {
    Node node(files().base);
    std::uint32_t n = 12345;
    for (auto _ : state) {
        n = n * 1103515245u + 12345u;
        node.s.call.userRecordNumber = static_cast<std::int32_t>(n % kUsers);
        if (!loadUser(node.s)) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadUser);

void BM_SaveUser(benchmark::State& state) {
    Node node(files().base);
    std::uint32_t n = 777;
    node.s.call.userRecordNumber = 0;
    if (!loadUser(node.s)) {
        state.SkipWithError("load failed");
        return;
    }
    for (auto _ : state) {
        n = n * 1103515245u + 12345u;
        auto number = static_cast<std::int32_t>(n % kUsers);
        node.s.call.userRecordNumber = number;
        node.s.call.callerName = files().names[static_cast<std::size_t>(number)];
        if (!saveUser(node.s)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveUser);

}  // namespace
