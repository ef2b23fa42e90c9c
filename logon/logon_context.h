// A call as the logon sees it: the message features (a logon joins a
// conference) and the logon's own state.
#pragma once

#include "logon/logon_state.h"
#include "messages/message_context.h"

namespace varn {

class LogonContext : public virtual MessageContext {
public:
    LogonContext(Clock& clock, Console& console) : ConsoleContext(clock, console), MessageContext(clock, console) {}

    LogonState logon;  // how the caller logged on, the logon line, the previous logon

protected:
    ~LogonContext() = default;
};

}  // namespace varn
