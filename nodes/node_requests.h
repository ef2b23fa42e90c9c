// Requests one node posts to another through the node information file.
#pragma once

namespace varn {

struct Session;

// Sets the drop-to-DOS request of node `nodeNumber` (1-99); for this node a
// request already set is cleared instead (another node's can only be set).
// Only the target's drop request bytes are written; for this node the status
// line's drop indicator follows the flag. The buffer holds the own record afterwards.
void toggleDropRequest(Session& s, int nodeNumber);

}  // namespace varn
