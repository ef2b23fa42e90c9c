// The SysOp's console on the program's controlling terminal, through
// ncursesw: the cells drawn as UTF-8 with the PC colours, the keyboard read
// raw and decoded into PC keys, and the speaker (the PC speaker on a Linux
// virtual console, a terminal bell elsewhere).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/local_screen.h"

struct screen;  // ncurses' SCREEN

namespace varn {

class TerminalConsole final : public Console {
public:
    // Takes over the terminal on the given descriptors, standard input and
    // output unless told otherwise (raw mode, no signals from the keyboard).
    // Throws std::runtime_error when the terminal cannot be driven.
    TerminalConsole(int inputFd = 0, int outputFd = 1);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    bool attached() const override { return true; }
    int columns() const override;
    int rows() const override;
    void render(const LocalScreen& screen) override;
    // The terminal is looked at (one poll) at most once per kInputLookMs,
    // and at once after inputWaitEnded(): a program printing line after line
    // asks for keys far more often than anyone can type them.
    bool keyWaiting() override;
    PcKey readKey() override;
    int inputFd() const override { return inputClosed_ ? -1 : inputFd_; }
    void sound(int hz) override;
    void noSound() override;
    void suspend() override;
    void resume() override;
    void inputWaitEnded(bool readable = true) override;

    static constexpr int kInputLookMs = 10;

private:
    enum class ColourMode { None, Eight, Sixteen };
    void readInput();
    void closeStreams();
    void followTerminalSize();
    int attributesFor(std::uint8_t pcAttribute, short& pair) const;

    ::screen* screen_ = nullptr;
    int inputFd_ = 0;
    int outputFd_ = 1;
    std::FILE* input_ = nullptr;   // streams curses writes and reads; fclosed
    std::FILE* output_ = nullptr;  // at the end unless they are stdin and stdout
    bool inputClosed_ = false;
    ColourMode colours_ = ColourMode::None;
    bool virtualConsole_ = false;  // the speaker can be sounded
    bool suspended_ = false;

    std::array<Cell, LocalScreen::kColumns * LocalScreen::kRows> shown_{};
    bool redrawAll_ = true;
    int shownRow_ = -1;
    int shownCol_ = -1;
    int shownVisible_ = -1;

    KeyDecoder decoder_;
    std::chrono::steady_clock::time_point lastInput_{};
    std::int64_t nextLookMs_ = 0;  // coarse monotonic milliseconds
    std::chrono::steady_clock::time_point lastBell_{};
};

// The console for this run: headless when standard input or output is not a
// terminal or VARN_CONSOLE=none (or the terminal cannot be driven), else the
// terminal console.
[[nodiscard]] std::unique_ptr<Console> makeConsole();

}  // namespace varn
