// The ring monitor of a snoop logon: while the SysOp is logged on at the
// console with the modem watched, a RING from the modem covers the status
// lines with a notice until the SysOp presses Enter.
#pragma once

namespace varn {

class ConsoleContext;

// One look at the modem, from every poll of the local keyboard.
void monitorRings(ConsoleContext& s);

}  // namespace varn
