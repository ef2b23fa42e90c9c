// The node check: acting on what other nodes posted into this node's record
// (log off, lock out, page to node chat).
#pragma once

namespace varn {

class Call;

// Re-reads the own record and acts on it: the drop request goes to the status
// line, a log-off or lock-out request ends the call (a lock-out sets the
// caller's security to 0 first, for good), a page to node chat is shown
// once (and an input routine waiting for a key draws its prompt again below
// it). The line printer and the input waits call it every nodeCheckInterval
// seconds.
void checkNodeSignals(Call& s);

// Puts checkNodeSignals into the line printer's hook.
void installNodeSignals(Call& s);

}  // namespace varn
