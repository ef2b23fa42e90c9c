// The SysOp's side of the node's PC: the state of the local screen beyond
// its cells (the ANSI interpreter, the screen save slots), the local
// keyboard poll every wait loop calls, and the speaker.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "line/ansi_interpreter.h"
#include "line/local_screen_writer.h"
#include "platform/local_screen.h"

namespace varn {

class Terminal;

struct SavedScreen {
    std::array<Cell, LocalScreen::kColumns * LocalScreen::kRows> cells{};
    int cursorRow = 0;
    int cursorCol = 0;
};

struct LocalConsoleState {
    explicit LocalConsoleState(LocalScreen& screen) : writer(screen, ansi) {}

    LocalAnsiState ansi;
    // Alt-B: BEL characters and ANSI music sound on the speaker (kept in the
    // node record between runs; off until it is read from there).
    bool localSound = false;
    // Scan code of the last extended key no one acted on (0 after a poll
    // that found no key).
    std::uint8_t lastExtendedKey = 0;
    // Slot 0: DOS shell and external programs; slot 1: online user update.
    std::array<std::optional<SavedScreen>, 2> saveSlots;
    // Plays an ANSI music string on the speaker; unset: tunes are skipped.
    std::function<void(Terminal&, std::string_view tune)> musicPlayer;
    // Monotonic milliseconds of the last render to the console; -1: never.
    std::int64_t lastRenderMs = -1;
    // The reading of the cheap run clock (coarseMonotonicMs) as of which the
    // last look at the SysOp's keyboard found no key; -1: it found one, or
    // was made without a reading. A second look at the same reading may
    // take that answer.
    std::int64_t noKeyAtMs = -1;
    // Interprets the text for the local screen on its own thread (into the
    // screen given, with `ansi`); last, so that it ends first.
    LocalScreenWriter writer;
};

// Copies the cells and the cursor into a slot (0 or 1) and back; restoring
// empties the slot. Restoring an empty slot does nothing.
void saveScreen(Terminal& s, int slot);
void restoreScreen(Terminal& s, int slot);

// Mirrors the cells to the console now (everything written so far in them).
// The local screen's writer is left idle: a program may be started next.
void renderLocalScreen(Terminal& s);
// Everything written to the local screen so far is in its cells, and its
// writer neither interprets nor holds a lock until the next text.
void settleLocalScreen(Terminal& s);

// The speaker: a tone on, off, and a tone for some milliseconds (timed
// through the session's clock).
void speakerOn(Terminal& s, int hz);
void speakerOff(Terminal& s);
void soundSpeaker(Terminal& s, int hz, int ms);

}  // namespace varn
