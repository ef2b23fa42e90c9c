// The SysOp's keyboard during a call: the one poll every wait loop makes
// (through the terminal's pollLocalKeys).
#pragma once

#include <cstdint>

namespace varn {

class ConsoleContext;

// Looks at the local keyboard once. An ordinary key is returned; an extended
// key is handed to the SysOp keys (0 is returned; one they do not act on is
// recorded in lastExtendedKey); no key: 0, and lastExtendedKey is cleared.
// Before the key, the status-line page falls back to page 0 when its time is
// over, and the ring monitor of a snoop logon looks at the port. Also brings
// the console up to date with the cells (at most every 50 ms).
std::uint8_t pollConsoleKeys(ConsoleContext& s);
// The same with the time of the look given: `coarseMs` is the clock's cheap
// run clock, read by the caller a moment ago.
std::uint8_t pollConsoleKeys(ConsoleContext& s, std::int64_t coarseMs);

// Brings the console up to date with the cells now (before the program
// blocks): drawn when they or the cursor changed since the last draw, or a
// second after it (a terminal that changed its size is followed).
void renderChangedScreen(ConsoleContext& s);

}  // namespace varn
