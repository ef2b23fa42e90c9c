/*
 * Exercises the message base from its record and text codecs up to storing, editing, replying,
 * attaching and locking. Most tests use a fixture holding a session on a base in a temporary
 * directory; a second fixture or file handle on the same path plays another node. A data file
 * consists of 150-byte records: the file header in record 0, then for each stored copy a message
 * header followed by its text blocks. The index file has 84 bytes per message number and points to
 * the current header. The last tests drive the base object without a call and compare its files
 * with those a call writes.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "call/callers_log.h"
#include "messages/message_base.h"
#include "messages/message_base_fixture.h"
#include "messages/message_base_state.h"
#include "messages/message_entry.h"
#include "messages/message_header.h"
#include "messages/message_text.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "platform/shared_file.h"
#include "support/user_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

using userfix::fileText;
using userfix::TempDir;

// A new file each time: cutting a file in place makes some file systems
// flush it on close, which costs the tests a great deal of time.
void putFile(const std::string& path, const std::string& bytes) {
    // Removing first makes the stream create a new file instead of truncating the old one.
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string screenOf(const LocalScreen& screen) {
    std::string all;
    for (int r = 0; r < LocalScreen::kRows; ++r) {
        std::string row;
        for (int c = 0; c < LocalScreen::kColumns; ++c) row += static_cast<char>(screen.at(r, c).ch);
        // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
        // is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        all += row + "\n";
    }
    return all;
}

std::int32_t longAt(const std::string& bytes, std::size_t offset) {
    return getI32(ConstBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), offset);
}

std::string textAt(const std::string& bytes, std::size_t offset, std::size_t width) {
    return getText(ConstBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), offset, width);
}

// Conference 3, "GENERAL", its base in a fresh directory, a local caller at
// 14:05 on 12/23/26 with the callers log open.
struct Base {
    // First member, so the directory is removed only after the session and the other members are
    // gone.
    TempDir dir;
    VirtualClock clock{TimeOfDay{2026, 12, 23, 14, 5, 0, 3}};
    HeadlessConsole console;
    Session s{clock, console};
    std::string basePath = dir.file("GENERAL");

    explicit Base(bool echo = false) {
        // A local caller with the time checks off, so the call guards stay out of the way; the
        // guard test turns both settings round.
        s.call.localLogon = true;
        s.guards.suspendTimeChecks = true;
        s.cfg.callersLogName = dir.file("CALLERS1");
        s.cfg.attachDir = dir.file("ATTACH");
        // The log's name has to be set before this opens it.
        openCallersLog(s);
        open(echo);
    }
    // Also called again after basePath or the files were changed. The session then moves to that
    // base, which is how a second fixture becomes another node on the same files.
    void open(bool echo = false) {
        ASSERT_EQ(openMessageBaseFiles(s, 3, "GENERAL", basePath, echo), MessageBaseOpen::Ok);
    }
    // Valid only while a base is open, since it dereferences the session's pointer.
    MessageBase& base() { return *s.messageBase.base; }
    std::string dat() const { return fileText(basePath + ".DAT"); }
    std::string ndx() const { return fileText(basePath + ".NDX"); }
    // A referTo other than 0 makes the message a reply, which also marks the message it refers to.
    StoreOutcome store(std::vector<std::string> lines, std::int32_t referTo = 0) {
        StoreRequest r;
        r.header.from = "SYSOP";
        r.header.to = "ALL";
        r.header.subject = "HELLO";
        r.header.referTo = referTo;
        r.reply = referTo != 0;
        r.lines = std::move(lines);
        return storeMessage(s, r);
    }
    std::string screen() const { return screenOf(s.screen); }
    std::vector<std::string> logLines() const {
        const std::string all = fileText(s.cfg.callersLogName);
        std::vector<std::string> out;
        // Log records are 79 bytes long. The text is taken from the 68 bytes after the first 9,
        // and a tail shorter than a record is ignored.
        for (std::size_t at = 0; at + 79 <= all.size(); at += 79) {
            std::string line = all.substr(at + 9, 68);
            line.erase(line.find_last_not_of(' ') + 1);
            out.push_back(line);
        }
        return out;
    }
};

// The lines a reader is shown must be the stored lines in order, the last one
// possibly cut short where the file ends.
void expectWholeOrCut(const std::vector<std::string>& shown, const std::vector<std::string>& stored) {
    // Fatal, because the loop indexes stored by positions in shown.
    ASSERT_LE(shown.size(), stored.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i + 1 < shown.size()) {
            EXPECT_EQ(shown[i], stored[i]);
        } else {
            // A prefix is enough for the last line: "Wo" passes for a stored "World", and so does
            // an empty line.
            EXPECT_EQ(stored[i].compare(0, shown[i].size(), shown[i]), 0) << shown[i];
        }
    }
}

}  // namespace

// --- records --------------------------------------------------------------------------

TEST(MessageRecords, FieldsSitAtTheirOffsets) {
    MessageHeader h;
    h.number = 0x01020304;
    h.from = "JOHN DOE";
    h.to = "$10-20$";
    h.date = "12/23/26";
    h.time = "14:05";
    h.subject = "SUBJECT";
    h.password = "SECRET";
    h.active = 1;
    h.referTo = 77;
    h.receivedDate = "12/24/26";
    // Above 127, so reading the count back through a signed byte would give a negative number.
    h.textBlocks = 200;
    h.isPrivate = 1;
    h.receivedTime = "09:30";
    h.echo = 1;
    h.returnReceipt = 1;
    h.permanent = 1;
    h.fileAttached = 1;
    // The two bytes differ so that their order can be checked: the low byte 02 comes first, at
    // 144.
    h.hasReplies = 0x0102;
    const MessageRecordBytes b = encodeMessageHeader(h);
    const std::string raw(b.begin(), b.end());
    EXPECT_EQ(longAt(raw, 0), 0x01020304);
    EXPECT_EQ(textAt(raw, 4, 26), "JOHN DOE");
    EXPECT_EQ(textAt(raw, 30, 26), "$10-20$");
    EXPECT_EQ(textAt(raw, 56, 9), "12/23/26");
    EXPECT_EQ(textAt(raw, 65, 6), "14:05");
    EXPECT_EQ(textAt(raw, 71, 26), "SUBJECT");
    EXPECT_EQ(textAt(raw, 97, 21), "SECRET");
    EXPECT_EQ(b[118], 1);
    EXPECT_EQ(longAt(raw, 119), 77);
    EXPECT_EQ(textAt(raw, 123, 9), "12/24/26");
    EXPECT_EQ(b[132], 200);
    EXPECT_EQ(b[133], 1);
    EXPECT_EQ(textAt(raw, 134, 6), "09:30");
    // The four one-byte flags were each set to 1, so their sum is 4.
    EXPECT_EQ(b[140] + b[141] + b[142] + b[143], 4);
    EXPECT_EQ(b[144], 0x02);
    EXPECT_EQ(b[145], 0x01);
    // The four bytes after the last field are zero and fill the record up to 150.
    EXPECT_EQ(raw.substr(146), std::string(4, '\0'));
    EXPECT_EQ(decodeMessageHeader(b), h);

    // A name of more than 25 characters keeps its NUL.
    h.from = std::string(40, 'X');
    // The field has 26 bytes, so 25 characters and the NUL remain.
    EXPECT_EQ(decodeMessageHeader(encodeMessageHeader(h)).from, std::string(25, 'X'));

    // Built from a decoded header, whose sender is already cut, so the index record can compare
    // equal after its own round trip.
    const IndexRecord r = indexRecordFor(decodeMessageHeader(encodeMessageHeader(h)), 0x0A0B0C0D);
    const IndexRecordBytes ib = encodeIndexRecord(r);
    const std::string iraw(ib.begin(), ib.end());
    EXPECT_EQ(longAt(iraw, 0), 0x0A0B0C0D);
    EXPECT_EQ(textAt(iraw, 4, 26), "$10-20$");
    EXPECT_EQ(textAt(iraw, 30, 26), std::string(25, 'X'));
    EXPECT_EQ(ib[56], 1);
    EXPECT_EQ(ib[57], 1);
    EXPECT_EQ(textAt(iraw, 58, 26), "SUBJECT");
    EXPECT_EQ(decodeIndexRecord(ib), r);

    // The values are stored in the order next free record, high number, low number; the rest of
    // the 150 bytes is zero.
    const MessageRecordBytes fb = encodeMessageFileHeader(MessageFileHeader{9, 8, 7, 0});
    const std::string fraw(fb.begin(), fb.end());
    EXPECT_EQ(longAt(fraw, 0), 9);
    EXPECT_EQ(longAt(fraw, 4), 8);
    EXPECT_EQ(longAt(fraw, 8), 7);
    EXPECT_EQ(fraw.substr(12), std::string(138, '\0'));
}

TEST(MessageRecords, SecurityRangeRecipients) {
    struct Case {
        const char* to;
        int security;
        SecurityRangeMatch expected;
    };
    // Short names that keep the table below readable.
    constexpr auto out = SecurityRangeMatch::Outside, in = SecurityRangeMatch::Inside,
                   name = SecurityRangeMatch::NotARange;
    // Both bounds belong to the range, and a single number is a range of one. Without a dollar
    // sign at each end, or with anything but digits and the dash between them, the text is an
    // ordinary name; a lone "$" cannot serve as both ends. The huge numbers must not wrap: as a
    // single value they stay above 32767, as an upper bound they still include it.
    const Case cases[] = {
        {"$10-20$", 9, out},     {"$10-20$", 10, in},  {"$10-20$", 15, in},   {"$10-20$", 20, in},
        {"$10-20$", 21, out},    {"$15$", 15, in},     {"$15$", 16, out},     {"$10-2X$", 15, name},
        {"$USERNAME$", 5, name}, {"ALL", 5, name},     {"$10-20", 15, name},  {"10-20$", 15, name},
        {"$", 0, name},          {"$-5$", 3, in},      {"$99999999999999$", 32767, out},
        {"$0-99999999999999$", 32767, in},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchSecurityRange(c.to, c.security), c.expected) << c.to << " at " << c.security;

    EXPECT_TRUE(addressedToCaller("JOHN DOE", "JOHN DOE", 10));
    EXPECT_TRUE(addressedToCaller("$USERNAME$", "JOHN DOE", 10));
    EXPECT_TRUE(addressedToCaller("$5-15$", "JOHN DOE", 10));
    EXPECT_FALSE(addressedToCaller("$11-15$", "JOHN DOE", 10));
    EXPECT_FALSE(addressedToCaller("ALL", "JOHN DOE", 10));
    // Names are compared with case.
    EXPECT_FALSE(addressedToCaller("John Doe", "JOHN DOE", 10));
    EXPECT_EQ(shownRecipient("$USERNAME$", "JOHN DOE", 10), "JOHN DOE");
    EXPECT_EQ(shownRecipient("$5-15$", "JOHN DOE", 10), "JOHN DOE");
    // Security 10 lies outside 11 to 15, so the range itself is shown instead of the caller's
    // name.
    EXPECT_EQ(shownRecipient("$11-15$", "JOHN DOE", 10), "$11-15$");
    EXPECT_EQ(shownRecipient("ALL", "JOHN DOE", 10), "ALL");

    // Message number, a dot and the conference number name the directory; a path written with
    // backslashes is continued with one.
    EXPECT_EQ(attachmentDirectory("C:\\VARN\\ATTACH", 1234, 5), "C:\\VARN\\ATTACH\\1234.5");
}

// --- text -----------------------------------------------------------------------------

TEST(MessageText, JoinMarksLinesAndCountsBlocks) {
    struct Case {
        std::vector<std::string> lines;
        std::string bytes;
        int blocks;
    };
    // An empty line is stored as one blank, so the end marker directly after a line end can only
    // mean the end of the text. The literals are split after an escape because a hex escape takes
    // in all hex digits that follow, and "\x01b" would be a single character.
    const Case cases[] = {
        {{}, "\x02", 1},
        {{""}, " \x01\x02", 1},
        {{"Hello", "", "World"}, "Hello\x01 \x01World\x01\x02", 1},
        // Bytes that would end a line or the text early are stored as blanks.
        {{std::string("a\x01" "b\x02" "c\0d", 7)}, "a b c d\x01\x02", 1},
        // 148 characters, the line end and the end marker: exactly one block.
        {{std::string(148, 'x')}, std::string(148, 'x') + "\x01\x02", 1},
        {{std::string(149, 'x')}, std::string(149, 'x') + "\x01\x02", 2},
    };
    for (const Case& c : cases) {
        const JoinedText t = joinTextLines(c.lines);
        EXPECT_EQ(std::string(t.bytes.begin(), t.bytes.end()), c.bytes);
        EXPECT_EQ(t.textBlocks, c.blocks);
        // Cleaning bytes or filling empty lines must not drop a line from the count.
        EXPECT_EQ(t.linesKept, c.lines.size());
    }

    // A text too long for 255 blocks is cut after the last line that fits.
    const std::vector<std::string> many(600, std::string(79, 'y'));
    // A line takes 80 bytes with its end. 478 lines and the end marker make 38241 bytes, within
    // 255 x 150 = 38250; one more line would need 38321.
    const JoinedText cut = joinTextLines(many);
    EXPECT_EQ(cut.linesKept, 478u);  // 478 x 80 + 1 bytes
    EXPECT_EQ(cut.textBlocks, 255);
    EXPECT_EQ(cut.bytes.back(), kTextEndMarker);
    // There is no earlier line end to cut at, so the single line itself is cut and the text fills
    // the limit exactly.
    const JoinedText huge = joinTextLines(std::vector<std::string>{std::string(50000, 'z')});
    EXPECT_EQ(huge.bytes.size(), kMaxTextBytes);
    EXPECT_EQ(huge.textBlocks, 255);
}

TEST(MessageText, SplitStopsAtTheEndMarkerAndNeverReadsPastTheBuffer) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // The end marker counts only where a line would begin. That is why "junk" is dropped in the
    // first case, while the 0x02 after "a" in the last one stays in its line.
    const Case cases[] = {
        {"a\x01" "b\x01\x02junk\x01", {"a", "b"}},
        {"a\x01\x01" "b\x01\x02", {"a", "", "b"}},  // empty fields are kept
        {"\x02", {}},
        {"", {}},
        {"a\x01" "b", {"a", "b"}},          // no end marker: as far as the buffer goes
        {"a\x01" "b\x01", {"a", "b"}},
        {std::string("a\x01\0\0\0", 5), {"a"}},  // a NUL ends the text
        {"a\x02" "b\x01\x02", {"a\x02" "b"}},  // 0x02 inside a line belongs to it
    };
    for (const Case& c : cases) {
        // The buffer holds just the bytes of the case, with nothing after them that could end the
        // text.
        const std::vector<std::uint8_t> buf(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(splitTextLines(buf), c.lines);
    }
}

// --- storing --------------------------------------------------------------------------

TEST(MessageBase, FirstMessageInANewBase) {
    Base b;
    const MessageRecordBytes newHeader = encodeMessageFileHeader(MessageFileHeader{});
    // Creating a base writes the file header record at once, while the index stays empty until a
    // message is stored.
    EXPECT_EQ(b.dat(), std::string(newHeader.begin(), newHeader.end()));
    EXPECT_EQ(b.ndx(), "");

    const StoreOutcome out = b.store({"Hello", "", "World"});
    ASSERT_TRUE(out.stored());
    EXPECT_EQ(out.number, 1);
    // Record 0 is the file header, so the first message header goes into record 1.
    EXPECT_EQ(out.headerRecord, 1);

    const std::string dat = b.dat();
    // File header, message header and one text block.
    ASSERT_EQ(dat.size(), 3u * 150);
    EXPECT_EQ(longAt(dat, 0), 3);  // next free record
    EXPECT_EQ(longAt(dat, 4), 1);  // high
    EXPECT_EQ(longAt(dat, 8), 1);  // low
    EXPECT_EQ(longAt(dat, 150), 1);
    EXPECT_EQ(textAt(dat, 150 + 4, 26), "SYSOP");
    EXPECT_EQ(textAt(dat, 150 + 56, 9), "12/23/26");
    EXPECT_EQ(textAt(dat, 150 + 65, 6), "14:05");
    EXPECT_EQ(static_cast<std::uint8_t>(dat[150 + 118]), 1);  // active
    EXPECT_EQ(static_cast<std::uint8_t>(dat[150 + 132]), 1);  // text blocks
    // The text starts in record 2, at 2 x 150 = 300. Its 15 bytes are 5 + 1 for Hello, 1 + 1 for
    // the blank line, 5 + 1 for World and the end marker.
    EXPECT_EQ(dat.substr(300, 15), "Hello\x01 \x01World\x01\x02");

    const std::string ndx = b.ndx();
    ASSERT_EQ(ndx.size(), 84u);
    EXPECT_EQ(longAt(ndx, 0), 1);
    EXPECT_EQ(textAt(ndx, 4, 26), "ALL");
    EXPECT_EQ(textAt(ndx, 30, 26), "SYSOP");
    EXPECT_EQ(textAt(ndx, 58, 26), "HELLO");

    EXPECT_NE(b.screen().find("Saving Message: GENERAL # 1"), std::string::npos);
    ASSERT_EQ(b.logLines().size(), 1u);
    EXPECT_EQ(b.logLines()[0], "Message Left: GENERAL # 1");

    // A second node opening the base reads it back.
    Base other;
    // The second fixture has opened a base of its own; changing the path and opening again moves
    // it to the first one's files.
    other.basePath = b.basePath;
    other.open();
    ASSERT_EQ(other.base().readFileHeader(), HeaderRead::Read);
    ASSERT_EQ(loadMessage(other.s, 1), MessageLookup::Loaded);
    EXPECT_EQ(other.s.messageBase.header.subject, "HELLO");
    // The empty line comes back as the blank that was stored for it.
    EXPECT_EQ(readMessageLines(other.s), (std::vector<std::string>{"Hello", " ", "World"}));
    // Numbers 0 and 2 lie just outside the only message in the base.
    EXPECT_EQ(loadMessage(other.s, 0), MessageLookup::Missing);
    EXPECT_EQ(loadMessage(other.s, 2), MessageLookup::Missing);
}

TEST(MessageBase, EachMessageCountsItsOwnBlocks) {
    Base b;
    ASSERT_TRUE(b.store({std::string(148, 'a')}).stored());  // 150 bytes: one block
    ASSERT_TRUE(b.store({std::string(149, 'b')}).stored());  // 151 bytes: two
    ASSERT_TRUE(b.store({"c"}).stored());
    // Record 0, then a header and its text for each message: 1 + 1, 1 + 2 and 1 + 1 records.
    EXPECT_EQ(b.s.messageBase.fileHeader().nextFreeRecord, 1 + 2 + 3 + 2);
    EXPECT_EQ(b.dat().size(), 8u * 150);
    const int expectedBlocks[] = {1, 2, 1};
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(loadMessage(b.s, n), MessageLookup::Loaded);
        EXPECT_EQ(b.s.messageBase.header.textBlocks, expectedBlocks[n - 1]);
    }
    // The loop ended on message 3, which is therefore still the current one.
    EXPECT_EQ(readMessageLines(b.s), std::vector<std::string>{"c"});
}

TEST(MessageBase, EditingStoresANewCopyUnderTheSameNumber) {
    Base b;
    ASSERT_TRUE(b.store({"first"}).stored());
    ASSERT_TRUE(b.store({"second"}).stored());
    // An hour passes so that a changed time stamp would show; the edited message must still say
    // 14:05.
    b.clock.advanceMs(3600 * 1000);
    for (const char* text : {"edit one", "edit two"}) {
        // Loaded afresh in each round, because the edit starts from the current header, which
        // carries the number and the fields to keep.
        ASSERT_EQ(loadMessage(b.s, 1), MessageLookup::Loaded);
        StoreRequest r;
        r.edit = true;
        r.header = b.s.messageBase.header;
        r.lines = {text};
        const StoreOutcome out = storeMessage(b.s, r);
        ASSERT_TRUE(out.stored());
        EXPECT_EQ(out.number, 1);
    }
    // An edit takes no new number.
    EXPECT_EQ(b.s.messageBase.fileHeader().highMessageNumber, 2);
    ASSERT_EQ(loadMessage(b.s, 1), MessageLookup::Loaded);
    // The two messages took records 1 to 4, the first edit 5 and 6, the second 7 and 8; the index
    // follows the newest copy.
    EXPECT_EQ(b.s.messageBase.index.headerRecord, 7);  // 1 and 5 hold the dead copies, 3 message 2
    EXPECT_EQ(b.s.messageBase.header.time, "14:05");
    EXPECT_EQ(readMessageLines(b.s), std::vector<std::string>{"edit two"});
    // The first and the second copy are still in the file, as dead records.
    for (std::int32_t record : {1, 5}) {
        const std::optional<MessageHeader> dead = b.base().readMessageHeader(record);
        ASSERT_TRUE(dead) << record;
        EXPECT_EQ(dead->number, 1);
    }
    // Only the new messages were logged.
    EXPECT_EQ(b.logLines().size(), 2u);
}

TEST(MessageBase, ReplyMarksTheMessageRepliedTo) {
    Base b;
    ASSERT_TRUE(b.store({"question"}).stored());
    const StoreOutcome reply = b.store({"answer"}, 1);
    ASSERT_TRUE(reply.stored());
    // Marking message 1 must not leave its header behind as the session's current message.
    EXPECT_EQ(b.s.messageBase.header.number, 2);  // the stored message is the current one again
    EXPECT_EQ(b.s.messageBase.header.referTo, 1);
    // The argument is a record number; the first message's header happens to be in record 1.
    const std::optional<MessageHeader> asked = b.base().readMessageHeader(1);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->hasReplies, 1);
}

TEST(MessageBase, NewMessagesGetFreshFieldsAndEchoOnlyInEchoConferences) {
    for (bool echoConference : {false, true}) {
        Base b(echoConference);
        StoreRequest r;
        r.header.from = "JOHN DOE";
        r.header.to = "SYSOP";
        r.header.subject = "HI";
        // Echo is requested in both rounds, and the conference decides whether it is kept.
        r.header.echo = 1;
        r.header.isPrivate = 1;
        // From here on the request carries values that belong to an older message. A new one must
        // start unreceived, without replies or attachment, and active.
        r.header.receivedDate = "01/01/26";
        r.header.hasReplies = 5;
        r.header.fileAttached = 1;
        r.header.active = 0;
        r.lines = {"x"};
        ASSERT_TRUE(storeMessage(b.s, r).stored());
        ASSERT_EQ(loadMessage(b.s, 1), MessageLookup::Loaded);
        const MessageHeader& h = b.s.messageBase.header;
        EXPECT_EQ(h.echo, echoConference ? 1 : 0);
        EXPECT_EQ(h.isPrivate, 1);
        EXPECT_EQ(h.active, 1);
        EXPECT_EQ(h.receivedDate, "");
        EXPECT_EQ(h.hasReplies, 0);
        EXPECT_EQ(h.fileAttached, 0);
        // The private flag is kept in the index as well, so both places have to agree.
        EXPECT_EQ(b.s.messageBase.index.isPrivate, 1);
    }
}

TEST(MessageBase, AttachmentIsCopiedIntoItsOwnDirectory) {
    Base b;
    fs::create_directories(b.dir.file("UPLOAD"));
    const std::string source = b.dir.file("UPLOAD/REPORT.ZIP");
    putFile(source, "zipped");
    // A directory left by an append that never completed.
    fs::create_directories(b.s.cfg.attachDir + "/1.3");
    putFile(b.s.cfg.attachDir + "/1.3/STALE.TXT", "old");

    StoreRequest r;
    r.header.from = "JOHN DOE";
    r.header.to = "ALL";
    r.lines = {"see attached"};
    r.attachFile = source;
    r.removeAttachSource = true;
    ASSERT_TRUE(storeMessage(b.s, r).stored());
    EXPECT_EQ(fileText(b.s.cfg.attachDir + "/1.3/REPORT.ZIP"), "zipped");
    EXPECT_FALSE(fs::exists(b.s.cfg.attachDir + "/1.3/STALE.TXT"));
    // The source goes because removal was asked for in the request.
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(b.s.messageBase.header.fileAttached, 1);
    EXPECT_NE(b.screen().find("Attaching File to Message ..."), std::string::npos);

    // A file that cannot be copied stores nothing and says so.
    const std::string datBefore = b.dat();
    // Only the attachment changes; the rest of the request is the one that was just stored.
    r.attachFile = b.dir.file("UPLOAD/GONE.ZIP");
    const StoreOutcome failed = storeMessage(b.s, r);
    EXPECT_EQ(failed.status, StoreStatus::StepFailed);
    // An unchanged data file shows that the failed copy used up no message number and no record.
    EXPECT_EQ(b.dat(), datBefore);
    EXPECT_EQ(b.logLines().back(), "Message NOT Saved: GENERAL (Cannot Attach File)");
}

TEST(MessageBase, HeaderUpdatesReadTheRecordAgainUnderTheLock) {
    Base a;
    ASSERT_TRUE(a.store({"text"}).stored());
    Base b;
    b.basePath = a.basePath;
    b.open();
    ASSERT_EQ(b.base().readFileHeader(), HeaderRead::Read);
    // Left stale on purpose: the other node changes the record after this.
    ASSERT_EQ(loadMessage(b.s, 1), MessageLookup::Loaded);  // b's copy: no replies, not received

    ASSERT_TRUE(markMessageReplied(a.s, 1));
    b.clock.advanceMs(60 * 1000);
    // Writing from b's own copy would set the reply count back to 0. The record has to be read
    // again under the lock, so that both changes survive.
    ASSERT_TRUE(markMessageReceived(b.s, 1));
    // A second reading does not move the received mark.
    b.clock.advanceMs(60 * 1000);
    // Succeeds although nothing changes; the time stays 14:06 and does not become 14:07.
    ASSERT_TRUE(markMessageReceived(b.s, 1));

    // Read through the other node's handle, so the result comes from the file and not from b's
    // session.
    const std::optional<MessageHeader> onDisk = a.base().readMessageHeader(1);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->hasReplies, 1);
    EXPECT_EQ(onDisk->receivedDate, "12/23/26");
    EXPECT_EQ(onDisk->receivedTime, "14:06");
    EXPECT_EQ(b.s.messageBase.header, *onDisk);  // the current header follows
    EXPECT_FALSE(markMessageReceived(b.s, 7));  // no such message
}

// --- damaged files --------------------------------------------------------------------

TEST(MessageBase, CutFilesShowWhatIsWholeAndStayUsable) {
    TempDir dir;
    const std::string base = dir.file("CUT");
    std::vector<FixtureMessage> messages = {sampleMessage("T", 0), sampleMessage("T", 5), sampleMessage("T", 11)};
    std::string fullDat, fullNdx;
    {
        // The inner scope ends once the complete images of both files are in memory; the loop
        // below restores from them.
        VirtualClock clock;
        ASSERT_TRUE(writeMessageBase(base, messages, clock));
        fullDat = fileText(base + ".DAT");
        fullNdx = fileText(base + ".NDX");
    }
    ASSERT_GT(fullDat.size(), 5u * 150);  // the last message fills more than one block

    // Round 0 cuts the message file, round 1 the index; the other file is complete each time.
    for (int which = 0; which < 2; ++which) {
        const std::string& full = which == 0 ? fullDat : fullNdx;
        Base b;
        b.basePath = base;
        // Runs from an empty file up to and including the uncut one.
        for (std::size_t cut = 0; cut <= full.size(); ++cut) {
            SCOPED_TRACE((which == 0 ? "message file cut at " : "index file cut at ") + std::to_string(cut));
            // The files are about to be replaced under the same names, and handles left open would
            // still refer to the removed ones.
            closeMessageBase(b.s);
            // Both files are written again because the previous round appended a message to them.
            putFile(base + ".DAT", which == 0 ? fullDat.substr(0, cut) : fullDat);
            putFile(base + ".NDX", which == 1 ? fullNdx.substr(0, cut) : fullNdx);
            b.open();
            ASSERT_EQ(b.base().readFileHeader(), HeaderRead::Read);
            const MessageFileHeader h = b.s.messageBase.fileHeader();
            // The header may name numbers beyond the three samples, so n is limited before it
            // indexes messages.
            for (std::int32_t n = h.lowMessageNumber; n <= h.highMessageNumber && n <= 3; ++n) {
                // A message the cut has damaged may be missing, but one that does load must show
                // the right subject and lines.
                if (loadMessage(b.s, n) != MessageLookup::Loaded) continue;
                const FixtureMessage& m = messages[static_cast<std::size_t>(n - 1)];
                EXPECT_EQ(b.s.messageBase.header.subject, m.header.subject);
                expectWholeOrCut(readMessageLines(b.s), m.lines);
            }
            // The next message is stored and read back whole.
            const StoreOutcome out = b.store({"after the cut"});
            // Whatever the cut left behind, the append has to find a place where header, text and
            // index record fit together.
            ASSERT_TRUE(out.stored());
            ASSERT_EQ(loadMessage(b.s, out.number), MessageLookup::Loaded);
            EXPECT_EQ(readMessageLines(b.s), std::vector<std::string>{"after the cut"});
        }
    }
}

TEST(MessageBase, IndexRecordsPointingAnywhereAreMissingMessages) {
    Base b;
    // Message 1 takes records 1 and 2, message 2 records 3 and 4; the cases below rely on these
    // positions.
    ASSERT_TRUE(b.store({"one"}).stored());
    ASSERT_TRUE(b.store({"two", "lines"}).stored());
    struct Case {
        std::int32_t headerRecord;
        MessageLookup expected;
    };
    // A pointer counts only if the record it names is a header carrying the number asked for.
    // Record 3 is a valid header but belongs to message 2. The largest value also makes sure that
    // multiplying by the record size does not wrap round to a place inside the file.
    const Case cases[] = {
        {0, MessageLookup::Deleted},   // permanently deleted
        {-5, MessageLookup::Missing},
        {999999, MessageLookup::Missing},  // beyond the file
        {2147483647, MessageLookup::Missing},
        {2, MessageLookup::Missing},   // a text record
        {3, MessageLookup::Missing},   // the header of message 2
        {1, MessageLookup::Loaded},
    };
    for (const Case& c : cases) {
        // The other index fields stay empty, because loading is decided by the record pointer and
        // the header it leads to.
        IndexRecord r = indexRecordFor(MessageHeader{}, c.headerRecord);
        ASSERT_TRUE(b.base().writeIndexRecord(1, r));
        EXPECT_EQ(loadMessage(b.s, 1), c.expected) << c.headerRecord;
    }

    // A block count running past the end of the file shows what the file holds.
    ASSERT_EQ(loadMessage(b.s, 2), MessageLookup::Loaded);
    MessageHeader h = b.s.messageBase.header;
    // The real text is one block in record 4, the last record of the file.
    h.textBlocks = 200;
    ASSERT_TRUE(b.base().writeMessageHeader(3, h));
    ASSERT_EQ(loadMessage(b.s, 2), MessageLookup::Loaded);
    EXPECT_EQ(readMessageLines(b.s), (std::vector<std::string>{"two", "lines"}));
    // 200 blocks are asked for and the one that exists is returned.
    EXPECT_EQ(readMessageText(b.s, 3, 200).size(), 150u);
    EXPECT_FALSE(b.base().writeMessageHeader(0, h));  // record 0 is never a message
}

// --- failed writes --------------------------------------------------------------------

namespace {

// A file size limit for this process, with SIGXFSZ ignored so that a write
// past it fails as a full disk does.
struct FileSizeLimit {
    // Both earlier settings are kept because they hold for the whole process and the tests that
    // follow need them back.
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // By default this signal ends the process; ignored, it leaves the write to fail with an
        // error.
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered, since an unprivileged process may not raise its hard
        // limit again.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Lifts the limit first and then restores the handler, so no write meets the limit with the
    // default action in force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
    }
};

}  // namespace

TEST(MessageBase, AFailedWriteLeavesTheBaseAsItWas) {
    Base b;
    ASSERT_TRUE(b.store({"one"}).stored());
    ASSERT_TRUE(b.store({"two"}).stored());
    const std::string dat = b.dat();
    const std::string ndx = b.ndx();
    // Six lines of 71 bytes with their ends, plus the end marker, make 427 bytes.
    const std::vector<std::string> longText(6, std::string(70, 'w'));  // three blocks

    {
        // The header and part of the text fit below the limit, the rest does not.
        FileSizeLimit limit(dat.size() + 200);
        // The file has 5 records, 750 bytes, so the limit is 950. The new header ends at 900, and
        // only 50 bytes of text fit after it.
        const StoreOutcome out = b.store(longText);
        EXPECT_EQ(out.status, StoreStatus::WriteFailed);
        EXPECT_EQ(out.errorNumber, ENOSPC);
    }
    // Equal content means the part already written was cut off again.
    EXPECT_EQ(b.dat(), dat);
    EXPECT_EQ(b.ndx(), ndx);
    EXPECT_EQ(b.s.messageBase.fileHeader().highMessageNumber, 2);
    // The number must not be announced before the message is really stored.
    EXPECT_EQ(b.screen().find("Saving Message: GENERAL # 3"), std::string::npos);
    EXPECT_NE(b.screen().find("Message NOT Saved (Disk Full)!"), std::string::npos);
    EXPECT_EQ(b.logLines().back(), "Message NOT Saved: GENERAL (Disk Full)");

    // The index file refuses the write: the appended text goes again.
    {
        // On Linux this device refuses writes with a disk-full error. Where it cannot be opened,
        // this part is skipped.
        auto full = SharedFile::open("/dev/full", Access::ReadWrite, Sharing::DenyNone, false);
        if (full) {
            // Joins the real message file to the refusing index, so the text is written first and
            // the failure comes at the last step.
            auto onFull = std::make_unique<MessageBase>(
                SharedFile::open(b.basePath + ".DAT", Access::ReadWrite, Sharing::DenyNone, false), std::move(full),
                callWait(b.s));
            // Puts the prepared base into the session for one store; the second swap brings the
            // working one back for the checks that follow.
            std::swap(onFull, b.s.messageBase.base);
            EXPECT_EQ(b.store(longText).status, StoreStatus::WriteFailed);
            std::swap(onFull, b.s.messageBase.base);
            EXPECT_EQ(b.dat(), dat);
            EXPECT_EQ(b.ndx(), ndx);
        }
    }

    // With room again the number that never became known is given out.
    const StoreOutcome out = b.store(longText);
    ASSERT_TRUE(out.stored());
    // Neither failure used up a number, so this is still 3.
    EXPECT_EQ(out.number, 3);
    ASSERT_EQ(loadMessage(b.s, 3), MessageLookup::Loaded);
    EXPECT_EQ(readMessageLines(b.s), longText);
}

// --- the lock -------------------------------------------------------------------------

TEST(MessageBase, ReadersAndWritersWaitWhileAnotherNodeHoldsTheLock) {
    Base b;
    auto port = std::make_unique<FakePort>();
    // The session takes ownership of the port, so a plain pointer is kept to inspect it.
    FakePort* fake = port.get();
    b.s.port = std::move(port);
    ASSERT_TRUE(b.store({"one"}).stored());

    // A second handle in the same process is enough to act as another node, as the Locked result
    // below shows.
    auto other = SharedFile::open(b.basePath + ".DAT", Access::ReadWrite, Sharing::DenyNone, false);
    ASSERT_TRUE(other->lock(0, 150));
    EXPECT_EQ(b.base().readFileHeader(), HeaderRead::Locked);
    // Drops what storing the first message sent, so the later check covers the waiting alone.
    fake->clearSent();

    // The wait below blocks this thread, so the lock has to be released from another one.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        other->unlock(0, 150);
    });
    waitForMessageBase(b.s);
    // Joined before the main thread uses the other handle again.
    release.join();
    EXPECT_NE(b.screen().find("SysOp: Message File is Locked by other Node.  Waiting ..."), std::string::npos);
    EXPECT_EQ(fake->sent(), "");  // the caller never sees it
    // The wait ends with the file header read, so the number is current without a further call.
    EXPECT_EQ(b.s.messageBase.fileHeader().highMessageNumber, 1);

    // An append waits for the lock the same way, then appends.
    ASSERT_TRUE(other->lock(0, 150));
    std::thread releaseAgain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        other->unlock(0, 150);
    });
    const StoreOutcome out = b.store({"two"});
    releaseAgain.join();
    ASSERT_TRUE(out.stored());
    EXPECT_EQ(out.number, 2);
    EXPECT_FALSE(b.base().lockHeld());
    EXPECT_TRUE(other->lock(0, 150));  // released after the append
}

TEST(MessageBase, TheCallGuardsRunWhileWaitingForTheLock) {
    struct Case {
        const char* what;
        bool carrier;
        std::int32_t allowedToday;
    };
    // Each case trips one guard only: no carrier with an hour left, or a carrier with no time
    // left.
    const Case cases[] = {{"carrier lost", false, 3600}, {"time used up", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Base b;
        auto port = std::make_unique<FakePort>();
        port->carrierOn = c.carrier;
        b.s.port = std::move(port);
        // Undoes the fixture's local, unchecked caller, for whom these guards would not run.
        b.s.call.localLogon = false;
        b.s.call.callActive = true;
        b.s.call.callStart = b.clock.epochSeconds();
        b.s.call.allowedToday = c.allowedToday;
        b.s.guards.suspendTimeChecks = false;
        b.s.guards.hooks.saveCallerRecord = [](auto& , int) {};
        b.s.guards.hooks.timeBankMinutes = [](auto& ) { return 0; };

        auto other = SharedFile::open(b.basePath + ".DAT", Access::ReadWrite, Sharing::DenyNone, false);
        // Nothing releases this lock, so only a guard can end the wait inside the store.
        ASSERT_TRUE(other->lock(0, 150));
        const std::string dat = b.dat();
        StoreRequest r;
        r.lines = {"never stored"};
        EXPECT_THROW((void)storeMessage(b.s, r), ProgramExit);
        // The exception leaves from the middle of the wait, before the lock was obtained; the file
        // must not have changed either.
        EXPECT_FALSE(b.base().lockHeld());
        EXPECT_EQ(b.dat(), dat);
    }
}

// --- the base without a call ------------------------------------------------------------

namespace {

// A wait that notes every pause and then runs `after`.
struct RecordingWait final : MessageBaseWait {
    // Each entry holds the length asked for and whether it was the first pause of its wait. No
    // time really passes, so the tests can count pauses exactly.
    std::vector<std::pair<std::int64_t, bool>> pauses;
    std::function<void()> after;
    void pause(std::int64_t ms, bool first) override {
        // Noted before the callback runs, so the callback sees a count that includes the present
        // pause.
        pauses.emplace_back(ms, first);
        if (after) after();
    }
};

using Pauses = std::vector<std::pair<std::int64_t, bool>>;

}  // namespace

TEST(MessageBaseObject, TheWaitGetsEveryPauseWhileAnotherNodeHoldsTheLock) {
    TempDir dir;
    const std::string path = dir.path() + "/TOOL";
    auto recording = std::make_unique<RecordingWait>();
    // Taken before ownership moves into the base; the object itself stays where it is and can
    // still be inspected.
    RecordingWait& wait = *recording;
    OpenedMessageBase opened = MessageBase::open(path, std::move(recording));
    ASSERT_EQ(opened.status, MessageBaseOpen::Ok);
    MessageBase& base = *opened.base;
    EXPECT_EQ(fileText(path + ".DAT").size(), 150u);
    // Creating the files met no lock, so there was nothing to wait for.
    EXPECT_TRUE(wait.pauses.empty());

    auto other = SharedFile::open(path + ".DAT", Access::ReadWrite, Sharing::DenyNone, false);
    ASSERT_TRUE(other->lock(0, 150));
    // Releases the lock during the third pause, so the next attempt succeeds and three pauses are
    // noted.
    wait.after = [&] {
        if (wait.pauses.size() == 3) other->unlock(0, 150);
    };
    // A reader looks every 20 ms.
    base.waitUntilReadable();
    EXPECT_EQ(wait.pauses, (Pauses{{20, true}, {20, false}, {20, false}}));

    // An append tries for the lock every 2 ms, and a new wait starts afresh.
    ASSERT_TRUE(other->lock(0, 150));
    // The callback counts to three again, so the list has to be empty before the append.
    wait.pauses.clear();
    const FixtureMessage m = sampleMessage("TOOL", 1);
    const JoinedText text = joinTextLines(m.lines);
    const AppendOutcome out = base.append(m.header, text.bytes, AppendMode::NewNumber);
    ASSERT_TRUE(out.stored());
    EXPECT_EQ(wait.pauses, (Pauses{{2, true}, {2, false}, {2, false}}));
    EXPECT_EQ(out.number, 1);
    EXPECT_EQ(out.header.subject, "TOOL 1");
    // The outcome carries the index record as stored, pointing to record 1, the first after the
    // file header.
    EXPECT_EQ(out.index, indexRecordFor(out.header, 1));
    EXPECT_FALSE(base.lockHeld());
    EXPECT_TRUE(other->lock(0, 150));

    // A wait that ends the program leaves the base as it was, its lock not held.
    const std::string dat = fileText(path + ".DAT");
    // The other handle still holds the lock from the check above, so the append has to pause and
    // meets the exception there.
    wait.after = [] { throw std::runtime_error("the call ended"); };
    EXPECT_THROW(static_cast<void>(base.append(m.header, text.bytes, AppendMode::NewNumber)), std::runtime_error);
    EXPECT_FALSE(base.lockHeld());
    EXPECT_EQ(fileText(path + ".DAT"), dat);
}

TEST(MessageBaseObject, WritesWhatACallStoresByteForByte) {
    Base call;
    ASSERT_TRUE(call.store({"Hello", "", "World"}).stored());
    // As a reply, this also raises the reply mark in message 1, which the base object has to be
    // told to do separately.
    ASSERT_TRUE(call.store({"answer"}, 1).stored());

    TempDir dir;
    const std::string path = dir.path() + "/TOOL";
    FixtureMessage first;
    first.header.from = "SYSOP";
    first.header.to = "ALL";
    first.header.subject = "HELLO";
    first.lines = {"Hello", "", "World"};
    // Copies sender, recipient and subject, since the fixture's store uses the same ones for each
    // message.
    FixtureMessage second = first;
    second.header.referTo = 1;
    second.lines = {"answer"};
    {
        // Shares the call's clock, because date and time are part of the bytes compared.
        OpenedMessageBase opened = MessageBase::open(path, std::make_unique<PlainRetry>(call.clock));
        ASSERT_TRUE(opened.base);
        ASSERT_TRUE(appendMessages(*opened.base, {first, second}, call.clock));
        // Matches the mark that the call's reply left in message 1; without it the two message
        // files would differ.
        EXPECT_EQ(opened.base->markReplied(1).status, UpdateStatus::Changed);
    }
    // Read after the inner scope has closed the base, and compared as whole files, so padding and
    // unused bytes have to match as well.
    EXPECT_EQ(fileText(path + ".DAT"), call.dat());
    EXPECT_EQ(fileText(path + ".NDX"), call.ndx());
}

TEST(MessageBaseObject, HeaderUpdatesSayWhatTheyDid) {
    TempDir dir;
    VirtualClock clock;
    const std::string path = dir.path() + "/TOOL";
    ASSERT_TRUE(writeMessageBase(path, {sampleMessage("TOOL", 1)}, clock));
    OpenedMessageBase opened = MessageBase::open(path, std::make_unique<PlainRetry>(clock));
    ASSERT_TRUE(opened.base);
    MessageBase& base = *opened.base;
    base.waitUntilReadable();

    const HeaderUpdate marked = base.markReceived(1, "12/24/26", "09:30");
    EXPECT_EQ(marked.status, UpdateStatus::Changed);
    EXPECT_EQ(marked.header.receivedDate, "12/24/26");
    EXPECT_EQ(marked.header.receivedTime, "09:30");
    // The date and time offered here are ignored: Unchanged comes back together with the header
    // already on file.
    const HeaderUpdate again = base.markReceived(1, "12/25/26", "10:00");
    EXPECT_EQ(again.status, UpdateStatus::Unchanged);
    EXPECT_EQ(again.header, marked.header);  // the first reading stays
    EXPECT_EQ(base.markReceived(2, "12/25/26", "10:00").status, UpdateStatus::Missing);

    // A copied field changes the index record too.
    const HeaderUpdate killed = base.updateMessageHeader(1, [](MessageHeader& h) {
        // The callback changes the header it is given and returns true, and the update is then
        // reported as Changed.
        h.active = 0;
        return true;
    });
    ASSERT_EQ(killed.status, UpdateStatus::Changed);
    // Reads the index back from the file, because the active flag is kept there as well as in the
    // message header.
    EXPECT_EQ(base.readIndexRecord(1), std::optional<IndexRecord>(killed.index));
    EXPECT_EQ(killed.index.active, 0);
    EXPECT_EQ(base.loadMessage(1).header, killed.header);
    EXPECT_FALSE(base.lockHeld());
}
