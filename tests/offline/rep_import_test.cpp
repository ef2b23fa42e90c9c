// Reply packets: the reader on damaged files (a table), the import of
// messages into their conferences under the rules of message entry, the
// subject prefixes, and the control messages ADD, DROP and RESET. The
// packets are built here byte by byte, not with the packet writer's code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "messages/conference_join.h"
#include "messages/conference_record.h"
#include "messages/message_base.h"
#include "messages/message_base_fixture.h"
#include "messages/message_base_state.h"
#include "messages/message_text.h"
#include "offline/rep_import.h"
#include "offline/rep_reader.h"
#include "support/system_fixture.h"

using namespace varn;

namespace {

// The defaults make a valid public message, so a test sets only the fields it is about. Numbers
// are held as text, which lets a test write one that is malformed or out of range.
struct Reply {
    char status = ' ';
    std::string conference = "0";
    std::string to = "ALL";
    std::string from = "SOMEONE ELSE";
    std::string subject = "HELLO";
    std::string password;
    std::string referTo = "0";
    std::string text = "Line one\xE3Line two\xE3";
    std::string blockCount;  // empty: the right count
    unsigned char active = 0xE1;
};

// Cuts first and pads afterwards, so the result has exactly the given width and the subtraction
// cannot go below zero.
std::string field(const std::string& text, std::size_t width) {
    std::string f = text.substr(0, width);
    f.append(width - f.size(), ' ');
    return f;
}

// One reply message: its header block and text blocks.
std::string replyBlocks(const Reply& r) {
    // The outer remainder keeps text that already fills its blocks, or is empty, from gaining a
    // block of blanks. The default text has 18 bytes and gets 110 blanks, so its count is 2 with
    // the header.
    std::string text = r.text;
    text.append((128 - text.size() % 128) % 128, ' ');
    const std::string count = r.blockCount.empty() ? std::to_string(1 + text.size() / 128) : r.blockCount;
    std::string h;
    h += r.status;
    h += field(r.conference, 7);
    h += "12-24-26";
    h += "09:30";
    h += field(r.to, 25) + field(r.from, 25) + field(r.subject, 25) + field(r.password, 12);
    h += field(r.referTo, 8) + field(count, 6);
    h += static_cast<char>(r.active);
    // The two binary conference bytes stay zero in each reply; the conference stands as text in
    // the number field, and the importer has to take it from there.
    h += std::string("\0\0   ", 5);
    return h + text;
}

std::vector<std::uint8_t> packet(const std::vector<Reply>& replies) {
    std::string all = field("TESTBBS", 128);
    for (const Reply& r : replies) all += replyBlocks(r);
    return std::vector<std::uint8_t>(all.begin(), all.end());
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Reading stops at the first damaged message and keeps those before it. After a count of 0 the
// start of the next message is unknown, so the good one behind it is not read either. A count of 1
// is valid, a header without text, and so is a file that is empty or ends after the banner.
TEST(RepReader, DamagedFilesStopCleanly) {
    const std::string good = replyBlocks(Reply{});
    const std::string banner = field("X", 128);
    struct Case {
        const char* what;
        std::string file;
        std::size_t messages;
        bool damaged;
    };
    Reply zero;
    zero.blockCount = "0";
    Reply past;
    past.blockCount = "99";
    Reply junk;
    junk.blockCount = "2x";
    Reply empty;
    empty.text = "";
    const Case cases[] = {
        {"empty file", "", 0, false},
        {"banner only", banner, 0, false},
        {"one message", banner + good, 1, false},
        {"count 0", banner + good + replyBlocks(zero) + good, 1, true},
        {"past the end", banner + replyBlocks(past), 0, true},
        {"malformed count", banner + good + replyBlocks(junk), 1, true},
        {"cut mid-block", banner + good + good.substr(0, 200), 1, true},
        {"no text blocks", banner + replyBlocks(empty), 1, false},
    };
    for (const Case& c : cases) {
        const RepRead r = readRepMessages(bytes(c.file));
        EXPECT_EQ(r.messages.size(), c.messages) << c.what;
        EXPECT_EQ(!r.error.empty(), c.damaged) << c.what;
    }
}

TEST(RepReader, TextLinesCleanedAndWrapped) {
    // The literal is split because "\x01b" would be read as one escape, and the length 7 keeps the
    // zero byte inside. The control bytes vanish without ending the line, and 200 letters wrap at
    // 79 into 79, 79 and 42. By the same width 32768 letters need 415 lines.
    std::string raw = std::string("a\x01" "b\x02" "c\0d", 7) + "\xE3" + std::string(200, 'x');
    const std::vector<std::string> lines = repTextLines(bytes(raw));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "abcd");
    EXPECT_EQ(lines[1], std::string(79, 'x'));
    EXPECT_EQ(lines[3], std::string(200 - 158, 'x'));
    // A 32 KB line without any 0xE3, and 10,000 messages, read without trouble.
    EXPECT_EQ(repTextLines(bytes(std::string(32768, 'y'))).size(), 415u);
    std::vector<Reply> many(10000);
    EXPECT_EQ(readRepMessages(packet(many)).messages.size(), 10000u);
}

// The caller may enter messages and ask for receipts. Conference 1 starts with three messages, so
// the first import there becomes number 4; conference 5 is an echo conference and 6 is closed to
// the caller. The checks are EXPECT because ASSERT cannot be used in a constructor or in a
// function that returns a value.
struct ImportBoard : sysfix::Board {
    ImportBoard() {
        s.cfg.sysopName = "JANE SYSOP";
        s.cfg.securityEnterMessage = 10;
        s.cfg.securityReturnReceipt = 10;
        writeConference(0, "MAIN BOARD");
        writeConference(1, "SECOND");
        ConferenceRecord echo = writeConference(5, "ECHO");
        echo.echoConference = 1;
        EXPECT_TRUE(writeConferenceRecord(config(1).conferenceFile, 5, echo));
        writeConference(6, "LOCKED");
        s.user.conferenceAccess[6] = ' ';
        for (int n : {0, 1, 5}) s.user.scanSelection[static_cast<std::size_t>(n)] = 'X';
        EXPECT_TRUE(writeMessageBase(path("MSGS/CONF1"), {sampleMessage("BILL BOE", 1), sampleMessage("BILL BOE", 2),
                                                         sampleMessage("BILL BOE", 3)},
                                     clock));
        EXPECT_TRUE(openConference(s, 0));
    }
    // Opens the conference and leaves it open, so any check of the current conference has to come
    // before the first call of this or of high().
    MessageHeader header(int conference, std::int32_t number) {
        EXPECT_TRUE(openConference(s, conference));
        waitForMessageBase(s);
        EXPECT_EQ(loadMessage(s, number), MessageLookup::Loaded);
        return s.messageBase.header;
    }
    std::int32_t high(int conference) {
        EXPECT_TRUE(openConference(s, conference));
        waitForMessageBase(s);
        return s.messageBase.fileHeader().highMessageNumber;
    }
};

TEST(RepImport, MessagesGoToTheirConferences) {
    ImportBoard b;
    Reply main;
    main.status = '*';
    main.to = "bill boe";
    main.password = "^^";
    Reply second;
    second.conference = "1";
    // Both prefixes are taken off in turn, whatever the case of the first: "rrr" asks for a return
    // receipt, then "NE:" goes, and "WORD" is stored.
    second.subject = "rrrNE:WORD";
    second.to = "BILL BOE";
    second.referTo = "2";
    Reply echo;
    echo.conference = "5";
    echo.subject = "RRRhi";
    Reply locked;
    locked.conference = "6";
    Reply outside;
    outside.conference = "300";
    Reply folded;
    folded.conference = "256";  // would be 0 folded to 8 bits
    const ImportResult r = importRepBytes(b.s, packet({main, second, echo, locked, outside, folded}), {});
    EXPECT_EQ(r.imported, 3);
    EXPECT_EQ(r.refused, 3);
    // A refused message is not damage: the packet itself was read to its end.
    EXPECT_TRUE(r.damage.empty());
    EXPECT_EQ(b.s.conference.currentConferenceNumber, 0);
    EXPECT_EQ(b.s.user.record.messagesEntered, 3);

    const MessageHeader m = b.header(0, 1);
    EXPECT_EQ(m.from, "JOHN DOE");  // the caller, whatever the packet says
    EXPECT_EQ(m.to, "BILL BOE");
    EXPECT_EQ(m.isPrivate, 1);
    EXPECT_EQ(m.password, "");
    EXPECT_EQ(m.date, "12/24/26");
    EXPECT_EQ(m.time, "09:30");
    EXPECT_EQ(b.high(0), 1);

    const MessageHeader w = b.header(1, 4);
    EXPECT_EQ(w.subject, "WORD");
    EXPECT_EQ(w.returnReceipt, 1);
    EXPECT_EQ(w.echo, 0);
    EXPECT_EQ(w.referTo, 2);
    // The reply refers to message 2, which must now be marked as answered. The call leaves
    // conference 1 open, so message 4 can be loaded next without opening it again.
    EXPECT_EQ(b.header(1, 2).hasReplies, 1);
    ASSERT_EQ(loadMessage(b.s, 4), MessageLookup::Loaded);
    EXPECT_EQ(readMessageLines(b.s), (std::vector<std::string>{"Line one", "Line two"}));

    const MessageHeader e = b.header(5, 1);
    EXPECT_EQ(e.subject, "hi");
    EXPECT_EQ(e.echo, 1);
    EXPECT_EQ(e.returnReceipt, 0);  // no receipts in an echo conference
    EXPECT_EQ(b.high(6), 0);
    EXPECT_TRUE(sysfix::hasLine(b.logTexts(), "Message Left: SECOND # 4 (From Offline)"));
}

// Each part raises one level above the caller's. Too low to enter messages, nothing is written;
// too low to write to anyone, the message goes to the sysop instead; too low for receipts, the
// prefix is ignored but the message is still imported.
TEST(RepImport, RulesOfMessageEntry) {
    ImportBoard b;
    b.s.cfg.securityEnterMessage = 30;  // the caller has 20
    EXPECT_EQ(importRepBytes(b.s, packet({Reply{}}), {}).imported, 0);
    EXPECT_EQ(b.high(0), 0);

    b.s.cfg.securityEnterMessage = 10;
    b.s.cfg.securityLevels[static_cast<std::size_t>(CommandSecurity::MessageToAnyone)] = 30;
    Reply r;
    r.subject = "RRRASK";
    r.to = "BILL BOE";
    b.s.cfg.securityReturnReceipt = 50;
    EXPECT_EQ(importRepBytes(b.s, packet({r}), {}).imported, 1);
    const MessageHeader h = b.header(0, 1);
    EXPECT_EQ(h.to, "JANE SYSOP");
    EXPECT_EQ(h.returnReceipt, 0);

    // The counter is at the top of a signed 16-bit number and has to stay there instead of
    // wrapping.
    b.s.user.record.messagesEntered = 32767;
    b.s.user.record.qwkNetNode = 1;
    // With this option the last-read pointer follows the import, here to message 2, the second one
    // in conference 0.
    EXPECT_EQ(importRepBytes(b.s, packet({Reply{}}), {.setPointersToImported = true, .scratch = {}}).imported, 1);
    EXPECT_EQ(b.s.user.record.messagesEntered, 32767);
    EXPECT_EQ(b.header(0, 2).from, "SOMEONE ELSE");  // a net node keeps its senders
    EXPECT_EQ(b.s.user.record.lastReadMessage[0], 2);
}

TEST(RepImport, ControlMessages) {
    ImportBoard b;
    auto control = [](const std::string& to, const std::string& conference, const std::string& subject) {
        Reply r;
        r.to = to;
        r.conference = conference;
        r.subject = subject;
        return r;
    };
    Reply locked;
    locked.conference = "6";
    b.s.user.record.lastReadMessage[1] = 3;
    // Cleared so that the two ADD messages have something to change.
    b.s.user.scanSelection[7] = ' ';
    b.s.user.scanSelection[0] = ' ';
    // The messages act in packet order: RESET -2 sees a high message of 3 and sets the pointer to
    // 1, and only then does "qmail" add message 4. Commands without effect still count as
    // controls, such as "DROP 3", which leaves conference 1 selected, so of the ten messages eight
    // are controls, one is imported and the last is refused.
    const ImportResult r = importRepBytes(
        b.s, packet({control("QMAIL", "5", "DROP"), control("QMAIL", "1", "DROP 3"), control("MARKMAIL", "7", "ADD"),
                     control("QMAIL", "0", "ADD 2"), control("VARNELLE", "1", "RESET -2"),
                     control("VARNELLE", "0", "RESET 0"), control("VARNELLE", "250", "ADD"),
                     control("qmail", "1", "DROP"), control("QMAIL", "6", "RESET 1"), locked}),
        {});
    EXPECT_EQ(r.controls, 8);
    EXPECT_EQ(r.imported, 1);  // "qmail" is not a control name: an ordinary message
    EXPECT_EQ(b.s.user.scanSelection[5], ' ');
    EXPECT_EQ(b.s.user.scanSelection[1], 'X');
    EXPECT_EQ(b.s.user.scanSelection[7], 'X');
    EXPECT_EQ(b.s.user.scanSelection[0], 'X');
    // The number that ADD carried; the later RESET 0 leaves it as it is.
    EXPECT_EQ(b.s.user.record.lastReadMessage[0], 2);
    EXPECT_EQ(b.s.user.record.lastReadMessage[1], 1);  // three messages, two below the high one
    EXPECT_EQ(b.s.conference.currentConferenceNumber, 0);
    EXPECT_EQ(b.high(1), 4);
    EXPECT_EQ(b.high(6), 0);  // the pointer's visit to conference 6 gave no right to write there
}

}  // namespace
