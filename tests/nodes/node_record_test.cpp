#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "nodes/node_record.h"
#include "platform/console.h"
#include "support/user_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A node in a scratch directory (the working directory for the test, so a
// fatal error's VARN.ERR lands there too).
class NodeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir + "/NODES.DAT";
        s.cfg.nodeInfoFile = path;
        s.cfg.nodeNumber = 3;
        s.cfg.nodeNumberText = "3";
    }
    void TearDown() override {
        s.nodeFile.reset();
    }
    std::unique_ptr<SharedFile> openOther() {
        return SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, false);
    }

    userfix::WorkingDir scratch;
    std::string dir = scratch.path(), path;
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
};

}  // namespace

TEST(NodeRecord, FieldsSitAtTheirOffsets) {
    NodeRecord r;
    r.nodeStatus = nodeInDoor;
    r.pagedToChat = 1;
    r.pageBellSaved = 0;
    r.localSoundSaved = 1;
    r.lastEventDate = "12/24/26";
    r.lastEventTime = "03:00";
    r.userName = "JOHN DOE";
    r.nodeCommand = nodeCommandLockOut;
    r.doorName = "TRADEWARS";
    r.dropRequest = 1;
    r.lastEventNumber = 0x0203;
    r.sysopPaged = -1;
    NodeRecordBytes b = encodeNodeRecord(r);
    EXPECT_EQ(b[0], 'g');
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4]), 9), std::string("12/24/26\0", 9));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[13]), 6), std::string("03:00\0", 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[19]), 9), std::string("JOHN DOE\0", 9));
    EXPECT_EQ(b[44], 0);
    EXPECT_EQ(b[45], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[46]), 10), std::string("TRADEWARS\0", 10));
    EXPECT_EQ(b[67], 1);
    EXPECT_EQ(b[68], 0);
    EXPECT_EQ(b[69], 0x03);
    EXPECT_EQ(b[70], 0x02);
    EXPECT_EQ(b[71], 0xFF);
    EXPECT_EQ(b[72], 0xFF);
    EXPECT_EQ(decodeNodeRecord(b), r);

    // Names that fill the field are cut so the NUL still fits.
    r.userName = std::string(40, 'A');
    EXPECT_EQ(decodeNodeRecord(encodeNodeRecord(r)).userName, std::string(25, 'A'));
}

TEST(NodeRecord, InitialStateBytes) {
    NodeRecordBytes b = encodeNodeRecord(NodeRecord{});
    NodeRecordBytes expected{};
    expected[2] = 1;
    std::memcpy(&expected[4], "00/00/00", 8);
    std::memcpy(&expected[13], "00:00", 5);
    EXPECT_EQ(b, expected);
}

TEST_F(NodeFileTest, MissingFileIsCreatedWithNinetyNineInitialRecords) {
    s.local.localSound = true;
    s.node.pageBell = false;
    openNodeFile(s);
    std::vector<std::uint8_t> bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 99u * 73u);
    NodeRecordBytes initial = encodeNodeRecord(NodeRecord{});
    for (int i = 0; i < 99; ++i)
        ASSERT_TRUE(std::equal(initial.begin(), initial.end(), bytes.begin() + i * 73)) << "record " << i;
    // The toggles come from the record; the own record is in the waiting
    // state, and nothing of it was written yet.
    EXPECT_TRUE(s.node.pageBell);
    EXPECT_FALSE(s.local.localSound);
    EXPECT_EQ(s.node.own.nodeStatus, nodeWaitingForCalls);
}

TEST_F(NodeFileTest, ExistingFileKeepsItsRecordsAndGivesTheTogglesAndClearsRequestsInMemory) {
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 5; ++i) {
        NodeRecord r;
        r.userName = "NODE " + std::to_string(i + 1);
        if (i == 2) {
            r.nodeStatus = 'e';
            r.pageBellSaved = 0;
            r.localSoundSaved = 1;
            r.pagedToChat = 1;
            r.nodeCommand = nodeCommandLogOff;
            r.dropRequest = 1;
            r.sysopPaged = 1;
            r.lastEventDate = "12/22/26";
        }
        NodeRecordBytes b = encodeNodeRecord(r);
        all.insert(all.end(), b.begin(), b.end());
    }
    writeBytes(path, all);
    openNodeFile(s);
    EXPECT_EQ(fileBytes(path), all);
    EXPECT_FALSE(s.node.pageBell);
    EXPECT_TRUE(s.local.localSound);
    const NodeRecord& r = s.node.own;
    EXPECT_EQ(r.nodeStatus, nodeWaitingForCalls);
    EXPECT_EQ(r.pagedToChat, 0);
    EXPECT_EQ(r.nodeCommand, nodeCommandNone);
    EXPECT_EQ(r.dropRequest, 0);
    EXPECT_EQ(r.sysopPaged, 0);
    EXPECT_EQ(r.userName, "NODE 3");
    EXPECT_EQ(r.lastEventDate, "12/22/26");
}

// Another node fills every byte of this node's record with requests and
// data of its own; this node's partial write changes its own fields only.
TEST_F(NodeFileTest, PartialWriteLeavesEveryOtherByteOfTheRecord) {
    openNodeFile(s);
    auto other = openOther();
    ASSERT_TRUE(other);
    std::vector<std::uint8_t> pattern(73, 0xAA);
    ASSERT_TRUE(other->write(2 * 73, pattern));

    s.node.own.nodeStatus = nodeTransferring;
    s.node.own.userName = "JANE ROE";
    s.node.own.doorName = "";
    s.node.own.sysopPaged = 1;
    s.node.own.pagedToChat = 0;
    s.node.own.nodeCommand = 0;
    s.node.own.dropRequest = 0;
    ASSERT_TRUE(writeOwnNodeRecord(s, /*whole=*/false));

    std::vector<std::uint8_t> bytes = fileBytes(path);
    NodeRecordBytes mine = encodeNodeRecord(s.node.own);
    for (int i = 0; i < 73; ++i) {
        bool own = i == 0 || (i >= 19 && i <= 44) || (i >= 46 && i <= 66) || i >= 71;
        EXPECT_EQ(bytes[2 * 73 + i], own ? mine[i] : 0xAA) << "byte " << i;
    }
    // The neighbours are untouched.
    NodeRecordBytes initial = encodeNodeRecord(NodeRecord{});
    EXPECT_TRUE(std::equal(initial.begin(), initial.end(), bytes.begin() + 1 * 73));
    EXPECT_TRUE(std::equal(initial.begin(), initial.end(), bytes.begin() + 3 * 73));

    // A whole write puts the own record there as it is, and reading it back
    // brings what the other node wrote.
    ASSERT_TRUE(writeOwnNodeRecord(s, /*whole=*/true));
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), fileBytes(path).begin() + 2 * 73));
    ASSERT_TRUE(other->write(2 * 73 + 45, std::vector<std::uint8_t>{nodeCommandLockOut}));
    ASSERT_TRUE(rereadOwnNodeRecord(s));
    EXPECT_EQ(s.node.own.nodeCommand, nodeCommandLockOut);
    EXPECT_EQ(s.node.own.userName, "JANE ROE");
}

// A file cut in the middle of a record, and records beyond its end: reads
// see the initial state for what is missing, and writes always leave whole
// records at their places.
TEST_F(NodeFileTest, ShortFileAndRecordsBeyondItsEnd) {
    NodeRecord first;
    first.nodeStatus = 'd';
    first.userName = "FIRST";
    NodeRecordBytes b0 = encodeNodeRecord(first);
    NodeRecord second;
    second.nodeStatus = 'e';
    second.pageBellSaved = 0;
    second.userName = "SECOND CALLER";
    NodeRecordBytes b1 = encodeNodeRecord(second);
    std::vector<std::uint8_t> bytes(b0.begin(), b0.end());
    bytes.insert(bytes.end(), b1.begin(), b1.begin() + 27);  // 100 bytes
    writeBytes(path, bytes);
    openNodeFile(s);

    const std::optional<NodeRecord> cut = readNodeRecord(s, 1);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->nodeStatus, 'e');
    EXPECT_EQ(cut->pageBellSaved, 0);
    EXPECT_EQ(cut->userName, "SECOND C");  // the file ends inside the name
    EXPECT_EQ(cut->doorName, "");
    EXPECT_EQ(readNodeRecord(s, 60).value(), NodeRecord{});

    // As node 2, a partial write of its cut record writes it whole.
    s.cfg.nodeNumber = 2;
    s.node.own.nodeStatus = 'f';
    s.node.own.userName = "SECOND CALLER";
    ASSERT_TRUE(writeOwnNodeRecord(s, /*whole=*/false));
    EXPECT_EQ(fileBytes(path).size(), 146u);
    const NodeRecord whole = readNodeRecord(s, 1).value();
    EXPECT_EQ(whole.userName, "SECOND CALLER");
    EXPECT_EQ(whole.lastEventDate, "00/00/00");

    // As node 10, a record far past the end: written whole at its place, the
    // gap reads as inactive nodes.
    s.cfg.nodeNumber = 10;
    s.node.own = NodeRecord{};
    s.node.own.nodeStatus = 'm';
    ASSERT_TRUE(writeOwnNodeRecord(s, /*whole=*/false));
    EXPECT_EQ(fileBytes(path).size(), 10u * 73u);
    const NodeRecord far = readNodeRecord(s, 9).value();
    EXPECT_EQ(far.nodeStatus, 'm');
    EXPECT_EQ(far.lastEventDate, "00/00/00");
    EXPECT_EQ(readNodeRecord(s, 5).value().nodeStatus, nodeInactive);

    // Indexes outside 0-98 are neither read nor written.
    s.node.own.nodeStatus = 'x';
    s.cfg.nodeNumber = 0;
    EXPECT_FALSE(writeOwnNodeRecord(s, true));
    s.cfg.nodeNumber = 100;
    EXPECT_FALSE(writeOwnNodeRecord(s, true));
    EXPECT_FALSE(readNodeRecord(s, 99));
    EXPECT_FALSE(rereadOwnNodeRecord(s));
    EXPECT_EQ(s.node.own.nodeStatus, 'x');
    EXPECT_EQ(fileBytes(path).size(), 10u * 73u);
}

TEST_F(NodeFileTest, FileThatCannotBeOpenedIsFatalAndNothingIsReplaced) {
    fs::create_directory(path);  // a directory where the file should be
    try {
        openNodeFile(s);
        FAIL() << "no fatal error";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 3);
    }
    EXPECT_TRUE(fs::is_directory(path));
    std::vector<std::uint8_t> log = fileBytes(dir + "/VARN.ERR");
    std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("): Cannot Open Node Information File\r\n"), std::string::npos) << text;
}
