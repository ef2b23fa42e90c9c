// The callers log of this node (79-byte lines), and the caller number file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/call_services.h"

namespace varn {

class Call;

// One line of the callers log: "HH:MM", a blank, the text (main line from
// byte 6, detail line from byte 9 after three blanks), blanks up to byte 76,
// CR LF at bytes 77-78. Line n is at byte offset n * 79.
constexpr std::size_t kCallersLogLineSize = 79;
constexpr std::size_t kCallersLogMainText = 6;
constexpr std::size_t kCallersLogDetailText = 9;
constexpr std::size_t kCallersLogTextEnd = 77;

// Writes one line at the next line number (the call's logLine).
void appendCallersLogLine(Call& s, LogFlag flag, std::string_view text);
void logCallEnd(Call& s, EndReason reason);
// Adds increment to the system's call total (when not 0) and returns the total.
std::uint32_t countCall(Call& s, std::uint32_t increment);
// Sets the output colour for one callers-log line.
void colourLogLine(Call& s, std::string_view line);

// Opens this node's callers log (callersLogName) read/write, created when
// missing, with writing denied to other nodes, into s.callersLog; the next
// line number is the file size divided by 79, so a partial last record is
// overwritten. Fatal "Cannot Open Caller File" when it cannot be opened.
void openCallersLog(Call& s);

// The colour of a callers-log line when it is shown: decided by the text
// from byte 9 (the text of a detail line).
enum class LogColour { Red, Yellow, Green, Magenta, Cyan, White };
LogColour logLineColour(std::string_view line);

// The text of the end-of-call line after the date and the name.
std::string callEndReasonText(EndReason reason, bool eventCut);

}  // namespace varn
