/*
 * Checks the fixed-layout conference record against literal byte offsets, then the functions that
 * read, write, count and search such records in a file. The codec tests work in memory only. The
 * file tests share a fixture whose session is configured with a path in a temporary directory,
 * write records from one sample builder, and cut or replace the file to see where reading stops.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/codec.h"
#include "messages/conference_record.h"
#include "tests/support/user_fixture.h"

using namespace varn;
using namespace varn::userfix;

namespace {

ConferenceRecord sampleConference(const std::string& name) {
    ConferenceRecord r;
    r.name = name;
    r.aliasesAllowed = 1;
    r.echoConference = 2;
    r.escapeAllowed = 3;
    r.fileAreaCount = 300;
    // Only the first four characters of the name go into the path, so "SALES" gives C:\MSGS\SALE.
    r.messageBasePath = "C:\\MSGS\\" + name.substr(0, 4);
    r.menuFile = "C:\\DISPLAY\\MENU";
    r.sysopMenuFile = "C:\\DISPLAY\\SYSMENU";
    r.introFile = "C:\\DISPLAY\\INTRO";
    r.uploadDir = "C:\\UPLOAD";
    r.uploadArea = 4;
    r.doorListFile = "DOORLIST";
    r.doorFile = "DOORS.DAT";
    r.bulletinListFile = "BULLLIST";
    r.bulletinFile = "BULLS.DAT";
    r.questionnaireListFile = "QLIST";
    r.questionnaireFile = "Q.DAT";
    r.fileAreaListFile = "DIRLIST";
    r.votingListFile = "VOTELIST";
    r.votingFile = "VOTE.DAT";
    r.uploadsAllowed = 1;
    // The first, second and last of the 300 table slots are filled, so a wrong stride or table
    // start shows up at one of them.
    r.fileAreas[0] = {"GEN", 10};
    r.fileAreas[1] = {"ABCD", -1};
    r.fileAreas[299] = {"LAST", 0x7FFF};
    return r;
}

// Reads up to the first NUL, so an expected match also shows that the field is terminated before
// the next one begins.
std::string textAt(const ConferenceRecordBytes& b, std::size_t off) {
    return std::string(reinterpret_cast<const char*>(b.data() + off));
}

struct ConferenceFile : ::testing::Test {
    TempDir dir;
    // Declared after dir because its initializer calls it.
    std::string path = dir.file("CONFS.DAT");
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    ConferenceFile() { s.cfg.conferenceFile = path; }
};

}  // namespace

TEST(ConferenceCodec, FieldsAndDirectoriesSitAtTheirOffsets) {
    ConferenceRecord r = sampleConference("SALES");
    ConferenceRecord longId = r;
    // The decoded result is later compared with r, which holds "ABCD" in this slot.
    longId.fileAreas[1].directoryId = "ABCDEFG";  // cut to four characters
    ConferenceRecordBytes b = encodeConferenceRecord(longId);
    EXPECT_EQ(textAt(b, 0), "SALES");
    EXPECT_EQ(getI16(b, 41), 1);
    EXPECT_EQ(getI16(b, 43), 2);
    EXPECT_EQ(getI16(b, 45), 3);
    EXPECT_EQ(getI16(b, 47), 300);
    EXPECT_EQ(textAt(b, 49), "C:\\MSGS\\SALE");
    EXPECT_EQ(textAt(b, 90), "C:\\DISPLAY\\MENU");
    EXPECT_EQ(textAt(b, 131), "C:\\DISPLAY\\SYSMENU");
    EXPECT_EQ(textAt(b, 172), "C:\\DISPLAY\\INTRO");
    EXPECT_EQ(textAt(b, 213), "C:\\UPLOAD");
    EXPECT_EQ(getI16(b, 244), 4);
    EXPECT_EQ(textAt(b, 246), "DOORLIST");
    EXPECT_EQ(textAt(b, 287), "DOORS.DAT");
    EXPECT_EQ(textAt(b, 328), "BULLLIST");
    EXPECT_EQ(textAt(b, 369), "BULLS.DAT");
    EXPECT_EQ(textAt(b, 410), "QLIST");
    EXPECT_EQ(textAt(b, 451), "Q.DAT");
    EXPECT_EQ(textAt(b, 492), "DIRLIST");
    EXPECT_EQ(textAt(b, 533), "VOTELIST");
    EXPECT_EQ(textAt(b, 574), "VOTE.DAT");
    EXPECT_EQ(getI16(b, 615), 1);
    EXPECT_EQ(textAt(b, 617), "GEN");
    EXPECT_EQ(getI16(b, 622), 10);
    EXPECT_EQ(textAt(b, 624), "ABCD");
    // Slot 1 starts at 617 + 7 = 624: four characters, their NUL at 628, then -1 as the two bytes
    // FF FF.
    EXPECT_EQ(b[628], 0);
    EXPECT_EQ(b[629], 0xFF);
    EXPECT_EQ(b[630], 0xFF);
    // Slot 299 starts at 617 + 2093 = 2710, and its number follows five bytes later at 2715.
    EXPECT_EQ(textAt(b, 617 + 7 * 299), "LAST");
    EXPECT_EQ(getI16(b, 2715), 0x7FFF);

    EXPECT_EQ(decodeConferenceRecord(b), r);
}

TEST(ConferenceCodec, UsableDirectoryCountStaysInsideTheTable) {
    ConferenceRecord r;
    // Counts outside 0 to 300 are clamped, so a loop over the table cannot leave it: 301 gives 300
    // and -5 gives 0.
    for (auto [stored, usable] : {std::pair{0, 0}, {12, 12}, {300, 300}, {301, 300}, {-5, 0}, {32767, 300}}) {
        r.fileAreaCount = static_cast<std::int16_t>(stored);
        EXPECT_EQ(usableFileAreaCount(r), usable) << stored;
    }
}

TEST_F(ConferenceFile, RecordsAreReadByNumberAndAShortFileEndsAtItsLastWholeRecord) {
    ConferenceRecord out;
    EXPECT_EQ(readConferenceRecord(s, 0, out), ConferenceRead::CannotOpen);
    // -1 tells a file that cannot be opened from one that holds no records.
    EXPECT_EQ(conferenceCount(s), -1);

    for (int n = 0; n < 3; ++n) ASSERT_TRUE(writeConferenceRecord(path, n, sampleConference("CONF " + std::to_string(n))));
    // The third record cut short.
    std::filesystem::resize_file(path, 2 * kConferenceRecordSize + 1000);
    EXPECT_EQ(conferenceCount(s), 2);

    ASSERT_EQ(readConferenceRecord(s, 1, out), ConferenceRead::Ok);
    EXPECT_EQ(out, sampleConference("CONF 1"));
    // A marker value: the failed reads below must leave the output record untouched.
    out.name = "UNCHANGED";
    // Record 2 is partly there, 3 and 199 lie past the end, and 200 and -1 are not valid numbers;
    // the answer is the same for them all.
    for (int n : {2, 3, 199, 200, -1}) {
        EXPECT_EQ(readConferenceRecord(s, n, out), ConferenceRead::NoSuchConference) << n;
        EXPECT_EQ(out.name, "UNCHANGED");
    }
    EXPECT_FALSE(writeConferenceRecord(path, 200, out));
}

TEST_F(ConferenceFile, NameSearchTakesTheFirstRecordContainingTheText) {
    const char* names[] = {"MAIN BOARD", "PROGRAMMING", "SALES", "WHOLESALE", "Ham Radio"};
    // Enough records to span two read blocks of 14.
    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE(writeConferenceRecord(path, n, sampleConference(n < 5 ? names[n] : "FILLER " + std::to_string(n))));
    // Overwrites slot 16 in place. With 14 records to a block it lies in the second one, which
    // covers 14 to 27.
    ASSERT_TRUE(writeConferenceRecord(path, 16, sampleConference("ZEBRA")));

    // Case is ignored, and both "SALES" and "WHOLESALE" contain the text; the lower number wins.
    EXPECT_EQ(findConferenceByName(s, "ale"), 2);
    EXPECT_EQ(findConferenceByName(s, "WHOLE"), 3);
    EXPECT_EQ(findConferenceByName(s, "radio"), 4);
    EXPECT_EQ(findConferenceByName(s, "zeb"), 16);
    EXPECT_EQ(findConferenceByName(s, "NOWHERE"), -1);

    std::filesystem::resize_file(path, 16 * kConferenceRecordSize + 40);  // ZEBRA's name is there, its record is not
    EXPECT_EQ(findConferenceByName(s, "zeb"), -1);
    s.cfg.conferenceFile = dir.file("MISSING.DAT");
    EXPECT_EQ(findConferenceByName(s, "SALES"), -1);
}
