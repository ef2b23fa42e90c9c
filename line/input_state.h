// The input state of one call: the answer of the last prompt and its words,
// the answers stacked after a '~', whether a prompt runs, the keyboard idle
// deadline, and the line array the word-wrapping line reader and the editors
// share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varn {

// The editors' line array: fixed slots of 80 characters and a NUL, indexed by
// line number. Line numbers run up to 150 (the message editor's last line);
// slot 0 and slot 151 are spare lines (the line chat reads into one, and the
// word carried over from line 150 has a slot to land in). No slot ever holds
// more than 80 characters.
class EditorLines {
public:
    static constexpr int kLineLength = 80;
    static constexpr int kSlots = 152;

    static bool valid(int line) { return line >= 0 && line < kSlots; }

    // The text of a line; empty for a line number outside the array.
    std::string_view text(int line) const {
        if (!valid(line)) return {};
        const Slot& slot = slots_[static_cast<std::size_t>(line)];
        return std::string_view(slot.data(), lengths_[static_cast<std::size_t>(line)]);
    }
    std::size_t length(int line) const { return valid(line) ? lengths_[static_cast<std::size_t>(line)] : 0; }
    // Replaces a line; text past 80 characters is cut. Ignored outside the array.
    void set(int line, std::string_view value) {
        if (!valid(line)) return;
        const std::size_t n = value.size() < kLineLength ? value.size() : kLineLength;
        Slot& slot = slots_[static_cast<std::size_t>(line)];
        value.copy(slot.data(), n);
        slot[n] = '\0';
        lengths_[static_cast<std::size_t>(line)] = static_cast<std::uint8_t>(n);
    }
    // Appends one character; false (nothing changed) when the line is full.
    bool append(int line, char c) {
        if (!valid(line) || lengths_[static_cast<std::size_t>(line)] >= kLineLength) return false;
        Slot& slot = slots_[static_cast<std::size_t>(line)];
        std::uint8_t& n = lengths_[static_cast<std::size_t>(line)];
        slot[n] = c;
        slot[++n] = '\0';
        return true;
    }
    // Removes the last character; false when the line was empty.
    bool removeLast(int line) {
        if (!valid(line) || lengths_[static_cast<std::size_t>(line)] == 0) return false;
        std::uint8_t& n = lengths_[static_cast<std::size_t>(line)];
        slots_[static_cast<std::size_t>(line)][--n] = '\0';
        return true;
    }
    void clear(int line) { set(line, {}); }
    void clearAll() {
        for (int i = 0; i < kSlots; ++i) clear(i);
    }

private:
    using Slot = std::array<char, kLineLength + 1>;
    std::array<Slot, kSlots> slots_{};
    std::array<std::uint8_t, kSlots> lengths_{};
};

struct InputState {
    // The 256-byte answer buffer: at most 255 characters, never more than the
    // maximum length the prompt gave.
    static constexpr std::size_t kAnswerCapacity = 255;
    static constexpr int kMaxWords = 15;
    static constexpr std::size_t kWordLength = 60;
    // The 1024-byte stacked-answer buffer.
    static constexpr std::size_t kStackedCapacity = 1023;

    std::string inputAnswer;
    std::array<std::string, kMaxWords> answerWords;  // each at most 60 characters
    int answerWordCount = 0;  // 0 = empty answer
    bool answerIsYes = false;
    bool answerIsNo = false;
    // What the caller typed after a '~': it answers the following prompts.
    std::string stackedAnswers;

    // Run-clock milliseconds at which the keyboard idle limit expires.
    std::int64_t idleDeadline = 0;
    bool idleWarned = false;    // the 30-second bell has rung for this wait
    bool defaultShown = false;  // a default is on screen and not yet erased

    // How a prompt is typed is given with the prompt (line/input.h); this
    // much of it is seen while the prompt runs.
    bool inPrompt = false;  // a prompt is being answered (SysOp chat reads it)
    // Set only while the node check runs inside an input routine's wait:
    // draws that routine's prompt and what has been typed so far again, on
    // the line the cursor is on (after a notice printed into the wait).
    std::function<void()> redrawInput;

    // The line reader.
    bool chatMode = false;    // the SysOp chat runs: width 78, ESC ends, no idle limit
    bool shortLines = false;  // width 45 (file descriptions)
    bool noWrap = false;      // the line is the last one: it may not wrap
    bool allowEscInText = false;  // ESC may be typed into message text
    EditorLines editorLines;
};

// The answer of a prompt in progress (the answer, its words, yes and no),
// kept while another prompt opens inside it (the time-bank offer, the
// SysOp's online user update) and put back when that one is over. (The
// prompts' flags are each prompt's own, so the inner one cannot change the
// outer one's.)
class SavedAnswer {
public:
    explicit SavedAnswer(InputState& in)
        : in_(in),
          answer_(in.inputAnswer),
          words_(in.answerWords),
          count_(in.answerWordCount),
          yes_(in.answerIsYes),
          no_(in.answerIsNo) {}
    ~SavedAnswer() {
        in_.inputAnswer = answer_;
        in_.answerWords = words_;
        in_.answerWordCount = count_;
        in_.answerIsYes = yes_;
        in_.answerIsNo = no_;
    }
    SavedAnswer(const SavedAnswer&) = delete;
    SavedAnswer& operator=(const SavedAnswer&) = delete;

private:
    InputState& in_;
    std::string answer_;
    std::array<std::string, InputState::kMaxWords> words_;
    int count_;
    bool yes_, no_;
};

}  // namespace varn
