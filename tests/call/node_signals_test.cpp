// Requests between nodes: log off, lock out and the page to node chat posted
// by one node and acted on by another at its next line after the node-check
// interval; only the request bytes of the target's record are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "chat/node_chat.h"
#include "nodes/node_record.h"
#include "call/node_signals.h"
#include "console/node_requests.h"
#include "support/system_fixture.h"
#include "call/call_guards.h"
#include "line/input.h"
#include "line/output.h"

using namespace varn;
using sysfix::exitCodeOf;
using sysfix::Node;
using sysfix::System;

namespace {

constexpr const char* kLockedOut = "You have been Locked Out!";
constexpr const char* kPaged = "You have been paged to Node Chat!  Use (NO)de Chat from the Menu to Chat.";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes of two records that differ.
std::vector<std::size_t> changedBytes(const NodeRecordBytes& a, const NodeRecordBytes& b) {
    // Offsets come out in ascending order, so a test can compare the result with a literal list.
    // An expected {45} proves both that byte 45 changed and that no other byte did. Both records
    // are walked with one index, so they must have the same layout.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) at.push_back(i);
    return at;
}

// The target's line printer, just before and just after the interval.
void lineBeforeTheCheck(Node& n) {
    // Stops 100 ms short of the interval; the 200 ms added by lineAfterTheCheck then lands 100 ms
    // past it. With an interval of 5 the two lines are printed at 4900 and 5100 ms. The pair must
    // run in this order with no other clock advance between. The int64_t cast makes the
    // multiplication 64-bit.
    n.clock.advanceMs(std::int64_t{n.s.cfg.nodeCheckInterval} * 1000 - 100);
    printLine(n.s, 1, "Reading message 12.");
}
void lineAfterTheCheck(Node& n) {
    n.clock.advanceMs(200);
    // Printing is what triggers the node check here, so a pending log off or lock out ends the
    // call inside this printLine, and callers expecting that wrap the helper in exitCodeOf.
    printLine(n.s, 1, "Reading message 13.");
}

}  // namespace

TEST(NodeSignals, LockOutFromNode3ReachesNode5AtItsNextLineAfterTheInterval) {
    System sys;
    Node node3(sys, 3), node5(sys, 5);
    node5.s.node.own.nodeStatus = nodeEnteringMessage;
    // The new status has to be in the file before the snapshot below, or its byte would show up
    // among the changed ones.
    writeOwnNodeRecord(node5.s, false);
    const NodeRecordBytes before = sys.recordBytes(5);

    // Answers two prompts: the node number, then Y against the default N shown in "Lock Out the
    // User? N".
    node3.type("5\rY\r");
    logOffOrLockOutNode(node3.s);
    const std::string asked = node3.take();
    EXPECT_TRUE(contains(asked, "5  Entering a Message             CALLER 5\r\n")) << asked;
    EXPECT_TRUE(contains(asked, "Log Off/Lock Out Which Node Number, (Enter)=abort? ")) << asked;
    EXPECT_TRUE(contains(asked, "Lock Out the User? N")) << asked;
    // The one differing offset, read together with the record check that follows, ties byte 45 to
    // nodeCommand. A changed record layout would need this number changed too.
    EXPECT_EQ(changedBytes(before, sys.recordBytes(5)), std::vector<std::size_t>{45})
        << "only the command byte is posted";
    EXPECT_EQ(sys.record(5).nodeCommand, nodeCommandLockOut);
    EXPECT_EQ(node3.s.node.own, sys.record(3)) << "node 3's own record is untouched by node 5's";

    lineBeforeTheCheck(node5);
    EXPECT_FALSE(contains(node5.sent(), kLockedOut)) << "not before the interval";
    // Exit code 0 is what a forced log off or lock out yields; a node stopping because of a drop
    // request yields 4, as the command 11 test shows.
    int code = exitCodeOf([&] { lineAfterTheCheck(node5); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(contains(node5.sent(), std::string("\r\n") + kLockedOut + "\r\n")) << node5.sent();
    EXPECT_NE(std::find(node5.port->calls.begin(), node5.port->calls.end(), "dtr low"), node5.port->calls.end())
        << "the line is hung up";
    EXPECT_EQ(sys.user(5).securityLevel, 0) << "locked out for good";
    EXPECT_EQ(sys.record(5).nodeStatus, nodeInactive);
    // The command must be gone once it has been carried out, so that the record of the stopped
    // node holds no pending lock out.
    EXPECT_EQ(sys.record(5).nodeCommand, nodeCommandNone);
}

TEST(NodeSignals, LogOffEndsTheCallAndKeepsTheSecurity) {
    System sys;
    Node node1(sys, 1), node2(sys, 2);
    node1.type("2\r\r");  // Enter takes the default N: log off only
    logOffOrLockOutNode(node1.s);
    EXPECT_EQ(sys.record(2).nodeCommand, nodeCommandLogOff);
    lineBeforeTheCheck(node2);
    EXPECT_EQ(exitCodeOf([&] { lineAfterTheCheck(node2); }), 0);
    EXPECT_FALSE(contains(node2.sent(), kLockedOut));
    // The lock out test ends with level 0 at this point; a plain log off leaves the caller's 20
    // alone.
    EXPECT_EQ(sys.user(2).securityLevel, 20);
}

TEST(NodeSignals, RequestsToNodesWithoutACaller) {
    // One refused request: the keys typed at the node prompt, the state given to the target's
    // record, and the exact output expected after the echoed answer.
    struct Case {
        const char* keys;
        int target;
        std::uint8_t targetStatus;
        const char* shown;  // nullptr: nothing after the prompt
    };
    // The first two rows are refused because of the target's status, each with its own message.
    // The other three give the target a status that could be paged or logged off, so only the
    // typed answer can be the cause: a number out of range and a letter end silently, and a bare
    // Enter prints one blank line.
    const Case cases[] = {
        {"4\r", 4, nodeInactive, "\r\nThat Node is not Currently Active!\r\n\r\n"},
        {"4\r", 4, nodeWaitingForCalls, "\r\nThere is no User on that Node!\r\n\r\n"},
        {"9\r", 9, nodeAvailableForChat, nullptr},  // beyond nodeCount
        {"x\r", 4, nodeAvailableForChat, nullptr},
        {"\r", 4, nodeAvailableForChat, "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        System sys;
        Node node1(sys, 1);
        // The record is written straight to the file, with no Node running for the target, so its
        // status can be set freely and nothing else alters it before the comparison at the end.
        NodeRecord r;
        r.nodeStatus = c.targetStatus;
        r.userName = "SOMEONE";
        sys.writeRecord(c.target, r);
        const NodeRecordBytes before = sys.recordBytes(c.target);
        node1.type(c.keys);
        logOffOrLockOutNode(node1.s);
        const std::string out = node1.take();
        const std::string prompt = "Log Off/Lock Out Which Node Number, (Enter)=abort? ";
        // Drops everything up to and including the prompt, then the echo of the typed keys up to
        // the first line end. For "4\r" the rest begins "4\r\n\r\nThat Node", echo is 1, and the
        // text compared starts at offset 3 with "\r\nThat Node". For a bare Enter echo is 0 and
        // "\r\n" remains.
        const std::string after = out.substr(out.find(prompt) + prompt.size());
        const std::size_t echo = after.find("\r\n");
        EXPECT_EQ(after.substr(echo + 2), c.shown ? c.shown : "");
        EXPECT_FALSE(contains(out, "Lock Out the User"));
        EXPECT_EQ(sys.recordBytes(c.target), before);
    }
}

TEST(NodeSignals, PageToChatIsShownOnceAndClearsOnlyThePageFlag) {
    System sys;
    Node node2(sys, 2), node4(sys, 4);
    beginNodeChat(node2.s);
    const NodeRecordBytes before = sys.recordBytes(4);
    // P asks for a page, 4 names the node, and Q leaves the menu so that nodeChatMenu returns.
    node2.type("P\r4\rQ\r");
    EXPECT_EQ(nodeChatMenu(node2.s), AfterChatMenu::QuitChat);
    EXPECT_TRUE(contains(node2.take(), "\r\nMain Channel Chat Request Sent.\r\n"));
    EXPECT_EQ(changedBytes(before, sys.recordBytes(4)), std::vector<std::size_t>{1});

    // Node 4's caller is reading messages meanwhile: a new status and a
    // request from elsewhere arrive in its record before it looks.
    node4.s.node.own.nodeStatus = nodeEnteringMessage;
    // This write must leave the page flag already posted in the file as it is; if it put back node
    // 4's own idea of that flag, the notice expected below would never appear.
    writeOwnNodeRecord(node4.s, false);
    NodeRecord r = sys.record(4);
    r.dropRequest = 1;
    sys.writeRecord(4, r);

    lineBeforeTheCheck(node4);
    EXPECT_FALSE(contains(node4.sent(), kPaged));
    lineAfterTheCheck(node4);
    const std::string shown = node4.take();
    // The notice stands before the line being printed, which shows that the check runs ahead of
    // the output and that the line itself is not lost.
    EXPECT_TRUE(contains(shown, std::string("\r\n") + kPaged + "\r\n\r\nReading message 13.\r\n")) << shown;
    EXPECT_EQ(sys.record(4).pagedToChat, 0);
    EXPECT_EQ(sys.record(4).nodeStatus, nodeEnteringMessage);
    EXPECT_EQ(sys.record(4).dropRequest, 1) << "the drop request posted meanwhile stays";
    // Unlike a log off command, a drop request does not end the call at the check. It is only
    // remembered in the guards, and the caller carries on reading.
    EXPECT_TRUE(node4.s.guards.dropRequested);
    EXPECT_TRUE(node4.s.guards.exitNextIndicator);

    node4.clock.advanceMs(10000);
    printLine(node4.s, 1, "Reading message 14.");
    EXPECT_FALSE(contains(node4.take(), kPaged)) << "once only";
}

TEST(NodeSignals, ARequestWrittenFromAStaleCopyLeavesTheTargetsFreshFields) {
    System sys;
    Node node1(sys, 1), node2(sys, 2);
    // readNodeRecord and writeNodeRequestFields count records from 0, while sys.record counts
    // nodes from 1, so index 1 here is node 2.
    NodeRecord copy = readNodeRecord(node1.s, 1).value();  // node 1's copy of node 2's record
    node2.s.node.own.nodeStatus = nodeTransferring;
    node2.s.node.own.userName = "CALLER 2";
    node2.s.node.own.doorName = "";
    writeOwnNodeRecord(node2.s, false);
    NodeRecord fresh = sys.record(2);
    fresh.pagedToChat = 1;  // another node's page, posted meanwhile
    sys.writeRecord(2, fresh);

    copy.nodeCommand = nodeCommandLogOff;
    copy.dropRequest = 1;
    // The mask names the fields taken from the copy. Its outdated status, names and page flag must
    // be ignored, otherwise the page posted meanwhile would be wiped out.
    ASSERT_TRUE(writeNodeRequestFields(node1.s, 1, copy, nodeRequestCommand | nodeRequestDrop));
    NodeRecord expected = fresh;
    expected.nodeCommand = nodeCommandLogOff;
    expected.dropRequest = 1;
    EXPECT_EQ(sys.record(2), expected);
}

TEST(NodeSignals, NoCheckWithoutAnInterval) {
    System sys;
    Node node1(sys, 1), node2(sys, 2);
    // An interval of 0 turns the check off altogether rather than running it at each line, so even
    // ten minutes later the posted lock out has no effect.
    node2.s.cfg.nodeCheckInterval = 0;
    node1.type("2\rY\r");
    logOffOrLockOutNode(node1.s);
    node2.clock.advanceMs(600000);
    printLine(node2.s, 1, "Still here.");
    EXPECT_FALSE(contains(node2.sent(), kLockedOut));
}

TEST(NodeSignals, DropRequestFromCommand11) {
    System sys;
    Node node1(sys, 1), node2(sys, 2);
    node1.type("2\r");
    dropNodeToDos(node1.s);
    EXPECT_EQ(sys.record(2).dropRequest, 1);
    EXPECT_EQ(sys.record(2).nodeStatus, nodeAvailableForChat);
    EXPECT_EQ(sys.record(2).userName, "CALLER 2");
    EXPECT_EQ(sys.record(1), node1.s.node.own) << "node 1's own record keeps its own fields";
    EXPECT_EQ(sys.record(1).userName, "CALLER 1");
    node1.type("2\r");
    dropNodeToDos(node1.s);
    // Asking twice must not toggle the flag back to 0.
    EXPECT_EQ(sys.record(2).dropRequest, 1) << "another node's request can only be set";

    node1.type("7\r");
    dropNodeToDos(node1.s);
    EXPECT_TRUE(contains(node1.take(), "That Node is not Currently Active!\r\n\r\n"));

    // The target takes the flag at its next check and stops after the call.
    node2.clock.advanceMs(6000);
    printLine(node2.s, 1, "A line.");
    EXPECT_TRUE(node2.s.guards.dropRequested);
    // The call ends as an ordinary log off, yet the code is 4 instead of 0 because the guard set
    // at the check makes the node stop.
    EXPECT_EQ(exitCodeOf([&] { endCall(node2.s, EndReason::LoggedOff); }), 4);
}

// A caller who only sits at a prompt (no key, no output) is reached all the
// same: the wait for the key runs the node check at its interval.
TEST(NodeSignals, ARequestReachesACallerIdleAtAPromptWithinTheInterval) {
    for (bool lockOut : {false, true}) {
        SCOPED_TRACE(lockOut ? "lock out" : "log off");
        System sys;
        Node node1(sys, 1), node2(sys, 2);
        node1.type(lockOut ? "2\rY\r" : "2\r\r");
        logOffOrLockOutNode(node1.s);

        // Stays -1 unless the hook runs, so the ASSERT_GE below fails if the prompt ended in some
        // other way than through the end of the call.
        std::int64_t endedAt = -1;
        // Notes the virtual time at which the call is being closed, then still does the saving,
        // because the security level is read back from the user record afterwards.
        node2.s.guards.hooks.saveCallerRecord = [&](Call& s, int minutes) {
            endedAt = node2.clock.monotonicMs();
            storeMinutesAndSaveUser(s, minutes);
        };
        const std::int64_t start = node2.clock.monotonicMs();
        // No keys are queued, so the prompt can only end through the node check; the waiting
        // itself moves the virtual clock forward.
        EXPECT_EQ(exitCodeOf([&] { promptInput(node2.s, {.text = "Command", .maxLength = 20}); }), 0);
        ASSERT_GE(endedAt, start) << "the call ended through the node check";
        // Allows one second beyond the interval: with an interval of 5 the call must be over
        // within 6000 ms.
        EXPECT_LE(endedAt - start, (std::int64_t{node2.s.cfg.nodeCheckInterval} + 1) * 1000);
        EXPECT_EQ(contains(node2.sent(), std::string("\r\n") + kLockedOut + "\r\n"), lockOut) << node2.sent();
        EXPECT_EQ(sys.user(2).securityLevel, lockOut ? 0 : 20);
        const std::vector<std::string> log = node2.logTexts();
        EXPECT_NE(std::find(log.begin(), log.end(), "12/23/26 CALLER 2 Forced Off"), log.end());
    }
}

// A page that arrives while the caller sits at a prompt is shown at once on
// a line of its own, and the prompt follows it again as it stood, what was
// typed included; the answer goes on from there.
TEST(NodeSignals, APageShownAtAnIdlePromptRedrawsThePrompt) {
    const std::string notice = std::string("\r\n") + kPaged + "\r\n\r\n";
    struct Case {
        const char* what;
        std::function<void(Session&)> ask;
        const char* typed;  // before the page
        const char* later;  // after it
        std::string shown;
    };
    // Each row is a different kind of wait that has to redraw itself: plain text, masked text as
    // asterisks, an untouched default, a bare key press and an editor line. In the last, the
    // backspace removes the d of "carried" and "ab" follows, so the redraw shows "carrieab" and
    // not the keystrokes that led to it.
    const Case cases[] = {
        {"answer", [](Session& s) { promptInput(s, {.text = "Command", .maxLength = 20}); }, "ab", "cd\r",
         "Command? ab" + notice + "Command? abcd\r\n"},
        {"password", [](Session& s) { promptInput(s, {.text = "Enter Password (No Echo)", .maxLength = 20, .mask = true}); },
         "ab", "c\r", "Enter Password (No Echo)? **" + notice + "Enter Password (No Echo)? ***\r\n"},
        {"default still shown", [](Session& s) { promptInput(s, {.text = "Lock Out the User", .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "N"}); },
         "", "\r", "Lock Out the User? N" + notice + "Lock Out the User? N\r\n"},
        {"single key",
         [](Session& s) {
             printLine(s, 0, "Press (Any Key) To Continue");
             getKey(s);
         },
         "", "x", "Press (Any Key) To Continue" + notice + "Press (Any Key) To Continue"},
        {"editor line with carried text",
         [](Session& s) {
             printPlain(s, 0, "  1: ");
             // The carried text is put in the editor's line and also printed, since
             // readWrappedLine continues from text that is already on the screen.
             s.input.editorLines.set(1, "carried");
             printPlain(s, 0, "carried");
             readWrappedLine(s, 1);
         },
         "\bab", "\r", "  1: carried\b \bab" + notice + "  1: carrieab\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        System sys;
        Node node2(sys, 2);
        NodeRecord r = sys.record(2);
        r.pagedToChat = 1;
        sys.writeRecord(2, r);
        node2.type(c.typed);
        // The rest comes from the SysOp's keyboard once the check is over.
        const std::int64_t afterCheck = (std::int64_t{node2.s.cfg.nodeCheckInterval} + 1) * 1000;
        // Holds back the SysOp's keys until a second after the interval, so the page is certain to
        // arrive while the prompt is idle, between the typed and later parts.
        node2.console.ready = [&] { return node2.clock.monotonicMs() >= afterCheck; };
        node2.console.press(c.later);
        c.ask(node2.s);
        // The whole output is compared, so a missing redraw, a second notice or a lost character
        // all fail here.
        EXPECT_EQ(node2.seen(), c.shown);
        EXPECT_EQ(sys.record(2).pagedToChat, 0);
    }
}

