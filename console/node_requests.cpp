#include "console/node_requests.h"

#include "console/console_context.h"
#include "nodes/node_record.h"
#include "console/status_lines.h"
#include "line/input.h"
#include "line/output.h"
#include "nodes/who_is_on.h"

namespace varn {

namespace {

constexpr std::string_view kNotActive = "That Node is not Currently Active!";

}  // namespace


void toggleDropRequest(ConsoleContext& s, int nodeNumber) {
    const int own = ownNodeIndex(s);
    const int target = nodeNumber - 1;
    // The own fields first, so the record shows this node as it is now.
    writeOwnNodeRecord(s, /*whole=*/false);
    // Only the request bytes are written: the target's own fields, which it
    // may have rewritten since the read, stay as the target left them.
    if (target != own) {
        // Another node's request can only be set. Without the target's
        // record there is nothing to post to.
        std::optional<NodeRecord> r = readNodeRecord(s, target);
        if (!r) return;
        r->dropRequest = 1;
        writeNodeRequestFields(s, target, *r, nodeRequestDrop);
        return;
    }
    // The own request toggles, from the file's value when it can be read.
    rereadOwnNodeRecord(s);
    NodeRecord& r = s.node.own;
    const bool set = r.dropRequest == 0;
    r.dropRequest = set ? 1 : 0;
    writeNodeRequestFields(s, own, r, nodeRequestDrop);
    s.guards.exitNextIndicator = set;
    s.guards.dropRequested = set;
    updateStatusLine(s);
}


int nodeNumberAnswer(const ConsoleContext& s) {
    const std::string& a = s.input.inputAnswer;
    if (a.empty() || a.size() > 2) return 0;
    int n = 0;
    for (char c : a) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= s.cfg.nodeCount && n <= kNodeFileRecords ? n : 0;
}

void logOffOrLockOutNode(ConsoleContext& s) {
    newLines(s, 1);
    showWhoIsOn(s, false);
    newLines(s, 1);
    setColourGreen(s);
    promptInput(s, {.text = "Log Off/Lock Out Which Node Number, (Enter)=abort", .maxLength = 2, .fieldWidth = 2});
    if (s.input.inputAnswer.empty()) {
        newLines(s, 1);
        return;
    }
    const int target = nodeNumberAnswer(s);
    if (target == 0) return;
    if (const std::optional<NodeRecord> seen = readNodeRecord(s, target - 1)) {
        const std::uint8_t status = seen->nodeStatus;
        if (status == nodeInactive) {
            newLines(s, 1);
            setColourRed(s);
            printLine(s, 2, kNotActive);
        } else if (status == nodeWaitingForCalls) {
            newLines(s, 1);
            setColourRed(s);
            printLine(s, 2, "There is no User on that Node!");
        } else {
            newLines(s, 1);
            setColourYellow(s);
            promptInput(s, {.text = "Lock Out the User", .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "N"});
            const bool lockOut = s.input.answerIsYes;
            // Only the command byte goes into the target's record, taken again
            // after the question: its status and caller are the target's to
            // write.
            NodeRecord r = readNodeRecord(s, target - 1).value_or(*seen);
            r.nodeCommand = lockOut ? nodeCommandLockOut : nodeCommandLogOff;
            writeNodeRequestFields(s, target - 1, r, nodeRequestCommand);
            newLines(s, 1);
        }
    }
}

void dropNodeToDos(ConsoleContext& s) {
    newLines(s, 1);
    showWhoIsOn(s, false);
    newLines(s, 1);
    setColourGreen(s);
    promptInput(s, {.text = "Drop Which Node Number to DOS, (Enter)=abort", .maxLength = 2, .fieldWidth = 2});
    newLines(s, 1);
    const int target = nodeNumberAnswer(s);
    const std::optional<NodeRecord> r = target != 0 ? readNodeRecord(s, target - 1) : std::nullopt;
    if (!r) return;
    if (r->nodeStatus != nodeInactive) {
        toggleDropRequest(s, target);
    } else {
        setColourRed(s);
        printLine(s, 2, kNotActive);
    }
}

}  // namespace varn
