/*
 * Runs the BBS listing command as a caller would type it and then checks the list file itself. The
 * tests seed the file with encoded records, feed answers to the command, and decode what is left
 * on disk. Beside adding, listing, changing and deleting, they cover the lock that keeps two nodes
 * from changing the list together, the upper limit on records, and the phone search that detects
 * duplicates. The expected record order matters, since a deletion does not keep it.
 */
#include "community/bbs_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "community/change_lock.h"
#include "community/community_fixture.h"
#include "platform/shared_file.h"

using namespace varn;

namespace {

struct BbsList : ::testing::Test, communityfix::Caller {
    std::string listPath() const { return s.cfg.bbsListFile; }
    // Lays the records end to end with no header, so record i starts at i * kBbsListRecordSize.
    void write(const std::vector<BbsListRecord>& list) {
        std::vector<std::uint8_t> bytes;
        for (const BbsListRecord& r : list) {
            const BbsListRecordBytes b = encodeBbsListRecord(r);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        userfix::writeBytes(listPath(), bytes);
    }
    std::vector<BbsListRecord> records() const {
        const std::vector<std::uint8_t> bytes = userfix::readBytes(listPath());
        std::vector<BbsListRecord> out;
        // Stops before an incomplete record at the end, which keeps the fixed-size span inside the
        // buffer.
        for (std::size_t at = 0; at + kBbsListRecordSize <= bytes.size(); at += kBbsListRecordSize)
            out.push_back(decodeBbsListRecord(
                std::span<const std::uint8_t, kBbsListRecordSize>(bytes.data() + at, kBbsListRecordSize)));
        return out;
    }
    // The BB command with the answers, and Enter to leave it.
    std::string bb(const std::string& answers) { return command("BB\r" + answers + "\r\r"); }
};

const BbsListRecord kOne{"First Board", "555-0101", "Varnelle", "2400"};
const BbsListRecord kTwo{"Second Board", "555-0202", "Other", "9600"};
// The letters in this phone number let the duplicate test differ in case alone.
const BbsListRecord kThree{"Third Board", "555-ABCD", "Varnelle", "14400"};

// The fields follow one another without gaps: 0 + 41 = 41, 41 + 14 = 55, 55 + 11 = 66. Each width
// includes the closing NUL, so a name has room for 40 characters.
TEST(BbsListCodec, FieldsLieAtTheirOffsets) {
    const BbsListRecordBytes b = encodeBbsListRecord(kOne);
    EXPECT_EQ(getText(b, 0, 41), "First Board");
    EXPECT_EQ(getText(b, 41, 14), "555-0101");
    EXPECT_EQ(getText(b, 55, 11), "Varnelle");
    EXPECT_EQ(getText(b, 66, 11), "2400");
    EXPECT_EQ(decodeBbsListRecord(b), kOne);
}

TEST_F(BbsList, AddListAndRefuseADuplicatePhoneInAnyCase) {
    bb("A\rFirst Board\r555-0101\rVarnelle\r2400\rA\rThird Board\r555-ABCD\rVarnelle\r14400\r");
    EXPECT_EQ(records(), (std::vector<BbsListRecord>{kOne, kThree}));
    const std::string dup = bb("A\rCopy\r555-abcd\r");
    EXPECT_NE(dup.find("That phone number already exists in the BBS Listing!"), std::string::npos) << dup;
    // An empty phone number gives up the entry, so the count below stays at two.
    bb("A\rNo Phone\r\r");
    EXPECT_EQ(records().size(), 2u);

    const std::string list = bb("L\r");
    EXPECT_NE(list.find("Phone Number  Software   BPS Rate   Name\r\n"
                        "------------- ---------- ---------- ----------------------------------------\r\n"
                        "555-0101      Varnelle   2400       First Board\r\n"
                        "555-ABCD      Varnelle   14400      Third Board\r\n"),
              std::string::npos)
        << list;
}

// Removing the first of three records puts the third in its place, giving third, second. Removing
// the record that is then last simply shortens the file.
TEST_F(BbsList, DeleteMovesTheLastRecordIntoTheGap) {
    write({kOne, kTwo, kThree});
    bb("D\r555-0101\r");
    EXPECT_EQ(records(), (std::vector<BbsListRecord>{kThree, kTwo}));
    bb("D\r555-0202\r");
    EXPECT_EQ(records(), (std::vector<BbsListRecord>{kThree}));
    EXPECT_NE(bb("D\r555-9999\r").find("BBS does not exist in BBS Listing!"), std::string::npos);
    // The file itself must shrink; a stale copy of the moved record at the end would be listed
    // twice.
    EXPECT_EQ(userfix::readBytes(listPath()).size(), kBbsListRecordSize);
}

TEST_F(BbsList, ModifyKeepsItsOwnPhoneAndRefusesAnothers) {
    write({kOne, kTwo});
    // The answers are the phone to look up, the new name, a phone that belongs to the other record
    // and is refused, Enter to keep the present phone, the new software, and Enter to keep the
    // rate.
    const std::string seen = bb("M\r555-0202\rRenamed\r555-0101\r\rNewSoft\r\r");
    EXPECT_NE(seen.find("That phone number already exists in the BBS Listing!"), std::string::npos) << seen;
    EXPECT_NE(seen.find("BBS updated in BBS Listing!"), std::string::npos) << seen;
    EXPECT_EQ(records(), (std::vector<BbsListRecord>{kOne, {"Renamed", "555-0202", "NewSoft", "9600"}}));
    EXPECT_NE(bb("M\r555-0303\r").find("BBS does not exist in BBS Listing!"), std::string::npos);
}

TEST_F(BbsList, AChangeWaitsForAnotherNodesLockAndWritesNothing) {
    write({kOne});
    // DenyNone lets the command open the file as well, so what stops it is the byte lock and not
    // the open. The handle stays in scope, and with it the lock, until it is released below.
    auto held = SharedFile::open(listPath(), Access::ReadWrite, Sharing::DenyNone, false);
    ASSERT_TRUE(held && held->lock(kChangeLockOffset, 1));
    EXPECT_NE(bb("D\r555-0101\r").find("The BBS Listing is Busy!  Try Later ..."), std::string::npos);
    bb("A\rNew\r555-7777\rX\r1\r");
    EXPECT_EQ(records(), (std::vector<BbsListRecord>{kOne}));
    held->unlock(kChangeLockOffset, 1);
    // The same answers now succeed, which shows that the lock alone had blocked them.
    bb("A\rNew\r555-7777\rX\r1\r");
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(BbsList, AFullListTakesNoMore) {
    // A sparse file of 1,000,000 records.
    userfix::writeBytes(listPath(), {});
    std::filesystem::resize_file(listPath(), kMaxBbsListRecords * static_cast<std::int64_t>(kBbsListRecordSize));
    // The limit is checked before the first question, so "A" needs no further answers.
    EXPECT_NE(bb("A\r").find("BBS List is Full!"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(listPath()), kMaxBbsListRecords * kBbsListRecordSize);
}

TEST_F(BbsList, TheSearchFindsAcrossBlocksAndSkipsAPieceAtTheEnd) {
    std::vector<BbsListRecord> many;
    for (int i = 0; i < 1200; ++i) many.push_back({"B" + std::to_string(i), "P" + std::to_string(i), "", ""});
    write(many);
    // Adds 40 bytes, less than a whole record, which the search must not take for record 1200.
    std::filesystem::resize_file(listPath(), 1200 * kBbsListRecordSize + 40);
    auto f = SharedFile::open(listPath(), Access::Read, Sharing::DenyNone, false);
    ASSERT_TRUE(f);
    // The result is the record's index counted from 0, and the phone is matched in either case.
    EXPECT_EQ(findBbsByPhone(*f, "p1100"), std::optional<std::int64_t>(1100));
    EXPECT_EQ(findBbsByPhone(*f, "P519"), std::optional<std::int64_t>(519));
    // An empty phone finds nothing, so records without a number never count as duplicates.
    EXPECT_EQ(findBbsByPhone(*f, ""), std::nullopt);
}

}  // namespace
