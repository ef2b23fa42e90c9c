#include "platform/terminal_console.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#undef timeout  // a curses macro; KeyDecoder has a member of that name

#include <fcntl.h>
#include <langinfo.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <ctime>

#include "platform/cp437.h"

namespace varn {

namespace {

// PC colour numbers (black blue green cyan red magenta brown white) as
// curses numbers them (black red green yellow blue magenta cyan white).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
constexpr long kPitClock = 1193180;  // the PC timer's input clock in Hz

// The colour pair of a PC foreground and background.
short colourPair(int fg, int bg, int foregrounds) {
    int pair = bg * foregrounds + fg;
    if (pair == 7) return 0;  // light grey on black: the default pair
    if (pair == 0) return 7;
    return static_cast<short>(pair);
}

bool utf8Locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

TerminalConsole::TerminalConsole(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {
    // The glyphs go out as UTF-8: take the user's locale if it is a UTF-8 one.
    std::setlocale(LC_CTYPE, "");
    if (!utf8Locale()) std::setlocale(LC_CTYPE, "C.UTF-8");

    input_ = inputFd == STDIN_FILENO ? stdin : fdopen(dup(inputFd), "r");
    output_ = outputFd == STDOUT_FILENO ? stdout : fdopen(dup(outputFd), "w");
    if (input_ && output_) screen_ = newterm(nullptr, output_, input_);
    if (!screen_) {
        closeStreams();
        throw std::runtime_error("the terminal cannot be driven (TERM unknown?)");
    }
    set_term(screen_);
    raw();  // no signals, no flow control: Ctrl-C, Ctrl-S and Ctrl-Q are keys
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);  // keys are decoded here, not by curses
    meta(stdscr, TRUE);
    typeahead(-1);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);

    if (has_colors() && start_color() == OK) {
        // Pair 0 cannot be defined; it is made the PC's usual light grey on
        // black, and black on black takes that combination's number.
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        const bool sixteen = COLORS >= 16 && COLOR_PAIRS >= 128;
        if (sixteen || COLOR_PAIRS >= 64) {
            colours_ = sixteen ? ColourMode::Sixteen : ColourMode::Eight;
            const int foregrounds = sixteen ? 16 : 8;
            for (int bg = 0; bg < 8; ++bg)
                for (int fg = 0; fg < foregrounds; ++fg) {
                    short pair = colourPair(fg, bg, foregrounds);
                    if (pair == 0) continue;
                    init_pair(pair, static_cast<short>(kCursesColour[fg & 7] + (fg & 8)),
                              kCursesColour[bg]);
                }
        }
    }

    int keyboardType = 0;
    virtualConsole_ = ioctl(inputFd_, KDGKBTYPE, &keyboardType) == 0;
    lastInput_ = std::chrono::steady_clock::now();
}

TerminalConsole::~TerminalConsole() {
    if (virtualConsole_) ioctl(inputFd_, KIOCSOUND, 0);
    if (screen_) {
        set_term(screen_);
        if (!suspended_) endwin();
        delscreen(screen_);
    }
    closeStreams();
}

void TerminalConsole::closeStreams() {
    if (input_ && input_ != stdin) std::fclose(input_);
    if (output_ && output_ != stdout) std::fclose(output_);
    input_ = output_ = nullptr;
}

int TerminalConsole::columns() const { return COLS; }
int TerminalConsole::rows() const { return LINES; }

void TerminalConsole::followTerminalSize() {
    winsize ws{};
    if (ioctl(outputFd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    if (ws.ws_row != LINES || ws.ws_col != COLS) {
        resizeterm(ws.ws_row, ws.ws_col);
        redrawAll_ = true;
    }
}

int TerminalConsole::attributesFor(std::uint8_t pc, short& pair) const {
    const int fg = pc & 0x0F;
    const int bg = (pc >> 4) & 0x07;
    int attrs = (pc & 0x80) ? A_BLINK : A_NORMAL;
    pair = 0;
    switch (colours_) {
    case ColourMode::Sixteen:
        pair = colourPair(fg, bg, 16);
        break;
    case ColourMode::Eight:
        pair = colourPair(fg & 7, bg, 8);
        if (fg & 8) attrs |= A_BOLD;
        break;
    case ColourMode::None:
        if (fg & 8) attrs |= A_BOLD;
        if (bg != 0) attrs |= A_REVERSE;
        break;
    }
    return attrs;
}

void TerminalConsole::render(const LocalScreen& local) {
    if (suspended_) return;
    const ScreenCells& screen = local.state();  // caught up once for the whole frame
    followTerminalSize();
    const int rowsShown = std::min(LocalScreen::kRows, LINES);
    const int colsShown = std::min(LocalScreen::kColumns, COLS);
    bool changed = redrawAll_;
    for (int r = 0; r < rowsShown; ++r) {
        for (int c = 0; c < colsShown; ++c) {
            const Cell& cell = screen.at(r, c);
            Cell& old = shown_[r * LocalScreen::kColumns + c];
            if (!redrawAll_ && cell == old) continue;
            old = cell;
            wchar_t glyph[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.ch)), 0};
            short pair = 0;
            const int attrs = attributesFor(cell.attr, pair);
            cchar_t cc;
            setcchar(&cc, glyph, static_cast<attr_t>(attrs), pair, nullptr);
            mvadd_wch(r, c, &cc);  // ERR at the last cell of the terminal is harmless
            changed = true;
        }
    }
    redrawAll_ = false;
    const int visible = screen.cursorVisible ? 1 : 0;
    if (visible != shownVisible_) {
        curs_set(visible);
        shownVisible_ = visible;
        changed = true;
    }
    if (changed || screen.cursorRow != shownRow_ || screen.cursorCol != shownCol_) {
        move(std::clamp(screen.cursorRow, 0, std::max(rowsShown - 1, 0)),
             std::clamp(screen.cursorCol, 0, std::max(colsShown - 1, 0)));
        shownRow_ = screen.cursorRow;
        shownCol_ = screen.cursorCol;
        refresh();
    }
}

void TerminalConsole::readInput() {
    if (inputClosed_ || suspended_) return;
    const auto now = std::chrono::steady_clock::now();
    pollfd pfd{inputFd_, POLLIN, 0};
    if (poll(&pfd, 1, 0) > 0) {
        if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[256];
            ssize_t n = read(inputFd_, buf, sizeof buf);
            if (n > 0) {
                decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
                lastInput_ = now;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                inputClosed_ = true;  // the terminal went away: no more keys
            }
        }
    }
    if (decoder_.sequencePending() &&
        now - lastInput_ >= std::chrono::milliseconds(KeyDecoder::kEscapePauseMs)) {
        decoder_.timeout();
    }
}

namespace {

// The kernel's coarse monotonic clock in milliseconds (a few ns to read,
// against tens for the fine one): enough for a look every 10 ms or so.
std::int64_t coarseNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool TerminalConsole::keyWaiting() {
    if (decoder_.keyReady()) return true;
    // Asked after every printed line: the kernel's coarse clock (a few ns,
    // against tens for the fine one) is enough for a look every 10 ms or so.
    const std::int64_t now = coarseNowMs();
    if (now < nextLookMs_) return false;
    nextLookMs_ = now + kInputLookMs;
    readInput();
    return decoder_.keyReady();
}

void TerminalConsole::inputWaitEnded(bool readable) {
    // A half-read escape sequence is finished by time, not by input.
    if (readable || decoder_.sequencePending()) {
        nextLookMs_ = 0;
    } else {
        nextLookMs_ = coarseNowMs() + kInputLookMs;
    }
}

PcKey TerminalConsole::readKey() {
    if (!decoder_.keyReady()) readInput();
    return decoder_.nextKey();
}

void TerminalConsole::sound(int hz) {
    if (hz <= 0) {
        noSound();
        return;
    }
    if (virtualConsole_) {
        ioctl(inputFd_, KIOCSOUND, static_cast<unsigned long>(kPitClock / hz));
        return;
    }
    // Elsewhere a tone is at most a bell, and a tune is not a string of bells.
    const auto now = std::chrono::steady_clock::now();
    if (!suspended_ && now - lastBell_ >= std::chrono::milliseconds(500)) {
        beep();
        lastBell_ = now;
    }
}

void TerminalConsole::noSound() {
    if (virtualConsole_) ioctl(inputFd_, KIOCSOUND, 0);
}

void TerminalConsole::suspend() {
    if (suspended_) return;
    noSound();
    endwin();
    suspended_ = true;
}

void TerminalConsole::resume() {
    if (!suspended_) return;
    suspended_ = false;
    reset_prog_mode();
    clearok(curscr, TRUE);
    redrawAll_ = true;
    shownVisible_ = -1;
    refresh();
}

std::unique_ptr<Console> makeConsole() {
    const char* choice = std::getenv("VARN_CONSOLE");
    if ((choice && std::string_view(choice) == "none") || !isatty(STDIN_FILENO) ||
        !isatty(STDOUT_FILENO)) {
        return std::make_unique<HeadlessConsole>();
    }
    try {
        return std::make_unique<TerminalConsole>();
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "Console not available (%s); running without one\n", e.what());
        return std::make_unique<HeadlessConsole>();
    }
}

}  // namespace varn
