// Signal handling for the whole run: SIGINT, SIGQUIT, SIGTSTP and SIGPIPE are
// ignored (Ctrl-Break and Ctrl-C never stop a node; a closed socket is a lost
// carrier). SIGXFSZ is ignored as well, so a write past the file size limit
// fails as a full disk does. SIGTERM and SIGHUP set a flag that the carrier
// check reads, so the call ends as a lost carrier does and nothing is lost.
// Programs started by runCommandLine get the default dispositions back.
#pragma once

namespace varn {

void installSignalHandlers();
void restoreSignalHandlers();
// True once SIGTERM or SIGHUP has arrived.
bool hangupRequested();
void clearHangupRequest();  // for tests

}  // namespace varn
