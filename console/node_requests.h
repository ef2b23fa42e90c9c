// Requests one node posts to another through the node information file.
#pragma once

namespace varn {

class ConsoleContext;

// Sets the drop-to-DOS request of node `nodeNumber` (1-99); for this node a
// request already set is cleared instead (another node's can only be set).
// The own fields are written first, then only the target's drop request
// bytes; for this node the status line's drop indicator follows the flag.
void toggleDropRequest(ConsoleContext& s, int nodeNumber);

// Command 8: the who-is-on list, then the node whose caller is to be logged
// off or locked out. Only the target's command byte is written.
void logOffOrLockOutNode(ConsoleContext& s);

// Command 11: the who-is-on list, then the node whose drop request is to be
// toggled.
void dropNodeToDos(ConsoleContext& s);

// The node number a caller typed: 1 to nodeCount, else 0 (empty, not a
// number, out of range).
int nodeNumberAnswer(const ConsoleContext& s);

}  // namespace varn
