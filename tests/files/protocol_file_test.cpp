/*
 * Checks the protocol file code at three levels: the byte layout of one record, the properties
 * derived from its kind, and reading, lookup and menu text for a whole list. The file tests share
 * a fixture whose session points at a path in a temporary directory, so a test writes records
 * there and reads them back through the session.
 */
#include <gtest/gtest.h>

#include "common/codec.h"
#include "files/protocol_file.h"
#include "tests/support/user_fixture.h"

using namespace varn;
using namespace varn::userfix;

namespace {

std::vector<ProtocolRecord> sampleProtocols() {
    return {
        {'Z', 'M', "rz -b", "sz -b", "Zmodem Batch", 1, 1},
        {'X', 'S', "rx", "sx", "Xmodem", 0, 0},
        {'H', 'b', "hs -r", "hs -s", "HS/Link", 0, 1},
        {'Y', 'm', "rb", "sb", "Ymodem Batch", 0, 1},
        {'X', 'S', "rx2", "sx2", "Second X", 0, 0},
    };
}

struct ProtocolFile : ::testing::Test {
    // Members initialise in declaration order: path needs dir, and the session takes the clock and
    // console declared above it.
    TempDir dir;
    std::string path = dir.file("PROTOCOL.DAT");
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    ProtocolFile() { s.cfg.protocolFile = path; }
};

}  // namespace

TEST(ProtocolCodec, FieldsSitAtTheirOffsets) {
    ProtocolRecord r{'Z', 'M', "C:\\PROT\\DSZ rz", "C:\\PROT\\DSZ sz", "Zmodem", 1, -1};
    ProtocolRecordBytes b = encodeProtocolRecord(r);
    EXPECT_EQ(b[0], 'Z');
    EXPECT_EQ(b[1], 'M');
    // Building a string from a bare pointer stops at the first NUL, so this also proves that a
    // short command is terminated within its field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 2)), "C:\\PROT\\DSZ rz");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 43)), "C:\\PROT\\DSZ sz");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 84)), "Zmodem");
    EXPECT_EQ(b[104], 0);
    EXPECT_EQ(getI16(b, 105), 1);
    EXPECT_EQ(b[107], 0xFF);
    EXPECT_EQ(b[108], 0xFF);
    EXPECT_EQ(decodeProtocolRecord(b), r);

    // Twenty characters from offset 84 fill bytes 84 to 103, so a longer name is cut just before
    // the byte checked as zero above.
    r.name = std::string(30, 'n');
    EXPECT_EQ(decodeProtocolRecord(encodeProtocolRecord(r)).name, std::string(20, 'n'));
}

TEST(ProtocolCodec, KindsDecideBatchSize) {
    struct Case {
        char kind;
        std::int16_t listFile;
        bool bidirectional, batch;
        // A batch kind allows 7 files, or 99 with a list file; other kinds stay at 1 even when the
        // list file is set, as 'S' shows.
        int maximum;
    } cases[] = {{'B', 0, true, false, 1}, {'b', 1, true, false, 1}, {'M', 0, false, true, 7},
                 {'m', 1, false, true, 99}, {'S', 1, false, false, 1}, {0, 0, false, false, 1}};
    for (const Case& c : cases) {
        ProtocolRecord p;
        p.kind = c.kind;
        p.useListFile = c.listFile;
        EXPECT_EQ(p.bidirectional(), c.bidirectional) << c.kind;
        EXPECT_EQ(p.batch(), c.batch) << c.kind;
        EXPECT_EQ(p.maximumFiles(), c.maximum) << c.kind;
    }
}

TEST_F(ProtocolFile, WholeFileInOrderAndLookupByLetter) {
    // Nothing has been written yet, so a missing file must read as an empty list.
    EXPECT_TRUE(readProtocolFile(s).empty());
    EXPECT_FALSE(findProtocol(s, 'Z'));

    std::vector<ProtocolRecord> protocols = sampleProtocols();
    ASSERT_TRUE(writeProtocolFile(path, protocols));
    // A cut-off sixth record whose letter is there.
    std::vector<std::uint8_t> bytes = readBytes(path);
    // Fifty bytes reach into the second command, so the letter K is present but the record must
    // still be ignored.
    ProtocolRecordBytes cut = encodeProtocolRecord({'K', 'S', "rk", "sk", "Kermit", 0, 0});
    bytes.insert(bytes.end(), cut.begin(), cut.begin() + 50);
    writeBytes(path, bytes);

    EXPECT_EQ(readProtocolFile(s), protocols);
    ASSERT_TRUE(findProtocol(s, 'X'));
    EXPECT_EQ(findProtocol(s, 'X')->downloadCommand, "sx");  // the first X wins
    EXPECT_EQ(findProtocol(s, 'H')->name, "HS/Link");
    EXPECT_FALSE(findProtocol(s, 'z'));  // exact letter
    EXPECT_FALSE(findProtocol(s, 'K'));
}

TEST(ProtocolMenuLines, ArrowMarksTheDefaultAndTheClosingLineFitsTheMenu) {
    std::vector<ProtocolRecord> protocols = sampleProtocols();
    // Keeps Z, the first X and H, so just one entry can match the default X.
    protocols.resize(3);
    EXPECT_EQ(protocolMenuLines(protocols, 'X', ProtocolMenu::SetDefault),
              (std::vector<std::string>{"   (Z) Zmodem Batch", "-> (X) Xmodem", "   (H) HS/Link", "   (N) No Default", ""}));
    // N matches no protocol here, so the arrow moves to the closing line, whose wording depends on
    // the menu.
    EXPECT_EQ(protocolMenuLines(protocols, 'N', ProtocolMenu::Transfer),
              (std::vector<std::string>{"   (Z) Zmodem Batch", "   (X) Xmodem", "   (H) HS/Link", "-> (N) None (Abort)", ""}));
    EXPECT_EQ(protocolMenuLines({}, 'N', ProtocolMenu::SetDefault),
              (std::vector<std::string>{"-> (N) No Default", ""}));
}
