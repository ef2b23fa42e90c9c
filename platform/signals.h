// Signal handling for the whole run: SIGINT, SIGQUIT, SIGTSTP and SIGPIPE are
// ignored (Ctrl-Break and Ctrl-C never stop a node; a closed socket is a lost
// carrier). SIGTERM and SIGHUP set a flag that the carrier check reads, so
// the call ends as a lost carrier does and nothing is lost.
#pragma once

namespace varn {

void installSignalHandlers();
void restoreSignalHandlers();
// True once SIGTERM or SIGHUP has arrived.
bool hangupRequested();
void clearHangupRequest();  // for tests

}  // namespace varn
