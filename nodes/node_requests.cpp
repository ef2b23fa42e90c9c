#include "nodes/node_requests.h"

#include "common/session.h"
#include "nodes/node_record.h"
#include "terminal/status_lines.h"

namespace varn {

void toggleDropRequest(Session& s, int nodeNumber) {
    const int own = ownNodeIndex(s);
    const int target = nodeNumber - 1;
    // The own fields first, so the buffer can take the target's record.
    writeNodeRecord(s, own, /*whole=*/false);
    // Without the target's record there is nothing to post to.
    if (!readNodeRecord(s, target) && target != own) return;
    NodeRecord& r = s.node.record;
    const bool set = !(target == own && r.dropRequest != 0);
    r.dropRequest = set ? 1 : 0;
    // Only the request bytes: the target's own fields, which it may have
    // rewritten since the read, stay as the target left them.
    writeNodeRequestFields(s, target, nodeRequestDrop);
    if (target == own) {
        s.sysop.exitNextIndicator = set;
        s.guards.dropRequested = set;
        updateStatusLine(s);
    }
    readNodeRecord(s, own);
}

}  // namespace varn
