#include "core/call_driver.h"

#include "common/session.h"
#include "terminal/input.h"

namespace varn {

void continueCall(Session& s) {
    // Until the logon dialogue takes over, the caller's keys are read and
    // dropped; the input routines' guards end the call.
    for (;;) getKey(s);
}

}  // namespace varn
