/*
 * Answers the virtual calls of the lower layers by passing the whole call to the free functions
 * that do the work.
 */
#include "call/call.h"

#include "call/call_guards.h"
#include "call/callers_log.h"
#include "call/fatal_error.h"

namespace varn {

void Call::logLine(LogFlag flag, std::string_view text) { appendCallersLogLine(*this, flag, text); }

void Call::fail(std::string_view message) { runFatalPath(*this, message); }

// Here and below varn:: is required: the bare name would find the member, which hides the free
// function and takes no Call.
int Call::checkTimeLeft() { return varn::checkTimeLeft(*this); }

int Call::checkTimeLeftAt(std::int64_t coarseMs) { return varn::checkTimeLeftAt(*this, coarseMs); }

void Call::endCall(EndReason reason) { varn::endCall(*this, reason); }

void Call::saveAndEndCall(EndReason reason) { varn::saveAndEndCall(*this, reason); }

}  // namespace varn
