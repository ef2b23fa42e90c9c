// The output layer: every character shown to the caller goes to the port
// first (never during a local logon), then to the local screen through the
// system's own ANSI interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

struct Session;

// Local screen only (through the ANSI interpreter; ANSI music is handed to the player).
void showLocalText(Session& s, std::string_view text);
void showLocalChar(Session& s, std::uint8_t c);

// The line printer: time check, node check, macro expansion (for text the SysOp
// wrote), port then local screen, carrier test; then `newlineCount` newlines.
void printLine(Session& s, int newlineCount, std::string_view text);
// The same without macro expansion: for text that comes from callers or from
// stored records (names, message text, descriptions).
void printPlain(Session& s, int newlineCount, std::string_view text);
void newLines(Session& s, int count);
void eraseLine(Session& s, int width);
void backspaceOver(Session& s, int count);
// length copies of fill; a negative length is fatal "Attempted to Build a Negative String!".
std::string fillString(Session& s, int length, char fill);

void setColourRed(Session& s);
void setColourGreen(Session& s);
void setColourYellow(Session& s);
void setColourBlue(Session& s);
void setColourMagenta(Session& s);
void setColourCyan(Session& s);
void setColourWhite(Session& s);
void resetColour(Session& s);

// The page check with the More prompt: true when the caller chose (N)o.
bool morePrompt(Session& s);
// Between lines of a listing: true on Ctrl-X (abort); Ctrl-S pauses.
bool checkAbortKeys(Session& s);
void resetDisplayState(Session& s);
// Sounds the bell: BEL to the port and locally.
void ringBell(Session& s);

}  // namespace varn
