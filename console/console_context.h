// A call as the SysOp's console sees it: the call with its displays, and the
// console's own state (the status-line page, the music, the hooks into the
// features that sit above the console). Features derive from this one.
#pragma once

#include "console/sysop_keys.h"
#include "displays/display_context.h"

namespace varn {

class ConsoleContext : public DisplayContext {
public:
    using DisplayContext::DisplayContext;

    SysopConsoleState sysop;  // status-line page, music state, console hooks

protected:
    ~ConsoleContext() = default;
};

}  // namespace varn
