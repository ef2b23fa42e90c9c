// The serial-driver routines the rest of the system calls, over the Port of
// the session. Every routine does nothing when the node has no port
// (cfg.noModem or no driver), so a local-only node runs unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "line/terminal.h"

namespace varn {

// Brings the driver up: fatal "Cannot Initialize FOSSIL Driver" when it cannot;
// then flow control (CTS/RTS when hardwareFlowControl) and the watchdog off.
void initFossil(Terminal& s);
void releaseFossil(Terminal& s);
void setPortSpeed(Terminal& s);  // call.portSpeed with call.eightN1
void switchTo7E1(Terminal& s);
// A clear of the caller's screen as a terminal of today takes it: the screen
// cleared and the cursor at the top left.
inline constexpr std::string_view kAnsiClear = "\x1b[2J\x1b[H";
// Text for an ANSI caller's terminal: a form feed becomes kAnsiClear, and a
// clear (ESC [ 2 J) not followed by the cursor's return home gets it.
std::string ansiClears(std::string_view text);

// Nothing when remoteOutputSuspended. For an ANSI caller, clears are sent as
// ansiClears gives them; a Non ANSI caller gets the form feed.
void sendRemoteChar(Terminal& s, std::uint8_t c);
void sendRemoteText(Terminal& s, std::string_view text);
// The same for a line the line printer has made sure holds no NUL, its text
// and then its ending (new lines), with its reading of the clock's cheap run
// clock for the line (for the driver's look at the line after it).
// `found`: which bytes the printer found in the text (false: surely none).
struct LineBytes {
    bool formFeed = true;
    bool clearEnd = true;  // the last byte of ESC[2J
    bool iac = true;       // byte 255
    bool cr = true;
    bool carrierTest = false;  // the carrier is tested after the line
};
// With found.carrierTest: false when the line has no carrier after the send
// (noCarrier, asked once); otherwise true.
bool sendRemoteLineChecked(Terminal& s, std::string_view text, std::string_view ending, std::int64_t coarseMs,
                           LineBytes found);
// The caller's line: a node without a port (noModem) never touches a driver,
// nor one whose driver has not been chosen.
inline Port* linePort(Terminal& s) { return s.cfg.noModem ? nullptr : s.port.get(); }
// Inline: the driver's own sendLine straight from the line printer when
// nothing of the above applies.
inline bool sendRemoteLine(Terminal& s, std::string_view text, std::string_view ending, std::int64_t coarseMs,
                           LineBytes found) {
    Port* p = linePort(s);
    if (!p || s.line.remoteOutputSuspended ||
        ((found.formFeed || found.clearEnd) && s.display.terminalMode != TerminalMode::NonAnsi))
        return sendRemoteLineChecked(s, text, ending, coarseMs, found);
    return p->sendLine(text, ending, coarseMs, {.iac = found.iac, .cr = found.cr, .carrierTest = found.carrierTest});
}
bool remoteKeyReady(Terminal& s);  // false when suspended or the remote keyboard is locked
std::uint8_t readRemoteKey(Terminal& s);
// True when there is no port. Inline: the line printer asks it after
// every line.
inline bool noCarrier(Terminal& s) {
    Port* p = linePort(s);
    return !p || !p->carrier();
}
void purgeInput(Terminal& s);
void drainOutput(Terminal& s);     // waits at most 10 seconds for the transmitter
void hangUp(Terminal& s);          // drain, 1500 ms, DTR low 500 ms, DTR high, 500 ms (no pauses without a real modem)
bool realModemLine(Terminal& s);   // a port with a real modem behind it (Port::realModem)

}  // namespace varn
