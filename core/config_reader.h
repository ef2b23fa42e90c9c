// The configuration reader: VARN.DAT, 147 lines of text with one value per
// line and no names; the meaning of a line is its position.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"

namespace varn {

class Session;

enum class ConfigReadResult {
    Ok,
    MissingLines,  // the file ends before line 147 (a configuration of another version)
};

// How many characters of a line each type keeps (the line end not counted).
// A longer line is read whole and cut to this width, so it never spills
// into the next setting.
constexpr std::size_t kConfigNumberWidth = 198;  // int, long, real
constexpr std::size_t kConfigTextWidth = 198;    // text, int + text
constexpr std::size_t kConfigRawWidth = 498;     // raw (line 56): 200 bytes of it are stored
constexpr std::size_t kConfigPortWidth = 3;      // port (line 63)

// Reads VARN.DAT from the current directory into s.cfg with the derived
// values. A missing file is fatal "VARN.DAT Missing", a file of fewer than
// 147 lines "Wrong Version of VARN.DAT".
// The node then warns of every value it reads but cannot use as written
// (warnAboutSettings) and starts all the same.
void readConfiguration(Session& s);

// The values of a VARN.DAT that the SysOp's `config check` reports, one
// line each: "VARN.DAT line 74 (lockedBaudRate): ...".
std::vector<std::string> settingWarnings(std::string_view bytes);
// Shows each warning on the local screen and appends it to VARN.ERR as
// "Warning (date, time): ...", unless VARN.ERR already holds it from a start
// since VARN.DAT last changed.
void warnAboutSettings(Session& s, std::string_view bytes, const std::string& configPath);

// The reading rules applied to the bytes of a VARN.DAT. Line ends may be
// CR LF or LF; the last line needs none; a trailing Ctrl-Z is ignored; lines
// after the 147th are ignored. On Ok, out holds the settings and the derived
// values (nodeNumberText, callersLogName, noModem, comPort); otherwise out is
// left as it was.
[[nodiscard]] ConfigReadResult parseConfiguration(std::string_view fileBytes, Config& out);

// The 147 lines of a configuration in file order, each ending in CR LF: what
// a tool that prepares a node writes. Reading it back gives the same settings.
std::string formatConfiguration(const Config& cfg);

// What the reader does with line n (1-147): its type and the setting it fills.
ConfigLine configLineSlot(int lineNumber);

}  // namespace varn
