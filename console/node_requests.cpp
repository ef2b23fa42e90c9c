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
        s.guards.exitNextIndicator = set;
        s.guards.dropRequested = set;
        updateStatusLine(s);
    }
    readNodeRecord(s, own);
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
    const int own = ownNodeIndex(s);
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
    if (readNodeRecord(s, target - 1)) {
        const std::uint8_t status = s.node.record.nodeStatus;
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
            // Only the command byte goes into the target's record: its status
            // and caller are the target's to write.
            readNodeRecord(s, target - 1);
            s.node.record.nodeCommand = lockOut ? nodeCommandLockOut : nodeCommandLogOff;
            writeNodeRequestFields(s, target - 1, nodeRequestCommand);
            newLines(s, 1);
        }
    }
    readNodeRecord(s, own);
}

void dropNodeToDos(ConsoleContext& s) {
    const int own = ownNodeIndex(s);
    newLines(s, 1);
    showWhoIsOn(s, false);
    newLines(s, 1);
    setColourGreen(s);
    promptInput(s, {.text = "Drop Which Node Number to DOS, (Enter)=abort", .maxLength = 2, .fieldWidth = 2});
    newLines(s, 1);
    if (const int target = nodeNumberAnswer(s); target != 0 && readNodeRecord(s, target - 1)) {
        if (s.node.record.nodeStatus != nodeInactive) {
            toggleDropRequest(s, target);
        } else {
            setColourRed(s);
            printLine(s, 2, kNotActive);
        }
    }
    readNodeRecord(s, own);
}

}  // namespace varn
