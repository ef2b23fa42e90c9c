// The system's own ANSI interpreter for the local screen. It understands the
// few sequences BBS display files use (cursor moves, clears, save/restore,
// colours) and writes everything else as code page 437 glyphs into the cells.
// A sequence cut off at the end of one write is carried to the next.
//
// The colours of new characters are the screen's `attribute`
// (blink x 128 + background x 16 + foreground); the interpreter changes it
// with SGR. Rows 1-23 (0-22 in the cells) are the caller's area; rows 24-25
// hold the status lines and are reached only while `statusLineDrawing` is set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/local_screen.h"

namespace varn {

struct AnsiState {
    static constexpr int kCallerRows = 23;   // rows 1-23 scroll; 24-25 are the status lines
    static constexpr int kMaxParameters = 16;
    static constexpr int kMaxParameterValue = 9999;

    // ESC[s / ESC[u (0-based, like the screen's cursor).
    int savedRow = 0;
    int savedCol = 0;
    // Set while the status lines are drawn: no scrolling, rows 24-25 reachable.
    bool statusLineDrawing = false;

    // The sequence left incomplete by the previous write. Parameters beyond
    // kMaxParameters are dropped and values saturate, so a sequence of
    // endless digits costs nothing and never grows.
    enum class Pending : std::uint8_t { None, Escape, Parameters };
    Pending pending = Pending::None;
    std::array<int, kMaxParameters> parameters{};
    int parameterCount = 0;  // parameters begun so far (the current one included)
};

struct AnsiHooks {
    // BEL (byte 7) met in the text: the local speaker, 1000 Hz for 150 ms.
    std::function<void()> bell;
    // When set, the first "\e[M" followed later by a byte 14 is ANSI music:
    // the text between them (a leading 'F' or 'B' dropped) is handed here
    // instead of being shown, and output goes on after the byte 14.
    std::function<void(std::string_view tune)> music;
};

// Writes text to the screen through the interpreter. On a LocalScreen, what
// is still on its way into the cells reaches them first; on ScreenCells the
// caller owns the cells (the local screen's writer).
void interpretAnsi(LocalScreen& screen, AnsiState& state, std::string_view text,
                   const AnsiHooks& hooks = {});
void interpretAnsi(ScreenCells& screen, AnsiState& state, std::string_view text,
                   const AnsiHooks& hooks = {});

// The character writer alone: LF, CR, BS and BEL act, every other byte is a
// glyph at the cursor. No escape sequences are looked at.
void writeLocalGlyph(LocalScreen& screen, AnsiState& state, std::uint8_t c,
                     const AnsiHooks& hooks = {});
void writeLocalGlyph(ScreenCells& screen, AnsiState& state, std::uint8_t c,
                     const AnsiHooks& hooks = {});

// Scrolls rows 1-23 up one line; the new bottom line is blank with attribute 0x0F.
void scrollCallerArea(LocalScreen& screen);
void scrollCallerArea(ScreenCells& screen);

}  // namespace varn
