#include "console/local_keys.h"

#include <cstring>

#include "console/console_context.h"
#include "console/status_lines.h"
#include "console/sysop_keys.h"
#include "line/local_console.h"

namespace varn {

namespace {
constexpr std::int64_t kRenderIntervalMs = 50;
// A screen that has not changed is drawn again this often, for a terminal
// whose size has changed.
constexpr std::int64_t kUnchangedRenderMs = 1000;
constexpr std::size_t kRowBytes = LocalScreen::kColumns * sizeof(Cell);
static_assert(sizeof(Cell) == 2, "cells are compared and copied as bytes");

bool sameAsDrawn(const SysopConsoleState& c, const LocalScreen& screen) {
    if (screen.cursorRow != c.drawnRow || screen.cursorCol != c.drawnCol ||
        screen.cursorVisible != c.drawnCursorVisible)
        return false;
    for (int r = 0; r < LocalScreen::kRows; ++r)
        if (std::memcmp(screen.row(r), &c.drawnCells[r * LocalScreen::kColumns], kRowBytes) != 0) return false;
    return true;
}

void keepDrawn(SysopConsoleState& c, const LocalScreen& screen) {
    for (int r = 0; r < LocalScreen::kRows; ++r)
        std::memcpy(&c.drawnCells[r * LocalScreen::kColumns], screen.row(r), kRowBytes);
    c.drawnRow = screen.cursorRow;
    c.drawnCol = screen.cursorCol;
    c.drawnCursorVisible = screen.cursorVisible;
}

// A terminal console diffs the cells itself, but looks at the terminal's
// size for every draw: an unchanged screen is not handed to it.
void render(ConsoleContext& s, std::int64_t now) {
    if (!s.console.attached()) {
        renderLocalScreen(s);
        return;
    }
    if (s.local.lastRenderMs >= 0 && now - s.local.lastRenderMs < kUnchangedRenderMs &&
        sameAsDrawn(s.sysop, s.screen))
        return;
    renderLocalScreen(s);
    keepDrawn(s.sysop, s.screen);
}
}  // namespace

void renderChangedScreen(ConsoleContext& s) { render(s, s.clock.coarseMonotonicMs()); }

std::uint8_t pollConsoleKeys(ConsoleContext& s) { return pollConsoleKeys(s, s.clock.coarseMonotonicMs()); }

std::uint8_t pollConsoleKeys(ConsoleContext& s, std::int64_t now) {
    // While the program runs, the console is drawn at most every
    // kRenderIntervalMs.
    if (s.local.lastRenderMs < 0 || now - s.local.lastRenderMs >= kRenderIntervalMs) render(s, now);
    expireStatusPage(s);
    if (s.sysop.hooks.ringMonitor) s.sysop.hooks.ringMonitor(s);
    if (!s.console.keyWaiting()) {
        s.local.lastExtendedKey = 0;
        s.local.noKeyAtMs = now;
        return 0;
    }
    s.local.noKeyAtMs = -1;
    PcKey key = s.console.readKey();
    if (key.extended()) return handleSysopKey(s, key.scan);
    return key.code;
}

}  // namespace varn
