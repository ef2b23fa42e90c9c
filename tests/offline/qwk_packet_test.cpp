// Offline mail packets: the header block and index entries byte for byte,
// the MBF singles, a packet built from a small base (every file checked
// against bytes worked out by hand), the pointers and received marks held
// back until the packet is sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messages/conference_join.h"
#include "messages/conference_record.h"
#include "messages/message_base.h"
#include "messages/message_base_fixture.h"
#include "messages/message_base_state.h"
#include "offline/new_files_list.h"
#include "offline/qwk_format.h"
#include "offline/qwk_packet.h"
#include "platform/work_directory.h"
#include "support/system_fixture.h"
#include "transfers/archive_methods.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

bool hasText(const std::string& all, const std::string& what) { return all.find(what) != std::string::npos; }

// Opened in binary so that "\r\n" and zero bytes arrive as stored. A file that cannot be opened
// gives an empty string, so a comparison against expected bytes fails instead of throwing.
std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

FixtureMessage message(const std::string& from, const std::string& to, const std::string& subject,
                       std::vector<std::string> lines, bool isPrivate = false, const std::string& password = "") {
    FixtureMessage m;
    m.header.password = password;
    m.header.from = from;
    m.header.to = to;
    m.header.subject = subject;
    m.header.date = "12/23/26";
    m.header.time = "10:00";
    m.header.isPrivate = isPrivate ? 1 : 0;
    m.lines = std::move(lines);
    return m;
}

// The high byte is the exponent plus 128 for a mantissa in 0.5 to 1, and the mantissa's leading 1
// gives up its bit to the sign. 100 is 0.78125 * 2^7: exponent 0x87, mantissa bits 11001, and with
// the first one dropped the next byte is 0x48. -1 differs from 1 only in that sign bit,
// 0x00800000.
TEST(Mbf, KnownValues) {
    struct Case {
        float value;
        std::uint32_t mbf;
    };
    const Case cases[] = {
        {0.0f, 0x00000000}, {1.0f, 0x81000000}, {2.0f, 0x82000000},  {3.0f, 0x82400000},
        {0.5f, 0x80000000}, {-1.0f, 0x81800000}, {100.0f, 0x87480000}, {1000000.0f, 0x94742400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toMbf(c.value), c.mbf) << c.value;
        EXPECT_EQ(fromMbf(c.mbf), c.value) << c.value;
    }
    // Every block number a packet can hold survives the round trip.
    for (std::int32_t n : {2, 7, 129, 65535, 16777215}) EXPECT_EQ(fromMbf(toMbf(static_cast<float>(n))), n);
    // The single goes out low byte first, so block 2 (0x82000000) ends in 0x82. One byte is left
    // for the conference: 263 is 0x107 and is folded to 7.
    const auto entry = encodeQwkIndexEntry(2, 263);
    EXPECT_EQ(std::vector<std::uint8_t>(entry.begin(), entry.end()), (std::vector<std::uint8_t>{0, 0, 0, 0x82, 7}));
}

// The widths add up to one block: 1 + 7 + 8 + 5 + 3 * 25 = 96 up to the password, then 12 + 8 + 6
// + 1 + 2 + 3 = 128. Fields are left-justified and padded with blanks, and the conference is
// stored low byte first, so 0x0102 becomes 02 01. Decoding has to strip the padding again, or the
// last comparison fails.
TEST(QwkHeaderBlock, FieldsAtTheirOffsets) {
    QwkHeader h;
    h.status = '*';
    h.number = "12";
    h.date = "12-23-26";
    h.time = "10:00";
    h.to = "JOHN DOE";
    h.from = "JANE ROE";
    h.subject = "HELLO";
    h.password = "";
    h.referTo = "0";
    h.blockCount = "3";
    h.activeFlag = kQwkActive;
    h.conference = 0x0102;
    const QwkBlock b = encodeQwkHeader(h);
    std::string expected = "*12     12-23-2610:00JOHN DOE                 JANE ROE                 HELLO";
    expected.append(96 - expected.size(), ' ');
    expected += std::string(12, ' ') + "0       3     ";
    expected += '\xE1';
    expected += "\x02\x01   ";
    ASSERT_EQ(expected.size(), 128u);
    EXPECT_EQ(std::string(b.begin(), b.end()), expected);
    EXPECT_EQ(decodeQwkHeader(b), h);
}

// Blanks around the digits and a minus sign are accepted. A blank field, a stray character on
// either side and a value too large for a long are all refused, not read as far as they go.
TEST(QwkHeaderBlock, NumbersMustBeWholeFields) {
    long v = 0;
    EXPECT_TRUE(parseQwkNumber("  42  ", v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(parseQwkNumber("-10", v));
    EXPECT_EQ(v, -10);
    for (const char* bad : {"", "   ", "4x", "x4", "99999999999999999999999"}) EXPECT_FALSE(parseQwkNumber(bad, v)) << bad;
}

// The count includes the header block, so a message without text still has 1. 128 bytes fill one
// text block (2 in all), and one byte more opens another (3).
TEST(QwkText, BlockCountsAtTheBlockEdge) {
    EXPECT_EQ(qwkBlockCount(128), 2u);
    EXPECT_EQ(qwkBlockCount(129), 3u);
    EXPECT_EQ(qwkBlockCount(0), 1u);
    // In stored text 0x01 ends a line and comes out as 0xE3. The closing 0x02 and the zero fill
    // after it must not reach the packet.
    const std::vector<std::uint8_t> stored{'A', 0x01, 'B', 0x01, 0x02, 0, 0};
    EXPECT_EQ(packetText(stored, ""), (std::vector<std::uint8_t>{'A', 0xE3, 'B', 0xE3}));
    const auto attached = packetText(stored, "File Attached to Message: X.TXT.  5 bytes.");
    // 4 bytes of text, one 0xE3 that leaves a blank line, the 42 characters of the notice and two
    // closing bytes, 49 in all.
    EXPECT_EQ(attached.size(), 4u + 1 + 42 + 2);
    EXPECT_EQ(attached[4], 0xE3);
    EXPECT_EQ(attached.back(), 0xE3);
}

// A board with conferences 0 and 1 and a caller who has selected 0 to 9 for scanning but has no
// access to 2. Both reading levels start at 100, out of the caller's reach, so that private mail
// for others and protected messages stay out unless a test lowers them. The packet goes to its own
// work directory, which a test must empty before it writes a second one.
struct PacketBoard : sysfix::Board {
    fs::path out;
    PacketBoard() {
        s.cfg.bbsName = "TEST BBS";
        s.cfg.bbsLocation = "Springfield, IL";
        s.cfg.bbsPhone = "555-0100";
        s.cfg.sysopName = "JANE SYSOP";
        s.cfg.qwkPacketName = "TESTBBS";
        s.cfg.maxMessagesPerPacket = 500;
        s.cfg.securityReadPrivate = 100;
        s.cfg.securityReadProtected = 100;
        writeConference(0, "MAIN BOARD");
        writeConference(1, "SECOND");
        for (int n = 0; n < 10; ++n) s.user.scanSelection[static_cast<std::size_t>(n)] = 'X';
        s.user.conferenceAccess[1] = 'X';
        s.user.conferenceAccess[2] = ' ';
        out = path("WORK/PACKET");
        fs::create_directories(out);
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // without the base and fails at its own checks.
    void base(int n, const std::vector<FixtureMessage>& messages) {
        ASSERT_TRUE(writeMessageBase(path("MSGS/CONF" + std::to_string(n)), messages, clock));
    }
};

// The date and time come from the board's own clock, so the whole text can be compared. The line
// "1" before the conference list is the number of conferences less one: two follow, 0 and 1. A net
// node gets a different set: NETFLAGS.DAT instead of CONTROL.DAT.
TEST(QwkPacket, ControlFilesAsWorkedOut) {
    PacketBoard b;
    ASSERT_TRUE(openConference(b.s, 0));
    writeControlFiles(b.s, b.out);
    EXPECT_EQ(bytesOf(b.out / "DOOR.ID"),
              "DOOR = Varnelle\r\nVERSION = 2.09\r\nSYSTEM = Varnelle v2.09\r\nCONTROLNAME = VARNELLE\r\n"
              "CONTROLTYPE = ADD\r\nCONTROLTYPE = RESET\r\nCONTROLTYPE = DROP\r\nRECEIPT\r\n");
    EXPECT_EQ(bytesOf(b.out / "CONTROL.DAT"),
              "TEST BBS\r\nSpringfield, IL\r\n555-0100\r\nJane Sysop, Sysop\r\n0,TESTBBS\r\n" +
                  b.clock.dateText() + "," + b.clock.timeText() +
                  "\r\nJOHN DOE\r\nQMENU\r\n0\r\n0\r\n1\r\n0\r\nMAIN BOARD\r\n1\r\nSECOND\r\nWELCOME\r\nNEWS\r\nGOODBYE\r\n");
    EXPECT_FALSE(fs::exists(b.out / "NETFLAGS.DAT"));

    b.s.user.record.qwkNetNode = 1;
    // Without this the CONTROL.DAT of the first call would still be there and the last check would
    // fail.
    removeDirectoryEntries(b.out.string());
    writeControlFiles(b.s, b.out);
    EXPECT_EQ(bytesOf(b.out / "NETFLAGS.DAT"), std::string(1500, '\x01'));
    EXPECT_FALSE(fs::exists(b.out / "CONTROL.DAT"));
}

// Four conditions in one packet: text that ends exactly at a block edge, text one byte past it,
// messages the caller may not see, and a conference without access. Block numbers run on through
// the whole packet, while message numbers start again in each conference. The first half looks at
// the files and at what has not changed yet, the second at what applyPacketSent does with the same
// state.
TEST(QwkPacket, MessagesIndexesAndPointers) {
    PacketBoard b;
    b.base(0, {message("JANE ROE", "ALL", "FIRST", {std::string(127, 'a')}),                 // 1: 128 bytes, 2 blocks
               message("JANE ROE", "JOHN DOE", "PRIVATE", {std::string(128, 'b')}, true, "PW"),     // 2: 129 bytes, 3 blocks
               message("JANE ROE", "BILL BOE", "NOT YOURS", {"secret"}, true),                // 3: left out
               message("JANE ROE", "$USERNAME$", "EVERYONE", {"hi"})});                        // 4: personal
    b.base(1, {message("BILL BOE", "ALL", "ON ONE", {"one", "two"})});
    b.base(2, {message("BILL BOE", "ALL", "NO ACCESS", {"x"})});
    ASSERT_TRUE(openConference(b.s, 0));
    b.s.user.record.lastReadMessage[1] = 0;
    b.s.cfg.securityReadProtected = 20;  // the caller may read message 2

    PacketState state;
    ASSERT_EQ(writePacketMessages(b.s, b.out, PacketChoice{}, state), PacketOutcome::Written);
    EXPECT_EQ(state.packetCount, 4);
    EXPECT_EQ(b.s.conference.currentConferenceNumber, 0);

    const std::string dat = bytesOf(b.out / "MESSAGES.DAT");
    // banner, 2 + 3 + 2 blocks in conference 0, 2 in conference 1
    ASSERT_EQ(dat.size(), 128u * (1 + 2 + 3 + 2 + 2));
    // Blocks are counted from 1, as in the index files, so block 4 starts at byte 384.
    auto block = [&](int n) { return dat.substr(static_cast<std::size_t>(n - 1) * 128, 128); };
    EXPECT_EQ(block(1).substr(0, 9), "Produced ");
    EXPECT_EQ(block(2).substr(0, 8), " 1      ");
    EXPECT_EQ(block(2).substr(116, 6), "2     ");
    EXPECT_EQ(block(3), std::string(127, 'a') + '\xE3');
    EXPECT_EQ(block(4).substr(0, 2), "*2");
    EXPECT_EQ(block(4).substr(21, 25), "JOHN DOE                 ");
    EXPECT_EQ(block(4).substr(116, 6), "3     ");
    EXPECT_EQ(block(4).substr(96, 12), std::string(12, ' '));  // the password is never written
    // The 128 letters fill block 5 completely, so the line end falls alone into block 6 and blanks
    // fill the rest.
    EXPECT_EQ(block(6), std::string(1, '\xE3') + std::string(127, ' '));
    EXPECT_EQ(block(7).substr(21, 25), "JOHN DOE                 ");  // $USERNAME$ shows the caller
    EXPECT_EQ(block(9).substr(0, 8), " 1      ");
    EXPECT_EQ(block(9).substr(123, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(block(10).substr(0, 9), "one\xE3two\xE3 ");

    // Header blocks 2, 4 and 7 in conference 0, 9 in conference 1: 2.0 = 0x82000000,
    // 4.0 = 0x83000000, 7.0 = 0x83600000, 9.0 = 0x84100000.
    EXPECT_EQ(bytesOf(b.out / "000.NDX"), std::string("\0\0\0\x82\0" "\0\0\0\x83\0" "\0\0\x60\x83\0", 15));
    // The length is given because the zero bytes would otherwise end the string at once. 9.0 is
    // 0x84100000, written 00 00 10 84, followed by conference 1.
    EXPECT_EQ(bytesOf(b.out / "001.NDX"), std::string("\0\0\x10\x84\x01", 5));
    // Messages 2 and 4 are listed here as well as in 000.NDX, with the same block numbers.
    EXPECT_EQ(bytesOf(b.out / "PERSONAL.NDX"), std::string("\0\0\0\x83\0" "\0\0\x60\x83\0", 10));
    EXPECT_FALSE(fs::exists(b.out / "002.NDX"));

    // Nothing changes before the packet was sent.
    EXPECT_EQ(b.s.user.record.lastReadMessage[0], 0);
    ASSERT_EQ(state.toMarkReceived.size(), 1u);  // message 2; $USERNAME$ is never marked
    waitForMessageBase(b.s);
    ASSERT_EQ(loadMessage(b.s, 2), MessageLookup::Loaded);
    EXPECT_TRUE(b.s.messageBase.header.receivedDate.empty());

    applyPacketSent(b.s, state);
    waitForMessageBase(b.s);
    // The pointer moves to the last message packed, past number 3, which was withheld from this
    // caller. Conference 2 was not packed, so its pointer stays.
    EXPECT_EQ(b.s.user.record.lastReadMessage[0], 4);
    EXPECT_EQ(b.s.user.record.lastReadMessage[1], 1);
    EXPECT_EQ(b.s.user.record.lastReadMessage[2], 0);
    ASSERT_EQ(loadMessage(b.s, 2), MessageLookup::Loaded);
    EXPECT_EQ(b.s.messageBase.header.receivedDate, b.clock.dateText());
    ASSERT_EQ(loadMessage(b.s, 4), MessageLookup::Loaded);
    EXPECT_TRUE(b.s.messageBase.header.receivedDate.empty());

    // The next packet holds nothing old.
    removeDirectoryEntries(b.out.string());
    PacketState again;
    ASSERT_EQ(writePacketMessages(b.s, b.out, PacketChoice{}, again), PacketOutcome::Written);
    EXPECT_EQ(again.packetCount, 0);
    EXPECT_EQ(bytesOf(b.out / "MESSAGES.DAT").size(), 128u);
}

// No state is applied between the three runs, so the pointers stay where they were and each run
// finds all four messages new again.
TEST(QwkPacket, PersonalOnlyAndLimits) {
    PacketBoard b;
    b.base(0, {message("JANE ROE", "ALL", "ONE", {"1"}), message("JANE ROE", "JOHN DOE", "TWO", {"2"}),
               message("JANE ROE", "ALL", "THREE", {"3"})});
    b.base(1, {message("JANE ROE", "ALL", "FOUR", {"4"})});
    ASSERT_TRUE(openConference(b.s, 0));
    PacketState personal;
    ASSERT_EQ(writePacketMessages(b.s, b.out, PacketChoice{.personalOnly = true}, personal), PacketOutcome::Written);
    EXPECT_EQ(personal.packetCount, 1);
    // 2 and not 3: a message passed over at the end does not move the value on.
    EXPECT_EQ(personal.lastIncluded[0], 2);

    b.s.cfg.maxMessagesPerPacket = 2;
    removeDirectoryEntries(b.out.string());
    PacketState limited;
    // Drops the output of the first run, so the count below covers this one alone. The notice must
    // come once, although more than one message is still waiting when the limit of 2 is reached.
    b.clearSent();
    ASSERT_EQ(writePacketMessages(b.s, b.out, PacketChoice{}, limited), PacketOutcome::Written);
    EXPECT_EQ(limited.packetCount, 2);
    EXPECT_EQ(limited.lastIncluded[1], 0);
    EXPECT_EQ(sysfix::count(b.seen(), "SysOp-Defined Maximum Number of Messages per Packet Exceeded"), 1u);

    // Raised so that only the limit per conference is at work: one message from each of the two,
    // with messages 2 and 3 of conference 0 left for a later packet.
    b.s.cfg.maxMessagesPerPacket = 100;
    removeDirectoryEntries(b.out.string());
    PacketState perConference;
    ASSERT_EQ(writePacketMessages(b.s, b.out, PacketChoice{.perConferenceLimit = 1}, perConference),
              PacketOutcome::Written);
    EXPECT_EQ(perConference.packetCount, 2);
    EXPECT_EQ(perConference.lastIncluded[0], 1);
    EXPECT_EQ(perConference.lastIncluded[1], 1);
}

// For a net node the banner block starts with "Net Status" and no index files are written; the
// messages themselves are packed as usual.
TEST(QwkPacket, NetStatusPacketAndAbort) {
    PacketBoard b;
    b.base(0, {message("JANE ROE", "ALL", "ONE", {"1"})});
    b.base(1, {message("JANE ROE", "ALL", "TWO", {"2"})});
    ASSERT_TRUE(openConference(b.s, 0));
    b.s.user.record.qwkNetNode = 1;
    PacketState state;
    ASSERT_EQ(writePacketMessages(b.s, b.out, PacketChoice{}, state), PacketOutcome::Written);
    EXPECT_EQ(state.packetCount, 2);
    EXPECT_EQ(bytesOf(b.out / "MESSAGES.DAT").substr(0, 10), "Net Status");
    EXPECT_FALSE(fs::exists(b.out / "000.NDX"));
    EXPECT_FALSE(fs::exists(b.out / "PERSONAL.NDX"));

    // Ctrl-X after the first conference: the packet ends there, aborted.
    b.s.user.record.qwkNetNode = 0;
    removeDirectoryEntries(b.out.string());
    // The key is put in before the call because the writer runs to its end without returning to
    // the test.
    b.type("\x18");
    PacketState aborted;
    EXPECT_EQ(writePacketMessages(b.s, b.out, PacketChoice{}, aborted), PacketOutcome::Aborted);
    EXPECT_EQ(aborted.lastIncluded[1], 0);
    EXPECT_TRUE(hasText(b.seen(), "Packet Aborted!"));
    EXPECT_EQ(b.s.conference.currentConferenceNumber, 0);
}

// The level stays at 100 here, so the message with a password is skipped with a notice to the
// caller. It is the last one, and the pointer value stays at 1, before it.
TEST(QwkPacket, ProtectedMessagesBelowTheLevelAreLeftOut) {
    PacketBoard b;
    b.base(0, {message("JANE ROE", "ALL", "OPEN", {"1"}), message("JANE ROE", "ALL", "SHUT", {"2"}, false, "PW")});
    ASSERT_TRUE(openConference(b.s, 0));
    PacketState state;
    ASSERT_EQ(writePacketMessages(b.s, b.out, PacketChoice{}, state), PacketOutcome::Written);
    EXPECT_EQ(state.packetCount, 1);
    EXPECT_EQ(state.lastIncluded[0], 1);
    EXPECT_TRUE(sysfix::count(b.seen(), "Message # 2 Skipped due to Password Protection!") == 1u);
}

// A base several times the block the packet writer reads at once, its
// message file cut inside the last message's text: every message is packed
// with the text a reader gets from the base, the cut one with the whole
// records that are left.
TEST(QwkPacket, ALargeBaseAndACutMessageFileAsAReaderSeesThem) {
    PacketBoard b;
    b.s.cfg.maxMessagesPerPacket = 5000;
    // Leaves only conference 0 selected, so the packet can be walked from the banner to its end as
    // one run of messages.
    for (int n = 1; n < 10; ++n) b.s.user.scanSelection[static_cast<std::size_t>(n)] = ' ';
    constexpr int kCount = 2000;
    std::vector<FixtureMessage> all;
    for (int i = 0; i < kCount; ++i) all.push_back(sampleMessage("WRITER", i));
    b.base(0, all);
    const fs::path dat = b.path("MSGS/CONF0.DAT");
    ASSERT_GT(fs::file_size(dat), 3u * 256 * 1024);
    // 100 bytes is less than one 150-byte record, so exactly the last record is left incomplete.
    // The cut is made before the conference is opened.
    fs::resize_file(dat, fs::file_size(dat) - 100);
    ASSERT_TRUE(openConference(b.s, 0));

    PacketState state;
    ASSERT_EQ(writePacketMessages(b.s, b.out, PacketChoice{}, state), PacketOutcome::Written);
    ASSERT_EQ(state.packetCount, kCount);
    const std::string packet = bytesOf(b.out / "MESSAGES.DAT");
    waitForMessageBase(b.s);
    std::size_t at = kQwkBlockSize;  // past the banner
    for (int number = 1; number <= kCount; ++number) {
        // Checked before the header is decoded, since the span below points straight into the
        // packet and has a fixed size.
        ASSERT_LE(at + kQwkBlockSize, packet.size()) << number;
        const auto* block = reinterpret_cast<const std::uint8_t*>(packet.data() + at);
        const QwkHeader q = decodeQwkHeader(std::span<const std::uint8_t, kQwkBlockSize>(block, kQwkBlockSize));
        ASSERT_EQ(q.number, std::to_string(number));
        ASSERT_EQ(loadMessage(b.s, number), MessageLookup::Loaded);
        const std::vector<std::uint8_t> stored =
            readMessageText(b.s, b.s.messageBase.index.headerRecord, b.s.messageBase.header.textBlocks);
        std::vector<std::uint8_t> text = packetText(stored, "");
        const std::size_t blocks = qwkBlockCount(text.size());
        // Pads the expected text to whole blocks as the packet does: 130 bytes give a count of 3
        // with the header, so the text is filled with blanks to 256.
        text.resize((blocks - 1) * kQwkBlockSize, ' ');
        ASSERT_EQ(q.blockCount, std::to_string(blocks)) << number;
        ASSERT_EQ(packet.substr(at + kQwkBlockSize, text.size()), std::string(text.begin(), text.end())) << number;
        if (number == kCount) {
            const std::size_t whole = static_cast<std::size_t>(b.s.messageBase.header.textBlocks) * 150;
            EXPECT_EQ(stored.size(), whole - 150) << "the cut record is left out";
        }
        at += blocks * kQwkBlockSize;
    }
    // Ending exactly here shows that nothing follows the last message and that no block count was
    // off on the way.
    EXPECT_EQ(at, packet.size());
    EXPECT_EQ(bytesOf(b.out / "000.NDX").size(), 5u * kCount);
}

}  // namespace

namespace {

// A description is five lines of 45 characters, 225 in all. Here the third is blank, and the text
// in the fourth must not appear. The name and size take 23 columns together, then come a blank,
// the 8 of the date and another blank, which is why the second line is indented by 33. With a
// description of blanks only, the line ends right after the date.
TEST(NewFilesList, EntryColumns) {
    std::string description = std::string("First line").append(35, ' ') + std::string("Second").append(39, ' ');
    description += std::string(45, ' ') + std::string("Not shown").append(36, ' ') + std::string(45, ' ');
    EXPECT_EQ(newFilesEntry("ONE.BIN", 50000, "12/01/26", description),
              "ONE.BIN           50000 12/01/26 First line\r\n" + std::string(33, ' ') + "Second\r\n");
    // A size as wide as its columns still leaves a blank after the name.
    EXPECT_EQ(newFilesEntry("LONGNAME.ZIP", 4294967295LL, "01/02/27", std::string(225, ' ')),
              "LONGNAME.ZIP 4294967295 01/02/27\r\n");
}

}  // namespace
