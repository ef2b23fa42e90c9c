// The SysOp's screen off the caller's path. The node's thread hands the text
// for the local screen to the writer (a copy into a ring of bytes, nothing
// more) and goes on with the caller; the writer's own thread interprets it
// into the cells. Every reader of the screen catches up first (see
// LocalScreen): with the writer's thread at work it waits for it, otherwise
// it interprets what is left itself. So the cells are exact for whoever reads
// them, and a program that shows a long text sends it to the caller at the
// speed of the line, not of the interpreter.
//
// The thread is started by the first text of some size (small texts, a
// prompt, an echoed key, are interpreted by the next reader in one go) and
// sleeps while there is nothing to do. It blocks every signal, allocates
// nothing and takes no lock but the one that keeps it and a reader from
// interpreting at once. A full ring makes the node catch up (bounded memory).
// The thread ends with the writer; settle() leaves it idle and holding no
// lock, before the node starts a program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "line/ansi_interpreter.h"
#include "platform/local_screen.h"

namespace varn {

// The interpreter's state of the local screen as readers see it (the
// sequence in progress, the saved cursor, whether the status lines are
// drawn): like the screen, caught up before every access.
class LocalAnsiState {
public:
    LocalAnsiState() = default;
    LocalAnsiState(const LocalAnsiState&) = delete;
    LocalAnsiState& operator=(const LocalAnsiState&) = delete;
    LocalAnsiState& operator=(const AnsiState& value) {
        state() = value;
        return *this;
    }
    operator AnsiState&() { return state(); }

    template <typename T, T AnsiState::*Member>
    using Field = SyncedField<LocalAnsiState, AnsiState, T, Member>;
    Field<int, &AnsiState::savedRow> savedRow{this};
    Field<int, &AnsiState::savedCol> savedCol{this};
    Field<bool, &AnsiState::statusLineDrawing> statusLineDrawing{this};
    Field<AnsiState::Pending, &AnsiState::pending> pending{this};
    Field<int, &AnsiState::parameterCount> parameterCount{this};

    AnsiState& state() {
        if (writes_ && writes_->inFlight()) writes_->catchUp();
        return state_;
    }
    AnsiState& attachWrites(ScreenWrites* writes) {
        writes_ = writes;
        return state_;
    }

private:
    // Written by the writer's thread; what is around it is read on every
    // access (padding, not alignas: this lives in the contexts' virtual bases).
    char before_[ScreenWrites::kCacheLine]{};
    AnsiState state_;
    char after_[ScreenWrites::kCacheLine]{};
    ScreenWrites* writes_ = nullptr;
};

class LocalScreenWriter final : public ScreenWrites {
public:
    static constexpr std::size_t kCapacity = std::size_t{2} << 20;  // a power of two
    // Text handed over since the last wake before the thread is woken.
    static constexpr std::size_t kWakeBytes = 8 * 1024;

    // Interprets into `screen` with the interpreter state `ansi` (no hooks:
    // text that needs them is interpreted by the node itself).
    LocalScreenWriter(LocalScreen& screen, LocalAnsiState& ansi);
    ~LocalScreenWriter();
    LocalScreenWriter(const LocalScreenWriter&) = delete;
    LocalScreenWriter& operator=(const LocalScreenWriter&) = delete;

    // Hands text over (on the node's thread only).
    void write(std::string_view text);
    // A text and then its ending (a printed line and its new lines): both
    // at once where the ring has room for them before its end.
    void write(std::string_view text, std::string_view ending) {
        const std::uint64_t handed = handed_.load(std::memory_order_relaxed);
        const std::size_t n = text.size() + ending.size();
        const std::size_t at = static_cast<std::size_t>(handed & (kCapacity - 1));
        if (ring_ && ending.size() == 2 && n <= kCapacity - at &&
            n <= kCapacity - static_cast<std::size_t>(handed - appliedSeen_)) {
            char* to = ring_.get() + at;
            std::memcpy(to, text.data(), text.size());
            std::memcpy(to + text.size(), ending.data(), 2);  // one CR LF: no call for it
            handed_.store(handed + n, std::memory_order_release);
            wakeIfDue();
            return;
        }
        writeInPieces(text, ending);
    }
    // Every byte handed over is in the cells.
    void catchUp() override;
    // Caught up, and the thread neither interprets nor holds a lock until
    // the next write.
    void settle();
    // Bytes handed over and not yet in the cells.
    std::uint64_t behind() const {
        return handed_.load(std::memory_order_relaxed) - applied_.load(std::memory_order_acquire);
    }

private:
    void put(std::string_view text);  // into the ring, without the wake
    void writeInPieces(std::string_view text, std::string_view ending);
    void wakeIfDue() {
        if (handed_.load(std::memory_order_relaxed) - handedAtWake_ >= kWakeBytes) wake();
    }
    void start();
    void wake();
    void run();
    bool pending() const {
        return handed_.load(std::memory_order_acquire) != applied_.load(std::memory_order_acquire);
    }
    void applyHanded();  // with interpreting_ held

    LocalScreen& screen_;
    LocalAnsiState& localAnsi_;
    ScreenCells& cells_;
    AnsiState& ansi_;
    std::unique_ptr<char[]> ring_;
    std::uint64_t handedAtWake_ = 0;
    std::uint64_t appliedSeen_ = 0;  // applied_ as last read by the node: room at least this much
    bool noThread_ = false;  // the thread could not be started: readers do it all
    std::thread thread_;
    std::atomic<std::uint32_t> wakeups_{0};
    std::atomic<bool> stopping_{false};
    // Taken and written by the writer's thread, apart from the rest and from
    // what follows the writer.
    char before_[kCacheLine]{};
    std::mutex interpreting_;
    std::atomic<bool> asleep_{true};
    std::atomic<bool> busy_{false};
    char after_[kCacheLine]{};
};

}  // namespace varn
