// Reading a whole file in blocks for a search, optionally with a helper
// thread of the scan's own that reads and scans every other block while the
// caller's thread works on the one before it.
//
// The search is split in two: `scan` looks at a block's bytes and fills a
// result (the places worth a closer look), and runs on either thread, so it
// may read only the block and what stays constant during the scan; `visit`
// gets the blocks, their results and their bytes in order, on the caller's
// thread only, and may show, prompt or start programs.
//
// Why a helper reads and scans whole blocks itself instead of only filling
// buffers for the caller: on a virtual machine whose processors lie in
// different cache domains of the host, handing a freshly copied block to
// another processor to be searched costs more than the copy (measured up to
// 3.5 times a single thread's read and search), while a processor that
// searches what it copied itself finds it in its own cache; only the few
// bytes `visit` looks at cross over.
//
// Freshness: the helper reads a block only while the caller's thread is at
// the block before it (its own read, its search or its visits), so a block
// is never read more than one block ahead of the one being visited: a block
// read ahead is no staler than a block read before any of its entries is
// shown.
//
// The file is read through a duplicate of the descriptor owned by the scan,
// so the caller may close its own file in a visit (the end of a call). The
// helper holds no lock, runs with every signal blocked, and is stopped and
// joined on every way out of the scan (the end of the file, a visit that
// stops, a read error, an exception).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/shared_file.h"
#include "platform/signals.h"

namespace varn {

enum class BlocksEnd {
    EndOfFile,  // a block shorter than the others (or none) was the last
    Stopped,    // a visit asked to stop
    ReadError,  // a read failed; the blocks before it were visited
};

struct BlockScanOptions {
    std::size_t blockBytes = 0;
    std::int64_t start = 0;  // the offset of the first block
    bool helper = false;     // read and scan every other block on a thread of the scan's own
};

namespace readahead {

// A descriptor of the same open file that closes on exec, or -1.
int duplicate(int fd);
void closeDescriptor(int fd);
// One short pause of a waiting loop.
void pause();
// Pauses a waiting thread spins for before it sleeps: about 130 us on the
// machine of the benchmarks, several blocks' read and search, so a wait for
// the other thread's block does not sleep, and one for a caller at a prompt
// soon does.
constexpr int kSpins = 4096;

// Waits until `value` is not `old` (or `until` says so), spinning a while first.
template <typename Until>
std::uint32_t awaitChange(const std::atomic<std::uint32_t>& value, Until&& until) {
    for (int i = 0;; ++i) {
        const std::uint32_t v = value.load(std::memory_order_acquire);
        if (until(v)) return v;
        if (i < kSpins)
            pause();
        else
            value.wait(v, std::memory_order_acquire);
    }
}

}  // namespace readahead

// Scans the file of `fd` from options.start in blocks of options.blockBytes:
// every block (the last may be shorter; an empty one is not visited) goes
// through scan(block, result) and then, in order, through
// visit(offset, block, result), which returns true to stop. Result is
// default-constructed once per thread and reused for its blocks (scan
// fills it afresh).
template <typename Result, typename Scan, typename Visit>
BlocksEnd scanFileBlocks(int fd, const BlockScanOptions& options, Scan&& scan, Visit&& visit) {
    const std::size_t blockBytes = options.blockBytes;
    if (blockBytes == 0) return BlocksEnd::EndOfFile;
    const auto offsetOf = [&](std::int64_t block) {
        return options.start + block * static_cast<std::int64_t>(blockBytes);
    };
    // Not cleared: only what a read filled is looked at.
    const auto own = std::make_unique_for_overwrite<std::uint8_t[]>(blockBytes);
    Result mine{};
    // The caller's own block: 0 to go on, else how the scan ends.
    enum class Step { Next, End, Stop, Error };
    const auto readOwn = [&](int from, std::int64_t block) {
        const long got = preadFull(from, offsetOf(block), own.get(), blockBytes);
        if (got < 0) return Step::Error;
        if (got == 0) return Step::End;
        const std::span<const std::uint8_t> bytes(own.get(), static_cast<std::size_t>(got));
        scan(bytes, mine);
        if (visit(offsetOf(block), bytes, mine)) return Step::Stop;
        return static_cast<std::size_t>(got) < blockBytes ? Step::End : Step::Next;
    };
    const auto ending = [](Step s) {
        return s == Step::Stop ? BlocksEnd::Stopped : s == Step::Error ? BlocksEnd::ReadError : BlocksEnd::EndOfFile;
    };

    const int reading = options.helper ? readahead::duplicate(fd) : -1;
    if (reading < 0) {
        for (std::int64_t block = 0;; ++block)
            if (const Step s = readOwn(fd, block); s != Step::Next) return ending(s);
    }

    // The helper's one block: claimed from `next` (the first block nobody has
    // taken) only while its slot is free, which the caller's thread makes it
    // only after it has claimed its own next block; so the helper is never
    // more than one block ahead.
    constexpr std::uint32_t kFree = 0, kReading = 1, kReady = 2, kStopped = 3;
    struct Shared {
        std::atomic<std::int64_t> next{0};
        std::atomic<std::uint32_t> state{kFree};
        long got = 0;
        Result result{};
        std::exception_ptr failure;
        std::unique_ptr<std::uint8_t[]> room;
    } shared;
    shared.room = std::make_unique_for_overwrite<std::uint8_t[]>(blockBytes);

    const auto helperBody = [&shared, &scan, &offsetOf, reading, blockBytes] {
        for (;;) {
            std::uint32_t expected = readahead::awaitChange(shared.state, [](std::uint32_t v) { return v != kReady; });
            if (expected != kFree || !shared.state.compare_exchange_strong(expected, kReading)) return;
            std::int64_t block = shared.next.load();
            while (!shared.next.compare_exchange_weak(block, block + 1)) {
            }
            shared.got = preadFull(reading, offsetOf(block), shared.room.get(), blockBytes);
            if (shared.got > 0) {
                try {
                    scan(std::span<const std::uint8_t>(shared.room.get(), static_cast<std::size_t>(shared.got)),
                         shared.result);
                } catch (...) {
                    shared.failure = std::current_exception();
                }
            }
            const long got = shared.got;
            expected = kReading;
            if (!shared.state.compare_exchange_strong(expected, kReady, std::memory_order_acq_rel)) return;
            shared.state.notify_one();
            if (got < static_cast<long>(blockBytes)) return;  // the end for the helper too
        }
    };
    struct Helper {
        Shared& shared;
        int reading;
        std::thread thread;
        ~Helper() {
            shared.state.store(kStopped);
            shared.state.notify_all();
            if (thread.joinable()) thread.join();
            readahead::closeDescriptor(reading);
        }
    } helper{shared, reading, {}};
    const auto claim = [&](std::int64_t block) {
        std::int64_t expected = block;
        return shared.next.compare_exchange_strong(expected, block + 1);
    };
    bool mineNext = claim(0);  // before the helper starts: the first block is the caller's
    try {
        helper.thread = startQuietThread(helperBody);
    } catch (const std::system_error&) {
        // No thread to be had: the caller's thread reads every block.
        for (std::int64_t block = 0;; ++block)
            if (const Step s = readOwn(reading, block); s != Step::Next) return ending(s);
    }
    for (std::int64_t block = 0;;) {
        if (mineNext) {
            if (const Step s = readOwn(reading, block); s != Step::Next) return ending(s);
            mineNext = claim(++block);
            continue;
        }
        readahead::awaitChange(shared.state, [](std::uint32_t v) { return v == kReady; });
        if (shared.failure) std::rethrow_exception(shared.failure);
        const long got = shared.got;
        if (got < 0) return BlocksEnd::ReadError;
        if (got == 0) return BlocksEnd::EndOfFile;
        const std::span<const std::uint8_t> bytes(shared.room.get(), static_cast<std::size_t>(got));
        if (visit(offsetOf(block), bytes, shared.result)) return BlocksEnd::Stopped;
        if (static_cast<std::size_t>(got) < blockBytes) return BlocksEnd::EndOfFile;
        mineNext = claim(++block);  // always the caller's: the helper's slot is still full
        shared.state.store(kFree, std::memory_order_release);
        shared.state.notify_one();
    }
}

}  // namespace varn
