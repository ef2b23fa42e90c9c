// A node's settings as the SysOp's tool loads them: the VARN.DAT of the
// current directory read by the node's own reader (nothing is written, no
// fatal error ends the tool), in a session the record routines of the node
// can be given.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/shared_file.h"

namespace varn {

struct NodeSystem {
    SystemClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    std::string configPath;  // the absolute path of the VARN.DAT read
};

// False, with the error on err naming the file, when VARN.DAT cannot be
// read or has fewer than 147 lines.
bool loadNodeSettings(NodeSystem& n, const char* program, std::ostream& err);

// The Linux path of a path setting, or false with the error on err naming
// the line of VARN.DAT.
bool settingPath(const NodeSystem& n, const char* program, int line, const std::string& dosPath, std::string& out,
                 std::ostream& err);

// Takes a record lock, trying again every 20 ms for up to 10 s while a node
// holds it, as the nodes wait for each other.
[[nodiscard]] bool lockWithRetry(SharedFile& f, std::int64_t offset, std::int64_t length);

// Now as YYYYMMDD-HHMMSS, for the names of moved and kept files.
std::string timeStamp(Clock& clock);

// A whole number lo..hi with nothing else in the text.
bool strictNumber(std::string_view text, long lo, long hi, long& out);
// Text on one line: no control character.
bool printableText(std::string_view text);

}  // namespace varn
