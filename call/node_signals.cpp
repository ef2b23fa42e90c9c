#include "call/node_signals.h"

#include <string>

#include "call/call.h"
#include "nodes/node_record.h"
#include "call/call_guards.h"
#include "line/output.h"

namespace varn {

void checkNodeSignals(Call& s) {
    const int own = ownNodeIndex(s);
    s.display.lastNodeCheck = s.clock.monotonicMs() / 1000;
    // Without the record there is nothing new to act on.
    if (!rereadOwnNodeRecord(s)) return;
    NodeRecord& r = s.node.own;
    const bool drop = r.dropRequest != 0;
    s.guards.exitNextIndicator = drop;
    s.guards.dropRequested = drop;

    switch (r.nodeCommand) {
        case nodeCommandLogOff:
            saveAndEndCall(s, EndReason::ForcedOff);
        case nodeCommandLockOut:
            newLines(s, 1);
            setColourRed(s);
            printLine(s, 1, "You have been Locked Out!");
            s.user.record.securityLevel = 0;
            saveAndEndCall(s, EndReason::ForcedOff);
        default:
            break;
    }

    if (r.pagedToChat != 0) {
        newLines(s, 1);
        setColourRed(s);
        // Only the page flag is written back: a request another node posts
        // in the meantime is not undone.
        r.pagedToChat = 0;
        writeNodeRequestFields(s, own, r, nodeRequestPage);
        printLine(s, 2, "You have been paged to Node Chat!  Use (NO)de Chat from the Menu to Chat.");
        // Shown while the caller sat at a prompt: the prompt comes again below it.
        if (s.input.redrawInput) s.input.redrawInput();
    }
}

void installNodeSignals(Call& s) {
    s.display.hooks.checkNodeSignals = [&s](Terminal&) { checkNodeSignals(s); };
}

}  // namespace varn
