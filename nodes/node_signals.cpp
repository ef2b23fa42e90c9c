/*
 * Acts on requests posted to this node and posts requests to others, with the node file as the
 * only channel between them. The posting commands show the list, take a node number, look at the
 * target's status and write one request field; the target finds it at its next checkNodeSignals.
 * That check runs from the line printer through the hook set by installNodeSignals, so it can come
 * in the middle of other output.
 */
#include "nodes/node_signals.h"

#include <string>

#include "common/session.h"
#include "nodes/node_record.h"
#include "nodes/node_requests.h"
#include "nodes/who_is_on.h"
#include "terminal/call_guards.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace varn {

namespace {

constexpr std::string_view kNotActive = "That Node is not Currently Active!";

}  // namespace

void checkNodeSignals(Session& s) {
    const int own = ownNodeIndex(s);
    // Set before the read, in whole seconds, so a check that could not read the record counts as
    // done too.
    s.display.lastNodeCheck = s.clock.monotonicMs() / 1000;
    // Without the record there is nothing new to act on.
    if (!readNodeRecord(s, own)) return;
    // Both flags follow the record in either direction, so a request that has been withdrawn
    // clears them again.
    const bool drop = s.node.record.dropRequest != 0;
    s.sysop.exitNextIndicator = drop;
    s.guards.dropRequested = drop;

    switch (s.node.record.nodeCommand) {
        case nodeCommandLogOff:
            // There is no break because saveAndEndCall is relied on not to return; if it did, a
            // log-off would run on into the lock-out.
            saveAndEndCall(s, endForcedOff);
        case nodeCommandLockOut:
            newLines(s, 1);
            setColourRed(s);
            printLine(s, 1, "You have been Locked Out!");
            s.user.record.securityLevel = 0;
            saveAndEndCall(s, endForcedOff);
        default:
            break;
    }

    if (s.node.record.pagedToChat != 0) {
        newLines(s, 1);
        setColourRed(s);
        // Only the page flag is written back: a request another node posts
        // in the meantime is not undone.
        s.node.record.pagedToChat = 0;
        // Cleared in the file before the notice is printed: the line printer can start this check
        // again, and the page must not be found a second time.
        writeNodeRequestFields(s, own, nodeRequestPage);
        printLine(s, 2, "You have been paged to Node Chat!  Use (NO)de Chat from the Menu to Chat.");
    }
}

void installNodeSignals(Session& s) { s.display.hooks.checkNodeSignals = checkNodeSignals; }

int nodeNumberAnswer(const Session& s) {
    const std::string& a = s.input.inputAnswer;
    // Two digits at most, so "100" gives 0 and n cannot overflow. "07" is taken as 7, while "-1"
    // fails the digit test below.
    if (a.empty() || a.size() > 2) return 0;
    int n = 0;
    for (char c : a) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= s.cfg.nodeCount && n <= kNodeFileRecords ? n : 0;
}

void logOffOrLockOutNode(Session& s) {
    const int own = ownNodeIndex(s);
    newLines(s, 1);
    showWhoIsOn(s, false);
    newLines(s, 1);
    setColourGreen(s);
    promptInput(s, 2, 2, false, "Log Off/Lock Out Which Node Number, (Enter)=abort", nullptr);
    if (s.input.inputAnswer.empty()) {
        newLines(s, 1);
        return;
    }
    const int target = nodeNumberAnswer(s);
    if (target == 0) return;
    if (readNodeRecord(s, target - 1)) {
        const std::uint8_t status = s.node.record.nodeStatus;
        // A node that is inactive or waiting has no caller to act on, so nothing is posted to it.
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
            // The default is No, so plain Enter logs the user off without locking them out.
            promptInput(s, 1, 1, false, "Lock Out the User", "N");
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

void dropNodeToDos(Session& s) {
    const int own = ownNodeIndex(s);
    newLines(s, 1);
    showWhoIsOn(s, false);
    newLines(s, 1);
    setColourGreen(s);
    promptInput(s, 2, 2, false, "Drop Which Node Number to DOS, (Enter)=abort", nullptr);
    // Printed before the answer is looked at, so an abort gets the blank line as well.
    newLines(s, 1);
    // An answer of 0 stops here before its index of -1 is used for a read.
    if (const int target = nodeNumberAnswer(s); target != 0 && readNodeRecord(s, target - 1)) {
        // Unlike command 8, this one accepts a node that is waiting for calls: it needs a running
        // node, not a caller.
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
