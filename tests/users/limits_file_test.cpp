/*
 * Checks the binary limits records, from the byte layout of one record to the limits a session
 * ends up with. The fixture tests write records to a temporary file named in the session's
 * configuration, then look a level up with findLimits or apply it with setCallerLimits. The user's
 * security level must be set before setCallerLimits, which picks the record by it and falls back
 * to default limits when none applies.
 */
#include <gtest/gtest.h>

#include "tests/support/user_fixture.h"
#include "users/limits_file.h"

using namespace varn;
using namespace varn::userfix;

namespace {

struct LimitsFile : ::testing::Test {
    TempDir dir;
    std::string path = dir.file("LIMITS.DAT");
    // clock and console stay above s, because members are built in declaration order and s is
    // constructed from both.
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    LimitsFile() { s.cfg.limitsFile = path; }
};

}  // namespace

TEST(LimitsCodec, FieldsSitAtTheirOffsets) {
    LimitsRecord r{0x0102, 90, 10, 3, 7, 0x01020304};
    LimitsRecordBytes b = encodeLimitsRecord(r);
    // The low byte comes first, so 0x0102 is stored as 02 01.
    const std::uint8_t expected[14] = {0x02, 0x01, 90, 0, 10, 0, 3, 0, 7, 0, 0x04, 0x03, 0x02, 0x01};
    EXPECT_TRUE(std::equal(b.begin(), b.end(), expected));
    EXPECT_EQ(decodeLimitsRecord(b), r);
}

TEST_F(LimitsFile, TheFirstRecordOfTheLevelApplies) {
    const LimitsRecord records[] = {
        {10, 30, 0, 0, 0, 500},
        {20, 60, 10, 5, 2, 2000},
        {20, 99, 1, 1, 1, 1},  // a second record for 20 is never used
        {0, 120, 0, 0, 0, 0},
    };
    ASSERT_TRUE(writeLimitsFile(path, records));
    EXPECT_EQ(readLimitsFile(path).size(), 4u);

    s.user.record.securityLevel = 20;
    EXPECT_EQ(setCallerLimits(s), LimitsOutcome::Applied);
    // The record holds minutes and the session seconds: 60 gives 3600, and the default of 600 is
    // ten minutes.
    EXPECT_EQ(s.call.allowedToday, 3600);
    EXPECT_EQ(s.user.limits.downloadKRatio, 10);
    EXPECT_EQ(s.user.limits.downloadFileRatio, 5);
    EXPECT_EQ(s.user.limits.logonDoor, 2);
    EXPECT_EQ(s.user.limits.dailyDownloadK, 2000);

    // A level without a record, and level 0 even though the file has a
    // record for it: the defaults.
    for (auto [level, outcome] : {std::pair{15, LimitsOutcome::NotFound}, std::pair{0, LimitsOutcome::LockedOut}}) {
        s.user.record.securityLevel = static_cast<std::int16_t>(level);
        EXPECT_EQ(setCallerLimits(s), outcome);
        EXPECT_EQ(s.call.allowedToday, 600);
        EXPECT_EQ(s.user.limits.downloadKRatio, 0);
        EXPECT_EQ(s.user.limits.downloadFileRatio, 0);
        EXPECT_EQ(s.user.limits.dailyDownloadK, 9999999);
        EXPECT_EQ(s.user.limits.logonDoor, 0);
    }
}

TEST_F(LimitsFile, MissingFileAndPartialLastRecordGiveTheDefaults) {
    s.user.record.securityLevel = 30;
    // Nothing has been written to path yet; a missing file gives the same outcome as a level
    // without a record.
    EXPECT_EQ(setCallerLimits(s), LimitsOutcome::NotFound);
    EXPECT_EQ(s.call.allowedToday, 600);

    // A file of odd size whose cut-off tail begins like a record for 30.
    const LimitsRecord whole[] = {{10, 30, 0, 0, 0, 500}};
    ASSERT_TRUE(writeLimitsFile(path, whole));
    std::vector<std::uint8_t> bytes = readBytes(path);
    LimitsRecordBytes tail = encodeLimitsRecord({30, 45, 1, 1, 0, 100});
    // Nine of 14 bytes make a file of 23, so one whole record counts, although the tail already
    // holds level 30 and its 45 minutes.
    bytes.insert(bytes.end(), tail.begin(), tail.begin() + 9);
    writeBytes(path, bytes);

    EXPECT_EQ(readLimitsFile(path).size(), 1u);
    EXPECT_FALSE(findLimits(s, 30));
    EXPECT_EQ(setCallerLimits(s), LimitsOutcome::NotFound);
    EXPECT_EQ(s.call.allowedToday, 600);
    ASSERT_TRUE(findLimits(s, 10));
    EXPECT_EQ(findLimits(s, 10)->dailyDownloadK, 500);
}

TEST_F(LimitsFile, ManyRecordsAcrossReadBlocks) {
    std::vector<LimitsRecord> records;
    for (int level = 1; level <= 1000; ++level)
        records.push_back({static_cast<std::int16_t>(level), static_cast<std::int16_t>(level % 300), 0, 0, 0, level});
    ASSERT_TRUE(writeLimitsFile(path, records));
    // The daily figure equals the level, so a neighbour returned by mistake shows up; 256 and 257
    // are adjacent, at bytes 3570 and 3584.
    for (int level : {1, 256, 257, 1000}) {
        auto r = findLimits(s, level);
        ASSERT_TRUE(r) << level;
        EXPECT_EQ(r->dailyDownloadK, level);
    }
    EXPECT_FALSE(findLimits(s, 1001));
}
