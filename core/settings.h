// The settings of VARN.DAT for the SysOp's tool: each line by the name the
// program uses for it, what it means, its unit, and the rules its value must
// keep to be usable. The same table gives `config show`, `config set`,
// `config check`, the settings page of the documentation, and the warnings
// a node writes at start-up about the values it cannot use as written.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"

namespace varn {

// What a line holds, as far as checking it goes.
enum class SettingKind {
    Number,         // a count or amount, 0-32767
    NodeCount,      // 1-99
    Security,       // a security level: 0 = everyone, above 255 = nobody
    Switch,         // 0 or 1
    Speed,          // a port speed in bps
    MinimumSpeed,   // 0 (any) or a speed in bps
    Factor,         // a real number, not negative
    Time,           // HH:MM on a 24-hour clock, or empty
    Text,           // free text on one line
    Command,        // a command line
    File,           // a file the system makes when missing: its directory must exist
    RequiredFile,   // a data file that must exist
    BaseName,       // a path and the start of file names: the directory must exist
    DisplayFile,    // a display file (a variant of it must exist); empty = none
    Directory,      // a directory that must exist
    ConferenceMap,  // X or blank per conference 0-199
    NodeNumber,     // 1-99
    Port,           // a COM port number 1-99, or X for no serial port
};

struct Setting {
    int line;            // 1-147
    SettingKind kind;
    const char* unit;    // what a number counts, "" when the kind says it
    const char* meaning;
    std::string_view name() const;  // the name the program uses (e.g. "lockedBaudRate")
    ConfigLineType type() const;    // how the node reads the line
};

// The 147 settings in file order.
const std::array<Setting, 147>& settings();

// A setting by its name (exact, then ignoring case) or by its line number.
const Setting* findSetting(std::string_view nameOrLine);

// The unit of the value as a short text ("seconds", "security level", "0 or 1").
std::string settingUnit(const Setting& s);

// How the value is read and what range it keeps, for the documentation.
std::string settingRule(const Setting& s);

// The lines of a VARN.DAT as they are in the file: each line's text and its
// line end ("\r\n", "\n" or none for a last line without one), and what
// follows the last line (Ctrl-Z bytes at the end of the file). Joining them
// gives the file back byte for byte.
struct ConfigFileLines {
    std::vector<std::string> text;
    std::vector<std::string> ends;
    std::string tail;
};
ConfigFileLines splitConfigFile(std::string_view bytes);
std::string joinConfigFile(const ConfigFileLines& lines);

// What is wrong with a value of the setting as text: empty when the value is
// one the setting can hold and use. The value is the line's text without its
// line end; a line end, a NUL or another control character inside it is
// wrong, as is text longer than the node reads.
std::string valueProblem(const Setting& s, std::string_view value);

// What the node makes of the text of a line, when that is not the text
// itself ("38" for "38,400", "COM1" for "1"), else empty.
std::string valueAsRead(const Setting& s, std::string_view value);

// Where a path setting leads and what is wrong there: empty when the path
// resolves (through the drive mappings, from the current directory) to what
// the kind needs. Settings that are no path give empty.
std::string pathProblem(const Setting& s, std::string_view value);

struct SettingProblem {
    int line;
    std::string name;
    std::string problem;
};

// Every problem of a VARN.DAT: fewer than 147 lines, each value out of
// range or unusable (valueProblem, pathProblem), and a node number above
// the node count.
std::vector<SettingProblem> checkConfigFile(std::string_view bytes);

// The file with line n's text replaced by value, everything else (the other
// lines, every line end, what follows the last line) kept byte for byte.
// Nothing when the file has fewer lines than n.
std::optional<std::string> replaceConfigLine(std::string_view bytes, int line, std::string_view value);


}  // namespace varn
