// The display state of one call: the caller's terminal mode, the keys typed
// ahead while output ran, the page counter of the More prompt and the flags
// of the current display. The hooks let features that sit above the output
// layer (node signals, macros, status lines, the file dialogues) plug in;
// each does nothing until its feature sets it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>


namespace varn {

class Terminal;

// What the caller's terminal shows, as the caller answered the terminal-type
// question.
enum class TerminalMode {
    NonAnsi,    // plain text: no cursor moves, no colours
    BwAnsi,     // cursor moves, no colours
    ColorAnsi,  // cursor moves and colours
};

// Keys typed while output was running, consumed from the front by the input
// routines. It holds what the 2048-byte NUL-terminated buffer held: at most
// 2047 keys, never a NUL. Keys beyond that are discarded.
class TypeAhead {
public:
    static constexpr std::size_t kCapacity = 2047;

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // False when the key was dropped (buffer full, or NUL).
    bool push(std::uint8_t key) {
        if (key == 0 || size_ == kCapacity) return false;
        keys_[(head_ + size_) % kCapacity] = key;
        ++size_;
        return true;
    }
    void push(std::string_view keys) {
        for (char c : keys) push(static_cast<std::uint8_t>(c));
    }
    // The front key; 0 when empty.
    std::uint8_t front() const { return size_ ? keys_[head_] : 0; }
    std::uint8_t pop() {
        if (size_ == 0) return 0;
        std::uint8_t k = keys_[head_];
        head_ = (head_ + 1) % kCapacity;
        --size_;
        return k;
    }
    bool contains(std::uint8_t key) const { return find(key) != kCapacity; }
    // Removes every key up to and including the first `key`; false (and
    // nothing removed) when the buffer does not hold it.
    bool removeThrough(std::uint8_t key) {
        std::size_t i = find(key);
        if (i == kCapacity) return false;
        head_ = (head_ + i + 1) % kCapacity;
        size_ -= i + 1;
        return true;
    }
    void clear() { head_ = size_ = 0; }
    // The keys front to back.
    std::string text() const {
        std::string t;
        for (std::size_t i = 0; i < size_; ++i) t += static_cast<char>(keys_[(head_ + i) % kCapacity]);
        return t;
    }

private:
    std::size_t find(std::uint8_t key) const {
        for (std::size_t i = 0; i < size_; ++i)
            if (keys_[(head_ + i) % kCapacity] == key) return i;
        return kCapacity;
    }
    std::array<std::uint8_t, kCapacity> keys_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// What the output layer calls in the features built on top of it. (The save
// of the caller's record at a lost carrier goes through the call guards.) A
// hook is empty until its feature fills it; an empty one is skipped, and the
// More prompt offers no option whose hook is empty.
struct DisplayHooks {
    // Re-reads this node's record and acts on requests from other nodes;
    // may print a page notice or end the call.
    std::function<void(Terminal&)> checkNodeSignals;
    // Expands the macros of a line the SysOp wrote (only called for text
    // that holds a '$'); returns the text to show. Empty: shown as it is.
    std::function<std::string(Terminal&, std::string_view)> expandMacros;
    // Redraws the two status lines of the local screen (the console's own
    // routine, set when the call is made; tests may watch it instead).
    std::function<void(Terminal&)> updateStatusLine;
    // The More prompt's (F)lag Files: whether the caller may, and the
    // dialogue; offered only with both set.
    std::function<bool(Terminal&)> mayFlagFiles;
    std::function<void(Terminal&)> flagFiles;
    // The More prompt's (V)iew File: whether the caller may, and the
    // archive/text view of a file the caller names; offered only with both set.
    std::function<bool(Terminal&)> mayViewFile;
    std::function<void(Terminal&)> viewFile;
};

struct DisplayState {
    TerminalMode terminalMode = TerminalMode::NonAnsi;
    TypeAhead typeAhead;
    // 0 = continuous, otherwise 15-255; 24 until the caller's record is loaded.
    std::uint8_t pageLength = 24;
    // Lines shown since the last More prompt (counted by listing code).
    std::uint16_t linesSinceMore = 0;
    bool nonStop = false;           // More prompts off for this display
    bool forceMore = false;         // one-shot: the next More check prompts
    bool breakAllowed = true;       // (N)o offered, Ctrl-X aborts
    bool redisplayOffered = false;  // the More prompt offers (R)edisplay
    bool redisplayRequested = false;
    bool ctrlSPaused = false;       // ends with the next Ctrl-Q read by getKey
    bool fileViewInProgress = false;  // (V)iew File is not offered inside a view
    std::uint8_t lastKey = 0;       // the last key any input routine obtained
    std::int64_t lastNodeCheck = 0;      // run-clock seconds
    std::int64_t lastStatusRefresh = 0;  // run-clock seconds
    std::int64_t lineRunSeconds = 0;     // run-clock seconds before the line being printed
    // The one reading of the cheap run clock for the line being printed
    // (milliseconds), shared by the checks after it: the SysOp's keys after
    // the line and, once, the abort-key check that follows the line.
    std::int64_t lineTickMs = 0;
    bool lineTickUnused = false;  // the abort-key check has not taken it yet
    bool carrierCheckSuppressed = false;  // printLine leaves carrier alone
    bool noExpandNextLine = false;        // one-shot: the next printLine shows text as it is
    // The text printLine has shown since the last new line (a prompt that
    // waits for a key), and the last colour sent: what redraws that line.
    std::string openLine;
    std::string_view colour;
    // Display-file variant suppressions; they live for one display.
    bool noSecurityVariants = false;
    bool noGraphicsVariants = false;

    DisplayHooks hooks;
};

}  // namespace varn
