// Node chat between sessions of one system: what each caller sees of the
// others, channels, paging, a call that ends in chat, and chat files that
// were damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/node_chat.h"
#include "nodes/node_record.h"
#include "support/system_fixture.h"
#include "call/call_guards.h"

using namespace varn;
using sysfix::exitCodeOf;
using sysfix::Node;
using sysfix::System;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs chat passes until the node's typed keys are used up, then one more
// that reads what others wrote.
void pump(Node& n) {
    while (!n.port->input.empty()) ASSERT_TRUE(nodeChatPass(n.s));
    ASSERT_TRUE(nodeChatPass(n.s));
}

// The caller types keys in chat; the rest of the others' text is read after.
void say(Node& n, const std::string& keys) {
    n.type(keys);
    pump(n);
}

std::vector<ChatRecord> records(const System& sys) {
    const std::vector<std::uint8_t> all = sys.chatBytes();
    std::vector<ChatRecord> out;
    for (std::size_t i = 0; i + kChatRecordSize <= all.size(); i += kChatRecordSize)
        out.push_back({all[i], all[i + 1], all[i + 2]});
    return out;
}

}  // namespace

TEST(NodeChat, TwoCallersInTheMainChannelSeeEachOthersText) {
    System sys;
    Node a(sys, 1, TerminalMode::ColorAnsi), b(sys, 2, TerminalMode::NonAnsi);
    beginNodeChat(a.s);
    EXPECT_EQ(a.take(),
              "\r\n\x1b[31;1mNode Chat (Main Channel) Entered.  (Esc) for Command Menu.\r\n\r\n"
              "\x1b[37;1m (You are alone in this Channel) \r\n");
    EXPECT_EQ(sys.record(1).nodeStatus, nodeChatMainChannel);
    beginNodeChat(b.s);
    EXPECT_TRUE(contains(b.take(), " (There are 2 of you in this Channel)\r\n"));

    pump(a);
    EXPECT_EQ(a.take(), "\x1b[37;1m (Node 2 entered this channel, there are now 2 of you in this channel) \r\n");

    say(a, "Hi\r");
    EXPECT_EQ(a.take(), "\x1b[33;1mHi\r\n") << "own text echoed in the own colour";
    pump(b);
    EXPECT_EQ(b.take(), " (N1) Hi\r\n");

    say(b, "yo\bu");
    EXPECT_EQ(b.take(), " (N2) yo\b \bu");
    pump(a);
    EXPECT_EQ(a.take(), "\x1b[32;1myo\b \bu") << "node 2's text in green";

    b.type("\x1b\r");  // the menu, and Enter goes back to chat
    pump(b);
    EXPECT_TRUE(contains(b.take(), "(T)oggle Availability, (C)hange Channel, (P)age User, (Q)uit, (Enter)=return"));
    b.type("\x1bQ\r");
    EXPECT_FALSE(nodeChatPass(b.s));
    finishNodeChat(b.s);
    EXPECT_EQ(sys.record(2).nodeStatus, nodeAvailableForChat);
    pump(a);
    EXPECT_EQ(a.take(), "\x1b[37;1m (Node 2 exited this channel, you are now alone in this channel) \r\n");

    const std::vector<ChatRecord> expected = {
        {0, 254, 1}, {0, 254, 2}, {0, 1, 'H'}, {0, 1, 'i'}, {0, 1, '\r'},
        {0, 2, 'y'}, {0, 2, 'o'}, {0, 2, '\b'}, {0, 2, 'u'}, {0, 255, 2}};
    EXPECT_EQ(records(sys), expected);
}

TEST(NodeChat, TheMarkerShowsWheneverTheSpeakerChanges) {
    System sys;
    Node a(sys, 1), b(sys, 2), c(sys, 8);  // 2 and 8 share a colour
    beginNodeChat(a.s);
    beginNodeChat(b.s);
    beginNodeChat(c.s);
    pump(a);
    a.take();
    say(b, "ab");
    say(c, "c");
    say(b, "d");
    say(a, "e");
    pump(a);
    EXPECT_EQ(a.take(), " (N2) ab (N8) c (N2) d (N1) e") << "what others wrote is shown before the own key";
}

TEST(NodeChat, EntryShowsNothingTypedBefore) {
    System sys;
    Node a(sys, 1), b(sys, 2);
    beginNodeChat(a.s);
    say(a, "before");
    beginNodeChat(b.s);
    b.take();
    pump(b);
    EXPECT_EQ(b.take(), "");
    say(a, "after");
    pump(b);
    EXPECT_EQ(b.take(), " (N1) after");
}

TEST(NodeChat, NumberedChannelsHoldTwo) {
    System sys;
    Node a(sys, 1), b(sys, 2), c(sys, 3);
    for (Node* n : {&a, &b, &c}) beginNodeChat(n->s);
    a.type("C\r5\r\r");
    EXPECT_EQ(nodeChatMenu(a.s), AfterChatMenu::BackToChat);
    EXPECT_TRUE(contains(a.take(), " (You are alone in this Channel) \r\n"));
    b.type("C\r5\r\r");
    nodeChatMenu(b.s);
    EXPECT_TRUE(contains(b.take(), " (There are 2 of you in this Channel)\r\n"));
    EXPECT_EQ(sys.record(1).nodeStatus, 5);

    c.type("C\r5\r\r");
    nodeChatMenu(c.s);
    EXPECT_TRUE(contains(c.take(), "\r\nThere are Already Two Users in that Channel!\r\n"));
    EXPECT_EQ(c.s.nodeChat.chatChannel, 0);
    EXPECT_EQ(sys.record(3).nodeStatus, nodeChatMainChannel);

    // Channel 5 and the main channel do not hear each other.
    say(b, "five");
    b.take();
    say(c, "main");
    pump(a);
    EXPECT_EQ(a.take(), " (Node 2 entered this channel, there are now 2 of you in this channel) \r\n (N2) five");
    pump(c);
    EXPECT_FALSE(contains(c.take(), "five"));

    // Back to the main channel: a leave in 5, an entry in 0.
    a.type("C\rm\r\r");
    nodeChatMenu(a.s);
    pump(b);
    EXPECT_EQ(b.take(), " (Node 1 exited this channel, you are now alone in this channel) \r\n");
    pump(c);
    EXPECT_EQ(c.take(), " (Node 1 entered this channel, there are now 2 of you in this channel) \r\n");
}

TEST(NodeChat, ChannelAnswersOutsideTheTableChangeNothing) {
    for (const char* answer : {"x", "-1", "5x", " "}) {
        SCOPED_TRACE(answer);
        System sys;
        Node a(sys, 1);
        beginNodeChat(a.s);
        const std::size_t before = sys.chatBytes().size();
        a.type(std::string("C\r") + answer + "\r\r");
        nodeChatMenu(a.s);
        EXPECT_EQ(a.s.nodeChat.chatChannel, 0);
        EXPECT_EQ(sys.record(1).nodeStatus, nodeChatMainChannel);
        EXPECT_EQ(sys.chatBytes().size(), before);
    }
}

TEST(NodeChat, ACallThatEndsInChatLeavesAForcedOffRecord) {
    System sys;
    Node a(sys, 1), b(sys, 2), c(sys, 3);
    for (Node* n : {&a, &b, &c}) beginNodeChat(n->s);
    pump(a);
    a.take();
    c.port->carrierOn = false;
    EXPECT_EQ(exitCodeOf([&] { nodeChatPass(c.s); }), 0);
    EXPECT_EQ(records(sys).back(), (ChatRecord{0, chatForcedOff, 3}));
    pump(a);
    EXPECT_EQ(a.take(), " (Node 3 was forced off, there are now 2 of you in this channel) \r\n");
    EXPECT_EQ(exitCodeOf([&] { endCall(b.s, EndReason::LoggedOff); }), 0);
    pump(a);
    EXPECT_EQ(a.take(), " (Node 2 was forced off, you are now alone in this channel) \r\n");
    EXPECT_EQ(exitCodeOf([&] { endCall(a.s, EndReason::LoggedOff); }), 0);
    EXPECT_EQ(records(sys).size(), 6u) << "one forced-off record per node";
}

TEST(NodeChat, PagingAnUnavailableNodeNeedsTheSecurity) {
    struct Case {
        std::uint8_t targetStatus;
        int pagerSecurity;
        bool sent;
    };
    const Case cases[] = {
        {nodeAvailableForChat, 10, true},     {nodeUnavailableForChat, 10, false},
        {nodeUnavailableForChat, 50, true},   {nodeWaitingForCalls, 100, false},
        {nodeChatMainChannel, 100, false},    {nodeInactive, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.targetStatus) + " " + std::to_string(c.pagerSecurity));
        System sys;
        Node a(sys, 1);
        a.s.cfg.security(CommandSecurity::ChatWithUnavailable) = 50;
        a.s.user.record.securityLevel = static_cast<std::int16_t>(c.pagerSecurity);
        NodeRecord r;
        r.nodeStatus = c.targetStatus;
        sys.writeRecord(2, r);
        beginNodeChat(a.s);
        a.take();
        a.type("P\r2\r\r");
        nodeChatMenu(a.s);
        const std::string out = a.take();
        EXPECT_TRUE(contains(out, " Chat Color\r\n")) << "the list shows the chat colours";
        EXPECT_TRUE(contains(out, c.sent ? "Main Channel Chat Request Sent." : "That Node is not Available to be Paged!"));
        EXPECT_EQ(sys.record(2).pagedToChat, c.sent ? 1 : 0);
        EXPECT_EQ(a.s.node.own, sys.record(1));
    }
}

TEST(NodeChat, AvailabilityToggle) {
    System sys;
    Node a(sys, 1), b(sys, 2);
    a.s.input.answerWords[0] = "CH";
    a.s.input.answerWords[1] = "T";
    a.s.input.answerWordCount = 2;
    enterNodeChat(a.s);
    EXPECT_EQ(a.take(), "You are now Unavailable for Node Chat.\r\n");
    EXPECT_EQ(sys.record(1).nodeStatus, nodeUnavailableForChat);
    EXPECT_FALSE(a.s.call.nodeChatAvailable);

    // In chat the status stays the channel's, so the others still count
    // the caller; leaving restores the chosen one.
    beginNodeChat(a.s);
    beginNodeChat(b.s);
    a.type("T\r\r");
    nodeChatMenu(a.s);
    EXPECT_TRUE(contains(a.take(), "\r\nYou are now Available for Node Chat.\r\n"));
    EXPECT_EQ(sys.record(1).nodeStatus, nodeChatMainChannel);
    EXPECT_EQ(countChannelUsers(b.s), 2);
    a.type("T\rQ\r");
    nodeChatMenu(a.s);
    EXPECT_EQ(sys.record(1).nodeStatus, nodeUnavailableForChat);
}

TEST(NodeChat, DamagedChatFile) {
    System sys;
    Node a(sys, 1, TerminalMode::ColorAnsi), b(sys, 2);
    sys.appendChatBytes({1, 2});  // a partial record from before
    beginNodeChat(a.s);
    EXPECT_EQ(sys.chatBytes().size() % kChatRecordSize, 0u) << "the entry is padded to a record boundary";
    beginNodeChat(b.s);
    pump(a);
    a.take();

    sys.appendChatBytes({
        0, 0, 'x',              // kind 0 is no node
        0, 254, 0,              // nor is node 0
        0, 253, 200,            // nor 200
        0, 3, 27,               // an Esc would steer the caller's terminal
        0, 3, 0,                // nor is a NUL text
        200, 3, 'y',            // a channel that cannot be
        0, 1, 'z',              // "own" text written by someone else
        0, 3, 'w',              // the one record to show
        0, 2,                   // and half of one
    });
    pump(a);
    EXPECT_EQ(a.take(), "\x1b[36;1mw");

    say(b, "ok");  // lands after the half record, padded
    EXPECT_EQ(sys.chatBytes().size() % kChatRecordSize, 0u);
    pump(a);
    EXPECT_EQ(a.take(), "\x1b[32;1mok");

    // A file cut short while a node is in chat: the node reads on from the end.
    std::filesystem::resize_file(sys.path("DATA/NODECHAT.DAT"), 4);
    pump(a);
    say(b, "!");
    pump(a);
    EXPECT_EQ(a.take(), "!");
}
