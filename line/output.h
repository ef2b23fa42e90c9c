// The output layer: every character shown to the caller goes to the port
// first (never during a local logon), then to the local screen through the
// system's own ANSI interpreter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varn {

class Terminal;

// Local screen only (through the ANSI interpreter; ANSI music is handed to the player).
void showLocalText(Terminal& s, std::string_view text);
// A printed line: its text, then its ending (new lines).
void showLocalLine(Terminal& s, std::string_view text, std::string_view ending);
void showLocalChar(Terminal& s, std::uint8_t c);

// The port first (never during a local logon), then the local screen; no
// macros, no carrier test, no newline.
void showBoth(Terminal& s, std::string_view text);
void showBothChar(Terminal& s, std::uint8_t c);
// The port only (never during a local logon): the local screen is left as it is.
void sendRemoteOnly(Terminal& s, std::string_view text);
// A colour sequence for the port only, sent to a "Color ANSI" caller alone.
void sendRemoteColour(Terminal& s, std::string_view sequence);
// Clears both screens: a form feed to the port, the local screen through
// its interpreter.
void clearScreens(Terminal& s);

// The line printer: time check, node check, macro expansion (for text the SysOp
// wrote), port then local screen, carrier test; then `newlineCount` newlines.
void printLine(Terminal& s, int newlineCount, std::string_view text);
// The same without macro expansion: for text that comes from callers or from
// stored records (names, message text, descriptions).
void printPlain(Terminal& s, int newlineCount, std::string_view text);
// The node check of the line printer: checkNodeSignals once nodeCheckInterval
// seconds have passed since the last check. The input routines run it while
// they wait too, with `redraw` (their prompt and what has been typed so far)
// in input.redrawInput for as long as it runs.
void nodeCheckIfDue(Terminal& s, const std::function<void()>& redraw = {});
void newLines(Terminal& s, int count);
void eraseLine(Terminal& s, int width);
void backspaceOver(Terminal& s, int count);
// length copies of fill; a negative length is fatal "Attempted to Build a Negative String!".
std::string fillString(Terminal& s, int length, char fill);

void setColourRed(Terminal& s);
void setColourGreen(Terminal& s);
void setColourYellow(Terminal& s);
void setColourBlue(Terminal& s);
void setColourMagenta(Terminal& s);
void setColourCyan(Terminal& s);
void setColourWhite(Terminal& s);
void resetColour(Terminal& s);

// The page check with the More prompt: true when the caller chose (N)o.
bool morePrompt(Terminal& s);
// Between lines of a listing: true on Ctrl-X (abort); Ctrl-S pauses.
bool checkAbortKeys(Terminal& s);
// Sounds the bell: BEL to the port and locally.
void ringBell(Terminal& s);

}  // namespace varn
