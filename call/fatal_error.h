// The one way to stop on an unrecoverable condition.
#pragma once

#include <string_view>

namespace varn {

class Call;

// Tells a remote caller (when a call is active), appends the line to VARN.ERR,
// shows the message on the console with a 10-second countdown, and ends the
// program with exit code 3. Never returns.
[[noreturn]] void runFatalPath(Call& s, std::string_view message);

}  // namespace varn
