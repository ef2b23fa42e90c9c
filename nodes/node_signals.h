// Requests between nodes: acting on what other nodes posted into this node's
// record (log off, lock out, page to node chat), and the commands that post
// them (8: log off or lock out a node; 11: drop a node to DOS).
#pragma once

namespace varn {

struct Session;

// Re-reads the own record and acts on it: the drop request goes to the status
// line, a log-off or lock-out request ends the call (a lock-out sets the
// caller's security to 0 first, for good), a page to node chat is shown
// once. The line printer calls it every nodeCheckInterval seconds.
void checkNodeSignals(Session& s);

// Puts checkNodeSignals into the line printer's hook.
void installNodeSignals(Session& s);

// Command 8: the who-is-on list, then the node whose caller is to be logged
// off or locked out. Only the target's command byte is written.
void logOffOrLockOutNode(Session& s);

// Command 11: the who-is-on list, then the node whose drop request is to be
// toggled.
void dropNodeToDos(Session& s);

// The node number a caller typed: 1 to nodeCount, else 0 (empty, not a
// number, out of range).
int nodeNumberAnswer(const Session& s);

}  // namespace varn
