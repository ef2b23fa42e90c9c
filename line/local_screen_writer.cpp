/*
 * Queues local screen text in a ring buffer and interprets it on a background thread, so that a
 * caller mostly pays for a copy. Two running byte counts carry the state: the writing side
 * advances handed_, and whoever holds interpreting_ advances applied_. Text is normally applied by
 * the thread, but catchUp() does the same work on the calling thread when the ring is full, on
 * settling and at the end. Writes must come from one thread at a time, since handed_ is advanced
 * without a lock.
 */
#include "line/local_screen_writer.h"

#include "platform/signals.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace varn {

namespace {

// About 20-50 us of spinning, depending on the processor.
constexpr int kSpinsBeforeSleep = 1000;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

LocalScreenWriter::LocalScreenWriter(LocalScreen& screen, LocalAnsiState& ansi)
    : screen_(screen), localAnsi_(ansi), cells_(screen.attachWrites(this)), ansi_(ansi.attachWrites(this)) {}

LocalScreenWriter::~LocalScreenWriter() {
    catchUp();
    if (thread_.joinable()) {
        // Set before the count is bumped, so a thread that reads the new count also sees the stop
        // and does not go back to sleep.
        stopping_.store(true, std::memory_order_seq_cst);
        wakeups_.fetch_add(1, std::memory_order_seq_cst);
        wakeups_.notify_one();
        thread_.join();
    }
    screen_.attachWrites(nullptr);
    localAnsi_.attachWrites(nullptr);
}

void LocalScreenWriter::write(std::string_view text) {
    put(text);
    wakeIfDue();
}

void LocalScreenWriter::writeInPieces(std::string_view text, std::string_view ending) {
    const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
    const std::size_t n = text.size() + ending.size();
    const std::size_t at = static_cast<std::size_t>(handed & (kCapacity - 1));
    // The short path needs a ring already allocated, no wrap, and room by the last known applied
    // count. That count may be stale, but it only understates the room. Both pieces are then
    // published by one store.
    if (ring_ && n <= kCapacity - at && n <= kCapacity - static_cast<std::size_t>(handed - appliedSeen_)) {
        char* to = ring_.get() + at;
        std::memcpy(to, text.data(), text.size());
        to += text.size();
        for (char c : ending) *to++ = c;  // a few bytes: no call for them
        handed_.store(handed + n, std::memory_order_release);
    } else {
        put(text);
        put(ending);
    }
    wakeIfDue();
}

void LocalScreenWriter::put(std::string_view text) {
    while (!text.empty()) {
        const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
        std::size_t room = kCapacity - static_cast<std::size_t>(handed - appliedSeen_);
        if (room < text.size()) {
            // Only now is the writer's count read (its cache line is its own).
            appliedSeen_ = applied_.load(std::memory_order_acquire);
            room = kCapacity - static_cast<std::size_t>(handed - appliedSeen_);
        }
        if (room == 0) {
            // The ring is full even by the fresh count, so this thread interprets the backlog
            // itself instead of waiting to be served.
            catchUp();
            continue;
        }
        if (!ring_) ring_ = std::make_unique_for_overwrite<char[]>(kCapacity);
        const std::size_t n = std::min(room, text.size());
        const std::size_t at = static_cast<std::size_t>(handed & (kCapacity - 1));
        // The masked position wraps. With a capacity of 8, for example, 14 bytes handed and 5 to
        // copy, at is 6: 2 bytes go to the end and 3 to the front.
        const std::size_t first = std::min(n, kCapacity - at);
        std::memcpy(ring_.get() + at, text.data(), first);
        if (first < n) std::memcpy(ring_.get(), text.data() + first, n - first);
        handed_.store(handed + n, std::memory_order_release);
        text.remove_prefix(n);
    }
}

void LocalScreenWriter::start() {
    try {
        thread_ = startQuietThread([this] { run(); });
    } catch (const std::system_error&) {
        // Without a thread the text stays in the ring until catchUp() applies it.
        noThread_ = true;
    }
}

void LocalScreenWriter::wake() {
    handedAtWake_ = handed_.load(std::memory_order_relaxed);
    if (noThread_) return;
    if (!thread_.joinable()) start();
    wakeups_.fetch_add(1, std::memory_order_seq_cst);
    // The thread sets asleep_ before its last check for work. If this reads false, the thread's
    // wait comes later, finds the count changed from seen, and returns at once, so no wake-up is
    // lost.
    if (asleep_.load(std::memory_order_seq_cst)) wakeups_.notify_one();
}

void LocalScreenWriter::run() {
    for (;;) {
        const std::uint32_t seen = wakeups_.load(std::memory_order_seq_cst);
        if (stopping_.load(std::memory_order_seq_cst)) return;
        // Raised before looking for work and lowered after the lock is released, so interpreting
        // never goes on here while busy_ reads false.
        busy_.store(true, std::memory_order_seq_cst);
        if (pending()) {
            {
                std::lock_guard<std::mutex> lock(interpreting_);
                applyHanded();
            }
            busy_.store(false, std::memory_order_seq_cst);
            continue;
        }
        busy_.store(false, std::memory_order_seq_cst);
        // While a text goes out the next line comes within a fraction of a
        // microsecond: a short spin before sleeping spares the node a system
        // call to wake this thread for every few kilobytes.
        for (int i = 0; i < kSpinsBeforeSleep && !pending() && !stopping_.load(std::memory_order_relaxed); ++i)
            pause();
        if (pending()) continue;
        asleep_.store(true, std::memory_order_seq_cst);
        if (!pending() && !stopping_.load(std::memory_order_seq_cst)) wakeups_.wait(seen, std::memory_order_seq_cst);
        asleep_.store(false, std::memory_order_seq_cst);
    }
}

void LocalScreenWriter::applyHanded() {
    for (;;) {
        const std::uint64_t handed = handed_.load(std::memory_order_acquire);
        const std::uint64_t applied = applied_.load(std::memory_order_relaxed);
        if (applied == handed) return;
        const std::size_t at = static_cast<std::size_t>(applied & (kCapacity - 1));
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(handed - applied, kCapacity - at));
        interpretAnsi(cells_, ansi_, std::string_view(ring_.get() + at, n));
        // Published only after interpreting, because the writing side may overwrite these bytes as
        // soon as it sees the new count.
        applied_.store(applied + n, std::memory_order_release);
    }
}

void LocalScreenWriter::catchUp() {
    if (!pending()) return;
    std::lock_guard<std::mutex> lock(interpreting_);
    applyHanded();
}

void LocalScreenWriter::settle() {
    catchUp();
    // Nothing is pending now and nothing will be until the next write, so
    // once the thread is not busy it stays so.
    while (busy_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

}  // namespace varn
