// The SysOp's console on the program's controlling terminal, through
// ncursesw: the cells drawn as UTF-8 with the PC colours, the keyboard read
// raw and decoded into PC keys, and the speaker (the PC speaker on a Linux
// virtual console, a terminal bell elsewhere).
#pragma once

#include <array>
#include <chrono>
#include <memory>

#include "platform/console.h"
#include "platform/key_decoder.h"
#include "platform/local_screen.h"

struct screen;  // ncurses' SCREEN

namespace varn {

class TerminalConsole final : public Console {
public:
    // Takes over the terminal on standard input and output (raw mode, no
    // signals from the keyboard). Throws std::runtime_error when the terminal
    // cannot be driven.
    TerminalConsole();
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    bool attached() const override { return true; }
    int columns() const override;
    int rows() const override;
    void render(const LocalScreen& screen) override;
    bool keyWaiting() override;
    PcKey readKey() override;
    int inputFd() const override { return inputClosed_ ? -1 : inputFd_; }
    void sound(int hz) override;
    void noSound() override;
    void suspend() override;
    void resume() override;

private:
    enum class ColourMode { None, Eight, Sixteen };
    void readInput();
    void followTerminalSize();
    int attributesFor(std::uint8_t pcAttribute, short& pair) const;

    ::screen* screen_ = nullptr;
    int inputFd_ = 0;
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
    std::chrono::steady_clock::time_point lastBell_{};
};

// The console for this run: headless when standard input or output is not a
// terminal or VARN_CONSOLE=none (or the terminal cannot be driven), else the
// terminal console.
[[nodiscard]] std::unique_ptr<Console> makeConsole();

}  // namespace varn
