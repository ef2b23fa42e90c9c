/*
 * Keeps the local display in step with the session's screen buffer and reads the local keyboard.
 * pollLocalKeys drives it: besides fetching a key, each call may redraw, expires the status page
 * and runs the ring monitor hook, so waiting code has to keep calling it.
 */
#include "terminal/local_console.h"

#include "common/session.h"
#include "terminal/status_lines.h"
#include "terminal/sysop_keys.h"

namespace varn {

namespace {
constexpr std::int64_t kRenderIntervalMs = 50;

bool validSlot(int slot) { return slot >= 0 && slot < 2; }
}  // namespace

void saveScreen(Session& s, int slot) {
    if (!validSlot(slot)) return;
    SavedScreen& saved = s.local.saveSlots[slot].emplace();
    saved.cells = s.screen.cells();
    saved.cursorRow = s.screen.cursorRow;
    saved.cursorCol = s.screen.cursorCol;
}

// Restoring empties the slot, so a second restore without a new save leaves the screen alone.
void restoreScreen(Session& s, int slot) {
    if (!validSlot(slot) || !s.local.saveSlots[slot]) return;
    const SavedScreen& saved = *s.local.saveSlots[slot];
    s.screen.cells() = saved.cells;
    s.screen.cursorRow = saved.cursorRow;
    s.screen.cursorCol = saved.cursorCol;
    s.local.saveSlots[slot].reset();
}

void renderLocalScreen(Session& s) {
    s.console.render(s.screen);
    s.local.lastRenderMs = s.clock.monotonicMs();
}

std::uint8_t pollLocalKeys(Session& s) {
    // A negative lastRenderMs draws at once; otherwise polling redraws at most every 50 ms,
    // however often it is called.
    if (s.local.lastRenderMs < 0 ||
        s.clock.monotonicMs() - s.local.lastRenderMs >= kRenderIntervalMs) {
        renderLocalScreen(s);
    }
    expireStatusPage(s);
    s.sysop.hooks.ringMonitor(s);
    if (!s.console.keyWaiting()) {
        s.local.lastExtendedKey = 0;
        return 0;
    }
    PcKey key = s.console.readKey();
    if (key.extended()) return handleSysopKey(s, key.scan);
    return key.code;
}

void speakerOn(Session& s, int hz) {
    if (hz <= 0) {
        s.console.noSound();
    } else {
        s.console.sound(hz);
    }
}

void speakerOff(Session& s) { s.console.noSound(); }

void soundSpeaker(Session& s, int hz, int ms) {
    speakerOn(s, hz);
    if (ms > 0) s.clock.sleepMs(ms);
    speakerOff(s);
}

}  // namespace varn
