/*
 * Keeps copies of the SysOp's screen in two slots, brings the console up to date with the cells,
 * and drives the speaker. Rendering settles the writer first, so text still queued for its thread
 * reaches the cells before they are mirrored.
 */
#include "line/local_console.h"

#include "line/terminal.h"

namespace varn {

namespace {
bool validSlot(int slot) { return slot >= 0 && slot < 2; }
}  // namespace

void saveScreen(Terminal& s, int slot) {
    if (!validSlot(slot)) return;
    // A second save into the same slot replaces the first.
    SavedScreen& saved = s.local.saveSlots[slot].emplace();
    saved.cells = s.screen.cells();
    saved.cursorRow = s.screen.cursorRow;
    saved.cursorCol = s.screen.cursorCol;
}

void restoreScreen(Terminal& s, int slot) {
    if (!validSlot(slot) || !s.local.saveSlots[slot]) return;
    const SavedScreen& saved = *s.local.saveSlots[slot];
    s.screen.cells() = saved.cells;
    s.screen.cursorRow = saved.cursorRow;
    s.screen.cursorCol = saved.cursorCol;
    // Comes last, because saved refers into the slot that this empties.
    s.local.saveSlots[slot].reset();
}

void settleLocalScreen(Terminal& s) { s.local.writer.settle(); }

void renderLocalScreen(Terminal& s) {
    settleLocalScreen(s);
    s.console.render(s.screen);
    s.local.lastRenderMs = s.clock.monotonicMs();
}

void speakerOn(Terminal& s, int hz) {
    if (hz <= 0) {
        s.console.noSound();
    } else {
        s.console.sound(hz);
    }
}

void speakerOff(Terminal& s) { s.console.noSound(); }

void soundSpeaker(Terminal& s, int hz, int ms) {
    speakerOn(s, hz);
    if (ms > 0) s.clock.sleepMs(ms);
    speakerOff(s);
}

}  // namespace varn
