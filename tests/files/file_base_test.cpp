// The file base's records, its index files and the lookups through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <set>
#include <vector>
#include <thread>

#include "core/session.h"
#include "files/file_base.h"
#include "files/file_directory.h"
#include "files/file_index.h"
#include "files/file_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/shared_file.h"
#include "tests/support/user_fixture.h"

using namespace varn;
using namespace varn::userfix;

namespace {

// Stores sample file records and index entries, reads them back and compares byte offsets, lookups
// and file lengths with fixed answers. A record is appended to the data file first, because the
// number it gets there goes into the entry written to the index file named by the first character
// of the file name. Lookups run the other way, from index entry to record, and leave the record
// and the entry's position in the session, from which a search can go on. The codec, wildcard,
// directory and flagged list tests need no session; the rest work in a temporary directory.
FileRecord sampleRecord() {
    FileRecord r;
    r.fileName = "README.TXT";
    // Four different bytes, so a field stored in another byte order than getU32 reads, or cut
    // short, gives another number.
    r.fileSize = 0x01020304;
    r.uploadedBy = "JOHN DOE";
    r.timesDownloaded = -2;
    r.location = "C:\\VARN\\FILES\\README.TXT";
    r.lastDownloadDate = "11/30/26";
    r.uploadDate = "12/25/26";
    r.freeFile = 1;
    r.directoryId = "GEN";
    r.description.replace(0, 5, "Line1");
    r.description.replace(45, 5, "Line2");
    r.deleteFlag = 0x0102;
    return r;
}

// The length is given, so NUL bytes stay in the result and a comparison can cover a field's
// terminator as well as its text.
std::string textAt(const FileRecordBytes& b, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// A session whose file base lives in a temporary directory as FILES.DAT
// with the index files FILES.<c>, and whose conference has two directories.
struct FileBase : ::testing::Test {
    // Members are destroyed in reverse order, so the directory, clock and console must stand
    // before the session that uses them and holds a file open in that directory.
    TempDir dir;
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};

    FileBase() {
        s.cfg.fileBaseName = dir.file("FILES");
        s.fileBase = SharedFile::open(dir.file("FILES.DAT"), Access::ReadWrite, Sharing::DenyNone, true);
        auto& c = s.conference.currentConference;
        // The count goes with the table: directory numbers run from 1 to it, so GEN is 1 and UTIL
        // is 2.
        c.fileAreaCount = 2;
        c.fileAreas[0] = {"GEN", 0};
        c.fileAreas[1] = {"UTIL", 50};
    }
    // Catalogues a file: the record appended and its index entry written.
    std::int32_t add(const std::string& name, const std::string& dirId = "GEN", const std::string& date = "12/01/26") {
        FileRecord r;
        r.fileName = name;
        r.directoryId = dirId;
        r.uploadDate = date;
        // The append returns a number counted from 0, while writeIndexEntry takes one counted from
        // 1. The first file gets n = 0, is passed on as 1, and its entry holds 0 again.
        const std::int32_t n = appendFileRecord(*s.fileBase, clock, r);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand
        // in a function that returns one.
        EXPECT_GE(n, 0);
        EXPECT_TRUE(writeIndexEntry(s, r, n + 1));
        return n;
    }
    // Reads the index from disk without the lookup code, so a test sees what was really stored. A
    // short read at the end fails and adds no entry.
    std::vector<FileIndexEntry> entries(char c) const {
        std::vector<FileIndexEntry> out;
        std::ifstream in(dir.file(std::string("FILES.") + c), std::ios::binary);
        FileIndexEntryBytes b{};
        while (in.read(reinterpret_cast<char*>(b.data()), b.size())) out.push_back(decodeFileIndexEntry(b));
        return out;
    }
};

}  // namespace

TEST(FileRecordCodec, EveryFieldAtItsOffsetAndBack) {
    const FileRecord r = sampleRecord();
    const FileRecordBytes b = encodeFileRecord(r);
    // The length 11 counts the ten characters and the NUL; without it the string would end before
    // the NUL and the terminator would go unchecked.
    EXPECT_EQ(textAt(b, 0, 11), std::string("README.TXT\0", 11));
    EXPECT_EQ(getU32(b, 13), 0x01020304u);
    EXPECT_EQ(textAt(b, 17, 9), std::string("JOHN DOE\0", 9));
    EXPECT_EQ(getI16(b, 43), -2);
    EXPECT_EQ(textAt(b, 45, 3), "C:\\");
    EXPECT_EQ(textAt(b, 86, 9), std::string("11/30/26\0", 9));
    EXPECT_EQ(textAt(b, 95, 9), std::string("12/25/26\0", 9));
    EXPECT_EQ(getI16(b, 104), 1);
    EXPECT_EQ(textAt(b, 106, 4), std::string("GEN\0", 4));
    // The blank after the text shows that description lines are padded with blanks, where the name
    // and date fields end in a NUL.
    EXPECT_EQ(textAt(b, 111, 6), "Line1 ");
    EXPECT_EQ(textAt(b, 156, 6), "Line2 ");
    // The last five bytes of the description: five lines of 45 are 225 bytes, and 111 + 225 = 336,
    // where the delete flag starts.
    EXPECT_EQ(textAt(b, 331, 5), "     ");
    EXPECT_EQ(getI16(b, 336), 0x0102);
    EXPECT_EQ(decodeFileRecord(b), r);
    EXPECT_EQ(descriptionLine(r, 2), "Line2");
    EXPECT_EQ(descriptionLine(r, 3), "");
    // The stored line keeps its padding to 45 characters, while descriptionLine above gives the
    // text without it.
    EXPECT_EQ(storedDescriptionLine(r, 1).size(), 45u);
}

TEST(FileRecordCodec, FieldsHoldAtMostTheirWidth) {
    FileRecord r;
    r.fileName = "ABCDEFGHIJKLMNOP";
    r.directoryId = "TOOLONG";
    const FileRecord back = decodeFileRecord(encodeFileRecord(r));
    // The next field starts at 13, so the name has room for 12 characters and a NUL; the last four
    // of these 16 letters are dropped.
    EXPECT_EQ(back.fileName, "ABCDEFGHIJKL");
    EXPECT_EQ(back.directoryId, "TOOL");
    // A description line with a NUL ends there.
    r.description[3] = '\0';
    r.description.replace(0, 3, "abc");
    EXPECT_EQ(descriptionLine(r, 1), "abc");
}

TEST(FileIndexCodec, EveryFieldAtItsOffsetAndBack) {
    // 70000 does not fit in 16 bits, so the record number must be stored in the full four bytes.
    const FileIndexEntry e{"README.TXT", "UTIL", 70000, 261225};
    const FileIndexEntryBytes b = encodeFileIndexEntry(e);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 11), std::string("README.TXT\0", 11));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 13), 5), std::string("UTIL\0", 5));
    EXPECT_EQ(getI32(b, 18), 70000);
    EXPECT_EQ(getI32(b, 22), 261225);
    EXPECT_EQ(decodeFileIndexEntry(b), e);
    // The key is year, month, day as one number, so later dates within a century compare greater:
    // 26 * 10000 + 12 * 100 + 25 = 261225. For 01/02/03 the leading zero of the year falls away,
    // giving 30102.
    EXPECT_EQ(uploadDateKey("12/25/26"), 261225);
    EXPECT_EQ(uploadDateKey("01/02/03"), 30102);
    EXPECT_EQ(uploadDateKey(""), 0);
}

TEST(MatchWildcard, DosRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A "*" covers the rest of its own part only, so "AB*" fails on a name with an extension,
    // while "AB*.*" accepts one without. A name that ends where the pattern has "?" matches even
    // with a letter after it, as "AB?C" does on "AB"; "ABC?" fails there because the name ends at
    // the C.
    const Case cases[] = {
        {"AB*.*", "ABC.ZIP", true},   {"AB*.*", "AB", true},        {"AB*", "ABC", true},
        {"AB*", "AB", true},          {"AB*", "ABC.ZIP", false},    {"A?C.Z*", "ABC.ZIP", true},
        {"ABC.ZI", "ABC.ZIP", false}, {"AB??", "AB", true},         {"AB?C", "AB", true},
        {"ABC?", "AB", false},        {"READ*.*", "READ.ME", true}, {"READ*.*", "README.TXT", true},
        {"LONGNAME.*", "LONGNAME.ZIP", true}, {"A.*", "A.ZIP", true}, {"A.*", "AB.ZIP", false},
        {"ABC.ZIP", "ABC.ZIP", true}, {"ABC.ZIP", "abc.zip", false}, {"*.*", "ANY.THING", true},
        {"A?", "ABC", false},         {"", "", true},               {"A", "", false},
        {"AB.Z", "AB.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(matchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
    // 300 characters, or only wildcards: matched without reading past either text.
    const std::string longPattern(300, '?');
    EXPECT_FALSE(matchWildcard(longPattern, "AB.ZIP"));
    EXPECT_TRUE(matchWildcard(std::string(300, '*'), "AB"));
}

TEST(FileIndexCharacters, OnlyCharactersThatCanNameAFile) {
    for (char c : std::string("A1_-!#$%&'()@^`{}~Z9"))
        EXPECT_TRUE(indexCharacterAllowed(c)) << c;
    for (char c : std::string(" a.\"/\\[]:;,=+<>|*?\x7f\x01"))
        EXPECT_FALSE(indexCharacterAllowed(c)) << static_cast<int>(c);
    // Where char is signed this value is negative, so the check must hold below zero as well as
    // above 127.
    EXPECT_FALSE(indexCharacterAllowed('\xe9'));
    // A refused character gives no path at all, so no caller can open a file with a slash in the
    // place of the extension.
    EXPECT_FALSE(indexFilePath("FILES", '/').has_value());
}

TEST(FileDirectories, FoundByExactIdInTheTable) {
    const FileDirectoryEntry table[] = {{"GEN", 0}, {"UTIL", 10}, {"GEN", 20}};
    // Results count from 1 and 0 means not found. GEN stands in the table twice and the first one
    // wins.
    EXPECT_EQ(findDirectoryById(table, "GEN"), 1);
    EXPECT_EQ(findDirectoryById(table, "UTIL"), 2);
    EXPECT_EQ(findDirectoryById(table, "util"), 0);
    EXPECT_EQ(findDirectoryById(table, "NONE"), 0);
    EXPECT_EQ(findDirectoryById(std::span<const FileDirectoryEntry>{}, "GEN"), 0);
}

TEST_F(FileBase, ExactLookupFindsTheRecordAndNothingAfterIt) {
    add("ALPHA.ZIP");
    const std::int32_t n = add("ANOTHER.ARJ", "UTIL");
    add("1STFILE.TXT");
    add("-DASH.TXT");
    // The lookup returns the record number, but indexSearchPosition is the entry's place in its
    // own index file. Both are 1 here only because both files so far begin with A; 1STFILE.TXT
    // below is record 2 and the first entry of FILES.1.
    EXPECT_EQ(findFileByName(s, 0, "ANOTHER.ARJ"), n);
    EXPECT_EQ(s.files.current.directoryId, "UTIL");
    EXPECT_EQ(s.files.indexSearchPosition, 1);
    EXPECT_EQ(findFileByName(s, s.files.indexSearchPosition + 1, "ANOTHER.ARJ"), -1);
    EXPECT_EQ(findFileByName(s, 0, "1STFILE.TXT"), 2);
    EXPECT_EQ(findFileByName(s, 0, "-DASH.TXT"), 3);
    EXPECT_TRUE(std::filesystem::exists(dir.file("FILES.1")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("FILES.-")));
    EXPECT_EQ(findFileByName(s, 0, "BETA.ZIP"), -1);
    EXPECT_EQ(findDirectoryById(s, "UTIL"), 2);
}

TEST_F(FileBase, PatternLookupContinuesFromTheLastMatch) {
    add("ABC.ZIP");
    add("AXE.TXT");
    add("ABD.ZIP");
    EXPECT_EQ(findFileByPattern(s, 0, "AB?.*"), 0);
    // Searching on must start one past the last match, or the same entry would be found again.
    // Here entry 0 matched, AXE.TXT at 1 is passed over and ABD.ZIP at 2 is next.
    EXPECT_EQ(findFileByPattern(s, s.files.indexSearchPosition + 1, "AB?.*"), 2);
    EXPECT_EQ(findFileByPattern(s, s.files.indexSearchPosition + 1, "AB?.*"), -1);
    // A missing index file is not created by a pattern lookup.
    EXPECT_EQ(findFileByPattern(s, 0, "Q*.*"), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("FILES.Q")));
}

TEST_F(FileBase, AFirstCharacterThatCannotNameAFileFindsNothingAndTouchesNoFile) {
    add("ABC.ZIP");
    // "abc.zip" is refused although ABC.ZIP is stored, because lower case letters name no index
    // file; callers must pass names in upper case.
    for (const char* name : {"/ETC", "../X", "[A].ZIP", "abc.zip", ".PROFILE", "*.*"}) {
        EXPECT_EQ(findFileByName(s, 0, name), -1) << name;
        EXPECT_EQ(findFileByPattern(s, 0, name), -1) << name;
    }
    FileRecord r;
    r.fileName = "/PASSWD";
    EXPECT_FALSE(writeIndexEntry(s, r, 1));
    std::set<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) made.insert(e.path().filename().string());
    // Listing the whole directory also catches a file made under an unexpected name, which a check
    // for single names would miss.
    EXPECT_EQ(made, (std::set<std::string>{"FILES.DAT", "FILES.A"}));
}

TEST_F(FileBase, WritingAnEntryAgainRewritesItInPlace) {
    add("ABC.ZIP");
    add("AXE.TXT");
    FileRecord r;
    ASSERT_TRUE(readFileRecord(*s.fileBase, 0, r));
    r.directoryId = "UTIL";
    r.uploadDate = "01/02/27";
    ASSERT_TRUE(writeFileRecord(*s.fileBase, 0, r));
    // Record 0 is passed as 1. The entry count stays at two and ABC.ZIP stays first, so positions
    // held by a running search remain valid.
    ASSERT_TRUE(writeIndexEntry(s, r, 1));
    const auto e = entries('A');
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0], (FileIndexEntry{"ABC.ZIP", "UTIL", 0, 270102}));
    EXPECT_EQ(e[1].fileName, "AXE.TXT");
}

TEST_F(FileBase, DamagedFilesShowNothingThatIsNotWhole) {
    add("ABC.ZIP");
    // Entries at a record past the end and at a negative number are passed
    // over; a part entry at the end of the index is no entry.
    {
        auto index = SharedFile::open(dir.file("FILES.A"), Access::ReadWrite, Sharing::DenyNone, false);
        ASSERT_TRUE(index->append(encodeFileIndexEntry({"AFAR.ZIP", "GEN", 5000, 0})));
        ASSERT_TRUE(index->append(encodeFileIndexEntry({"ANEG.ZIP", "GEN", -3, 0})));
        ASSERT_TRUE(index->append(encodeFileIndexEntry({"ABD.ZIP", "GEN", 0, 0})));
        const auto part = encodeFileIndexEntry({"APART.ZIP", "GEN", 0, 0});
        // Ten bytes are less than one entry. This must be the last append, since whole entries
        // after it would no longer start at a multiple of the entry size.
        ASSERT_TRUE(index->append(std::span<const std::uint8_t>(part.data(), 10)));
    }
    EXPECT_EQ(findFileByName(s, 0, "AFAR.ZIP"), -1);
    EXPECT_EQ(findFileByName(s, 0, "ANEG.ZIP"), -1);
    EXPECT_EQ(findFileByName(s, 0, "APART.ZIP"), -1);
    // The search starts past ABC.ZIP at 0, skips the entries at 1 and 2 for their record numbers,
    // and takes ABD.ZIP at 3, which points to record 0.
    EXPECT_EQ(findFileByPattern(s, 1, "A*.*"), 0);
    EXPECT_EQ(s.files.indexSearchPosition, 3);
    // A data file cut mid-record: the part record is not read, and the next
    // append takes its place.
    ASSERT_TRUE(s.fileBase->truncate(kFileRecordSize + 100));
    // Starts as a copy of a known record, so the comparison after the failed read proves that a
    // failure leaves the caller's record unchanged.
    FileRecord r = s.files.current;
    EXPECT_FALSE(readFileRecord(*s.fileBase, 1, r));
    EXPECT_EQ(r, s.files.current);
    EXPECT_EQ(fileRecordCount(*s.fileBase), 1);
    // The new record starts at the end of the last whole one, over the 100 stray bytes, so the
    // file is exactly two records long again.
    EXPECT_EQ(appendFileRecord(*s.fileBase, clock, r), 1);
    EXPECT_EQ(s.fileBase->size(), 2 * static_cast<std::int64_t>(kFileRecordSize));
}

TEST_F(FileBase, StoredSizeIsTheRecordsOrTheFilesOnDisk) {
    FileRecord r;
    r.fileSize = 1234;
    EXPECT_EQ(storedFileSize(r), 1234);
    r.fileSize = 0;
    r.location = dir.file("real.bin");
    // A size of 0 in the record sends the question to the disk; with no file there either, the
    // answer is 0 and not an error.
    EXPECT_EQ(storedFileSize(r), 0);
    // The unnamed stream closes at the end of this statement, so all 777 bytes are written before
    // the size is asked for.
    std::ofstream(dir.file("real.bin")) << std::string(777, 'x');
    EXPECT_EQ(storedFileSize(r), 777);
    r.location = dir.file("REAL.BIN");  // DOS names are found whatever their case
    EXPECT_EQ(storedFileSize(r), 777);
}

TEST_F(FileBase, TwoWritersAppendingAtOnceNeverShareARecordOrAnEntry) {
    constexpr int kEach = 150;
    auto writer = [&](char who) {
        SystemClock realClock;
        // Each thread opens the file for itself, so the two writers share no file object and must
        // be kept apart by the append itself.
        auto data = SharedFile::open(dir.file("FILES.DAT"), Access::ReadWrite, Sharing::DenyNone, false);
        ASSERT_TRUE(data);
        for (int i = 0; i < kEach; ++i) {
            FileRecord r;
            r.fileName = std::string("N") + who + std::to_string(i);
            const std::int32_t n = appendFileRecord(*data, realClock, r);
            // A fatal assertion here leaves only this writer; the test goes on to the joins, and
            // the counts after them then fail.
            ASSERT_GE(n, 0);
            // indexEntryOf takes the number counted from 0 as the append returned it, unlike
            // writeIndexEntry, which takes it counted from 1.
            ASSERT_GE(storeIndexEntry(dir.file("FILES.N"), realClock, indexEntryOf(r, n)), 0);
        }
    };
    std::thread a(writer, 'A'), b(writer, 'B');
    a.join();
    b.join();
    // Two writers of 150 make 300. Together with the 300 different names below, this shows that no
    // record was overwritten or entered twice.
    ASSERT_EQ(fileRecordCount(*s.fileBase), 2 * kEach);
    const auto e = entries('N');
    ASSERT_EQ(e.size(), 2u * kEach);
    std::set<std::string> names;
    for (const FileIndexEntry& entry : e) {
        FileRecord r;
        ASSERT_TRUE(readFileRecord(*s.fileBase, entry.recordNumber, r));
        EXPECT_EQ(r.fileName, entry.fileName);
        names.insert(entry.fileName);
    }
    EXPECT_EQ(names.size(), 2u * kEach);
}

TEST(FlaggedFilesList, HoldsNinetyNineNamesOfTwelveCharacters) {
    FlaggedFiles f;
    for (int i = 0; i < 99; ++i) EXPECT_TRUE(f.add("F" + std::to_string(i)));
    EXPECT_FALSE(f.add("HUNDRED.ZIP"));
    EXPECT_EQ(f.count(), 99);
    // Taking one name out leaves room for one more, so the two refusals that follow come from the
    // name's length and not from a full list.
    EXPECT_EQ(f.takeFirst(), "F0");
    EXPECT_FALSE(f.add("THIRTEENCHARS"));
    EXPECT_FALSE(f.add(""));
    EXPECT_TRUE(f.add("TWELVE.CHARS"));
    EXPECT_EQ(f.names().back(), "TWELVE.CHARS");
}

// An index of several read blocks: the name search looks for four bytes of
// what every match begins with at the even places of each block, so matches
// at the edges of the blocks and in their last entries are all found, once
// each and in order, and the same bytes elsewhere in an entry are passed over.
TEST(FileIndexSearch, MatchesAtTheEdgesOfTheReadBlocksAreFoundOnceInOrder) {
    TempDir dir;
    const std::string path = dir.file("FILES.F");
    const int block = kIndexEntriesPerRead;
    // Two full blocks and a part block of seven entries, so the search must also handle a last
    // read that is shorter than the rest.
    const int count = 2 * block + 7;
    std::vector<std::uint8_t> bytes;
    // The first and last entries of the blocks and their neighbours. The set is sorted, so it also
    // gives the order in which the matches must come.
    std::set<int> wanted = {0, 1, block - 1, block, block + 1, 2 * block - 1, 2 * block, count - 1};
    for (int i = 0; i < count; ++i) {
        char name[16];
        if (wanted.count(i))
            std::snprintf(name, sizeof name, "FIND%04d.ZIP", i % 10000);
        else if (i % 5 == 0)
            std::snprintf(name, sizeof name, "XFIND%03d.ZIP", i % 1000);  // the bytes at an odd place of the name
        else if (i % 5 == 1)
            std::snprintf(name, sizeof name, "XXFIND%02d.ZIP", i % 100);  // and at an even one
        else
            std::snprintf(name, sizeof name, "F%07d.ZIP", i);
        // The record number equals the entry's position, which lets the callback check that the
        // entry it gets belongs to the position reported.
        const auto e = encodeFileIndexEntry({name, "GEN", i, 0});
        bytes.insert(bytes.end(), e.begin(), e.end());
    }
    {
        auto file = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, true);
        ASSERT_TRUE(file && file->append(bytes));
    }
    for (IndexMatch mode : {IndexMatch::Wildcard}) {
        std::vector<int> found;
        ASSERT_TRUE(forEachIndexMatch(path, "FIND*.*", mode, false, [&](std::int32_t position, const FileIndexEntry& e) {
            EXPECT_EQ(e.recordNumber, position);
            found.push_back(position);
            // Returning true keeps the search going; the test needs every match.
            return true;
        }));
        EXPECT_EQ(found, std::vector<int>(wanted.begin(), wanted.end()));
    }
    char last[16];
    std::snprintf(last, sizeof last, "FIND%04d.ZIP", (count - 1) % 10000);
    // The name of the very last entry, in the part block, must be found by an exact search from
    // position 0.
    const auto hit = scanIndexFile(path, last, 0, IndexMatch::Exact, false);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->position, count - 1);
    EXPECT_FALSE(scanIndexFile(path, "FIND9999.ZIP", 0, IndexMatch::Exact, false));
}
