// The call after the connection banner.
#pragma once

namespace varn {

class Session;

// Runs the call from the connection banner on. Never returns: the call ends
// through the call guards (carrier, idle limit, time) or a command.
[[noreturn]] void continueCall(Session& s);

}  // namespace varn
