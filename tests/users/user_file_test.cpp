#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "common/codec.h"
#include "platform/shared_file.h"
#include "tests/support/user_fixture.h"
#include "users/user_file.h"

extern char** environ;

using namespace varn;
using namespace varn::userfix;
namespace fs = std::filesystem;

namespace {

UserRecord distinctRecord() {
    UserRecord r;
    r.name = "JOHN DOE";
    r.password = "HUNTER2";
    r.securityLevel = 0x0102;
    r.expertMode = 1;
    r.cityState = "BOSTON, MA";
    r.lastDateOn = "12/23/26";
    r.lastTimeOn = "09:15";
    r.lastFileCheckDate = "11/30/26";
    r.downloads = 300;
    r.uploads = -2;
    r.minutesUsedToday = 45;
    r.pageLength = 200;
    r.voicePhone = "555-123-4567";
    r.dataPhone = "555-765-4321";
    r.defaultProtocol = 'Z';
    r.timesOn = 0x1234;
    r.doorsEntered = 7;
    r.messagesEntered = 8;
    r.registeredConferences[0] = 0x01;   // conference 0
    r.registeredConferences[24] = 0x80;  // conference 199
    r.lastReadMessage[0] = 0x01020304;
    r.lastReadMessage[199] = -5;
    r.expirationDate = "01/01/27";
    r.expirationSecurity = 5;
    r.expiredConferences[1] = 0x02;  // conference 9
    r.birthDate = "02/29/80";
    r.sysopComment = "a comment";
    r.userLogonFile = "C:\\DISPLAY\\JOHN";
    r.autoPage = AutoPage::Visible;
    r.scanConferences[3] = 0x10;
    r.deleteFlag = 1;
    r.reserved1138 = 0xAB;
    r.uploadK = 1.0;
    r.downloadK = 2.5;
    r.fullScreenEditor = EditorChoice::LineEditor;
    r.clearScreen = 1;
    r.timeBankMinutes = 30;
    r.downloadKToday = 0x00ABCDEF;
    r.qwkNetNode = 1;
    r.reserved1166 = {1, 2, 3, 4};
    return r;
}

std::string text(const UserRecordBytes& b, std::size_t off) {
    return std::string(reinterpret_cast<const char*>(b.data() + off));
}

std::int64_t fileSize(const std::string& path) {
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    return ec ? -1 : static_cast<std::int64_t>(n);
}

std::set<std::string> listDir(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().string());
    return names;
}

std::vector<UserIndexEntry> readIndex(const std::string& path) {
    std::vector<std::uint8_t> b = readBytes(path);
    std::vector<UserIndexEntry> out;
    for (std::size_t at = 0; at + kUserIndexEntrySize <= b.size(); at += kUserIndexEntrySize)
        out.push_back(decodeUserIndexEntry(std::span<const std::uint8_t, kUserIndexEntrySize>(b.data() + at,
                                                                                            kUserIndexEntrySize)));
    return out;
}

struct UserFiles : ::testing::Test {
    TempDir dir;
    std::string base = dir.file("USERS");
    std::string data = base + ".DAT";
};

}  // namespace

TEST(UserRecordCodec, FieldsSitAtTheirOffsetsAndRoundTrip) {
    UserRecord r = distinctRecord();
    UserRecordBytes b = encodeUserRecord(r);

    EXPECT_EQ(text(b, 0), "JOHN DOE");
    EXPECT_EQ(text(b, 26), "HUNTER2");
    EXPECT_EQ(b[47], 0x02);
    EXPECT_EQ(b[48], 0x01);
    EXPECT_EQ(b[49], 1);
    EXPECT_EQ(text(b, 51), "BOSTON, MA");
    EXPECT_EQ(text(b, 72), "12/23/26");
    EXPECT_EQ(text(b, 81), "09:15");
    EXPECT_EQ(text(b, 87), "11/30/26");
    EXPECT_EQ(getI16(b, 96), 300);
    EXPECT_EQ(getI16(b, 98), -2);
    EXPECT_EQ(getI16(b, 100), 45);
    EXPECT_EQ(b[102], 200);
    EXPECT_EQ(text(b, 103), "555-123-4567");
    EXPECT_EQ(text(b, 117), "555-765-4321");
    EXPECT_EQ(b[131], 'Z');
    EXPECT_EQ(getI16(b, 132), 0x1234);
    EXPECT_EQ(getI16(b, 134), 7);
    EXPECT_EQ(getI16(b, 136), 8);
    EXPECT_EQ(b[138], 0x01);
    EXPECT_EQ(b[162], 0x80);
    EXPECT_EQ(b[163], 0x04);
    EXPECT_EQ(b[166], 0x01);
    EXPECT_EQ(getI32(b, 163 + 4 * 199), -5);
    EXPECT_EQ(text(b, 963), "01/01/27");
    EXPECT_EQ(getI16(b, 972), 5);
    EXPECT_EQ(b[975], 0x02);
    EXPECT_EQ(text(b, 999), "02/29/80");
    EXPECT_EQ(text(b, 1008), "a comment");
    EXPECT_EQ(text(b, 1069), "C:\\DISPLAY\\JOHN");
    EXPECT_EQ(b[1110], 'V');
    EXPECT_EQ(b[1114], 0x10);
    EXPECT_EQ(getI16(b, 1136), 1);
    EXPECT_EQ(b[1138], 0xAB);
    EXPECT_EQ(b[1146], 0x3F);  // 1.0 as a little-endian double: 00 .. 00 F0 3F
    EXPECT_EQ(b[1145], 0xF0);
    EXPECT_DOUBLE_EQ(getF64(b, 1147), 2.5);
    EXPECT_EQ(b[1155], 2);
    EXPECT_EQ(getI16(b, 1156), 1);
    EXPECT_EQ(getI16(b, 1158), 30);
    EXPECT_EQ(getI32(b, 1160), 0x00ABCDEF);
    EXPECT_EQ(getI16(b, 1164), 1);
    EXPECT_EQ(b[1166], 1);
    EXPECT_EQ(b[1169], 4);

    EXPECT_EQ(decodeUserRecord(b), r);
    EXPECT_EQ(expandConferenceSet(decodeUserRecord(b).registeredConferences)[199], 'X');
}

TEST(UserRecordCodec, ZeroBytesAreTheEmptyRecordAndLongTextIsCut) {
    UserRecordBytes zero{};
    EXPECT_EQ(decodeUserRecord(zero), UserRecord{});

    UserRecord r;
    r.name = std::string(40, 'A');
    UserRecordBytes b = encodeUserRecord(r);
    EXPECT_EQ(text(b, 0), std::string(25, 'A'));
    EXPECT_EQ(b[25], 0);
    EXPECT_EQ(b[26], 0);  // the password field is untouched

    UserIndexEntryBytes e = encodeUserIndexEntry({"MARY SMITH", 0x01020304});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data())), "MARY SMITH");
    EXPECT_EQ(e[26], 0x04);
    EXPECT_EQ(e[29], 0x01);
    EXPECT_EQ(decodeUserIndexEntry(e), (UserIndexEntry{"MARY SMITH", 0x01020304}));
}

TEST_F(UserFiles, FindUserFindsFirstMiddleAndLastAndNothingElse) {
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) names.push_back(generatedName('A', i));
    names.push_back("BETTY BOOP");
    names.push_back(generatedName('A', 5));
    writeUserFiles(base, names);
    UserSession u(base);

    struct Case {
        std::string name;
        std::int32_t number;  // -1 = not found
    } cases[] = {
        {"AUSER 000000", 0}, {"AUSER 000002", 2}, {"AUSER 000005", 6}, {"BETTY BOOP", 5},
        {"AUSER 00000", -1},      // a prefix is not the name
        {"AUSER 0000000", -1},    // nor a longer one
        {"auser 000000", -1},     // the comparison is exact
        {"ZACK", -1},             // no index for Z at all
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u.s.call.userRecordNumber = 77;
        EXPECT_EQ(findUser(u.s, c.name), c.number >= 0);
        EXPECT_EQ(u.s.call.userRecordNumber, c.number >= 0 ? c.number : 77);
    }
    EXPECT_FALSE(fs::exists(base + ".Z"));  // a lookup creates no index
}

// Names short and long: entries are told apart by the last bytes of the name
// first, so names that end alike, names shorter than eight bytes and names
// that fill the field (no terminator) must still be matched whole.
TEST_F(UserFiles, FindUserComparesTheWholeNameWhateverItsLength) {
    const std::string full(26, 'Q');                     // fills the field
    const std::string almost = std::string(24, 'Q') + "R";  // 25 and its NUL
    const std::vector<std::string> names = {"QA", "QAB", "QXCDEFGHIJ 01", "QACDEFGHIJ 01", "Q", full, almost};
    writeUserFiles(base, names);
    {  // the codec keeps a terminator; an entry of another writer may fill all 26 bytes
        std::fstream index(base + ".Q", std::ios::in | std::ios::out | std::ios::binary);
        index.seekp(5 * kUserIndexEntrySize + 25);
        index.put('Q');
    }
    UserSession u(base);
    struct Case {
        std::string name;
        std::int32_t number;  // -1 = not found
    } cases[] = {
        {"QA", 0}, {"QAB", 1}, {"QACDEFGHIJ 01", 3}, {"QXCDEFGHIJ 01", 2}, {"Q", 4},
        {full, 5}, {almost, 6},
        {"QB", -1}, {"QABC", -1}, {"QBCDEFGHIJ 01", -1},
        {std::string(25, 'Q'), -1},  // the full name cut short
        {full + "Q", -1},            // longer than the field
        {std::string("QA\0", 3), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u.s.call.userRecordNumber = 77;
        EXPECT_EQ(findUser(u.s, c.name), c.number >= 0);
        EXPECT_EQ(u.s.call.userRecordNumber, c.number >= 0 ? c.number : 77);
    }
}

// An index of several read blocks: the lookup searches each block's bytes
// for the end of the name and takes a place only where an entry's name
// starts there and matches whole, so names at the edges of the blocks and in
// their last entries are found, and the same bytes elsewhere in an entry (or
// in an entry whose name only ends alike) are passed over.
TEST_F(UserFiles, FindUserFindsNamesAtTheEdgesOfTheReadBlocks) {
    constexpr int kCount = static_cast<int>(2 * kUserIndexEntriesPerRead + 904);
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i) names.push_back(generatedName('A', i));
    names[10] = "A4999";             // the end of AUSER 004999 at another place of an entry
    names[11] = "AXXXXX 004999";     // and the same end one byte further on
    names[12] = "AUSER 104999";      // a name that ends alike at the same place
    writeUserFiles(base, names);
    UserSession u(base);
    const int block = static_cast<int>(kUserIndexEntriesPerRead);
    for (int i : {0, 1, 2, 13, block - 2, block - 1, block, block + 1, 2 * block - 1, 2 * block, kCount - 2,
                  kCount - 1, 4999}) {
        SCOPED_TRACE(names[static_cast<std::size_t>(i)]);
        u.s.call.userRecordNumber = -5;
        ASSERT_TRUE(findUser(u.s, names[static_cast<std::size_t>(i)]));
        EXPECT_EQ(u.s.call.userRecordNumber, i);
    }
    EXPECT_TRUE(findUser(u.s, "AUSER 004999"));
    EXPECT_EQ(u.s.call.userRecordNumber, 4999);
    EXPECT_FALSE(findUser(u.s, "AUSER 000010"));  // its entry was renamed
    EXPECT_FALSE(findUser(u.s, "AUSER 204999"));
}

TEST_F(UserFiles, FirstOfTwoEntriesWinsAndEntriesPastTheDataFileAreSkipped) {
    writeUserFiles(base, {"SAM", "SUE", "SAM"});
    UserSession u(base);
    ASSERT_TRUE(findUser(u.s, "SAM"));
    EXPECT_EQ(u.s.call.userRecordNumber, 0);

    // The data file cut to one record: the first SAM entry still counts; SUE's
    // record is gone, so SUE is unknown rather than a record past the end.
    fs::resize_file(data, kUserRecordSize + 100);
    EXPECT_FALSE(findUser(u.s, "SUE"));
    EXPECT_EQ(userRecordCount(u.s), 1);
    u.s.call.userRecordNumber = 1;
    EXPECT_FALSE(loadUser(u.s));  // a partial last record is not a user
    UserRecord r;
    EXPECT_FALSE(readUserRecord(u.s, 1, r));
    EXPECT_TRUE(readUserRecord(u.s, 0, r));
    EXPECT_EQ(r.name, "SAM");

    // An index whose first SAM entry names a record the file lacks: the next one wins.
    writeBytes(base + ".S", {});
    for (auto e : {UserIndexEntry{"SAM", 5}, UserIndexEntry{"SAM", 0}}) {
        auto b = encodeUserIndexEntry(e);
        auto all = readBytes(base + ".S");
        all.insert(all.end(), b.begin(), b.end());
        writeBytes(base + ".S", all);
    }
    ASSERT_TRUE(findUser(u.s, "SAM"));
    EXPECT_EQ(u.s.call.userRecordNumber, 0);
}

TEST_F(UserFiles, PartialIndexEntryIsNotReadAndTheNextAppendStaysAligned) {
    writeUserFiles(base, {"KIM", "KAY"});
    // A third entry cut short after its name: the record number is missing.
    auto idx = readBytes(base + ".K");
    auto cut = encodeUserIndexEntry({"KEN", 1});
    idx.insert(idx.end(), cut.begin(), cut.begin() + 20);
    writeBytes(base + ".K", idx);

    UserSession u(base);
    EXPECT_FALSE(findUser(u.s, "KEN"));
    EXPECT_TRUE(findUser(u.s, "KAY"));

    u.s.call.callerName = "KEN";
    u.s.call.userRecordNumber = -1;
    ASSERT_EQ(addUser(u.s), AddUserResult::Added);
    EXPECT_EQ(u.s.call.userRecordNumber, 2);
    EXPECT_EQ(fileSize(base + ".K"), 3 * 30);
    std::vector<UserIndexEntry> entries = readIndex(base + ".K");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2], (UserIndexEntry{"KEN", 2}));
    EXPECT_TRUE(findUser(u.s, "KEN"));
}

TEST_F(UserFiles, PartialLastRecordIsReplacedByTheNextUser) {
    writeUserFiles(base, {"ANN", "AL"});
    fs::resize_file(data, 2 * kUserRecordSize + 500);
    UserSession u(base);
    u.s.call.callerName = "ADA";
    u.s.user.record.password = "PW";
    ASSERT_EQ(addUser(u.s), AddUserResult::Added);
    EXPECT_EQ(u.s.call.userRecordNumber, 2);
    EXPECT_EQ(fileSize(data), 3 * static_cast<std::int64_t>(kUserRecordSize));
    UserRecord r;
    ASSERT_TRUE(readUserRecord(u.s, 2, r));
    EXPECT_EQ(r.name, "ADA");
    EXPECT_EQ(r.password, "PW");
}

TEST_F(UserFiles, UnsafeFirstCharactersAreUnknownAndCannotRegister) {
    writeUserFiles(base, {"ZOE"});
    UserSession u(base);
    std::set<std::string> before = listDir(dir.path());
    std::int64_t dataSize = fileSize(data);
    const std::string firsts[] = {"/", "\\", ".", std::string(1, '\0'), " ", "\x01", "\x1b", "\x7f"};
    for (const std::string& first : firsts) {
        std::string name = first + "ETC";
        SCOPED_TRACE(static_cast<int>(name[0]));
        EXPECT_FALSE(isIndexableFirstCharacter(name[0]));
        EXPECT_FALSE(findUser(u.s, name));
        u.s.call.callerName = name;
        u.s.call.userRecordNumber = -1;
        EXPECT_EQ(addUser(u.s), AddUserResult::UnsafeName);
        EXPECT_EQ(u.s.call.userRecordNumber, -1);
    }
    u.s.call.callerName.clear();
    EXPECT_EQ(addUser(u.s), AddUserResult::UnsafeName);
    EXPECT_EQ(listDir(dir.path()), before);
    EXPECT_EQ(fileSize(data), dataSize);

    // An index file that a '.' name would use is never read.
    UserIndexEntryBytes dotEntry = encodeUserIndexEntry({"..X", 0});
    writeBytes(base + "..", std::vector<std::uint8_t>(dotEntry.begin(), dotEntry.end()));
    EXPECT_FALSE(findUser(u.s, "..X"));
    for (char c : {'A', 'z', '1', '!', '\x8e', '\xff'}) EXPECT_TRUE(isIndexableFirstCharacter(c)) << int(c);
}

TEST_F(UserFiles, LoadAndSaveGoThroughTheCallersRecord) {
    writeUserFiles(base, {"ALICE", "BOB", "CAROL"});
    UserSession u(base);
    u.s.cfg.security(CommandSecurity::NodeChat) = 20;

    struct Case {
        bool chatAvailable;
        std::int16_t level;
        char status;
    } cases[] = {{true, 20, 'd'}, {true, 19, 'e'}, {false, 20, 'e'}};
    for (const Case& c : cases) {
        UserRecord r = sampleUser("BOB", 1);
        r.securityLevel = c.level;
        ASSERT_TRUE(writeUserRecord(u.s, 1, r));
        u.s.call.nodeChatAvailable = c.chatAvailable;
        u.s.call.userRecordNumber = 1;
        ASSERT_TRUE(loadUser(u.s));
        EXPECT_EQ(u.s.node.own.nodeStatus, c.status);
    }
    EXPECT_EQ(u.s.call.callerName, "BOB");
    EXPECT_EQ(u.s.user.conferenceAccess[0], 'X');
    EXPECT_EQ(u.s.user.conferenceAccess[2], 'X');
    EXPECT_EQ(u.s.user.conferenceAccess[3], ' ');
    EXPECT_EQ(u.s.user.scanSelection[0], 'X');
    EXPECT_EQ(u.s.user.expiredAccess[0], ' ');

    // saveUser takes the name from callerName and the sets from the flags.
    u.s.call.callerName = "ROBERT";
    u.s.user.conferenceAccess[199] = 'X';
    u.s.user.scanSelection[0] = ' ';
    u.s.user.expiredAccess[8] = 'X';
    u.s.user.record.downloadK = 12.0;
    ASSERT_TRUE(saveUser(u.s));
    std::vector<std::uint8_t> bytes = readBytes(data);
    const std::uint8_t* rec = bytes.data() + kUserRecordSize;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec)), "ROBERT");
    EXPECT_EQ(rec[138 + 24], 0x80);
    EXPECT_EQ(rec[138], 0x07);
    EXPECT_EQ(rec[1111], 0x00);
    EXPECT_EQ(rec[974 + 1], 0x01);
    EXPECT_DOUBLE_EQ(getF64(ConstBytes(rec, kUserRecordSize), 1147), 12.0);
    // The neighbours are untouched.
    UserRecord other;
    ASSERT_TRUE(readUserRecord(u.s, 2, other));
    EXPECT_EQ(other, sampleUser("CAROL", 2));

    // Before logon nothing is written and nothing is read.
    u.s.call.userRecordNumber = -1;
    u.s.call.callerName = "NOBODY";
    EXPECT_TRUE(saveUser(u.s));
    EXPECT_EQ(readBytes(data), bytes);
    EXPECT_FALSE(loadUser(u.s));
    EXPECT_EQ(u.s.user.record.name, "ROBERT");

    // A number past the end is neither read, rewritten nor written with a gap.
    EXPECT_FALSE(writeUserRecord(u.s, 3, other));
    u.s.call.userRecordNumber = 4;
    EXPECT_FALSE(saveUser(u.s));
    EXPECT_EQ(readBytes(data), bytes);
}

TEST_F(UserFiles, AddUserAppendsRecordAndIndexEntry) {
    UserSession u(base);  // creates the empty data file
    EXPECT_EQ(fileSize(data), 0);
    u.s.call.callerName = "ZED";
    u.s.user.record.securityLevel = 10;
    u.s.user.conferenceAccess[0] = 'X';
    ASSERT_EQ(addUser(u.s), AddUserResult::Added);
    EXPECT_EQ(u.s.call.userRecordNumber, 0);
    EXPECT_EQ(readIndex(base + ".Z"), (std::vector<UserIndexEntry>{{"ZED", 0}}));

    u.s.call.callerName = "ZORRO";
    ASSERT_EQ(addUser(u.s), AddUserResult::Added);
    EXPECT_EQ(u.s.call.userRecordNumber, 1);
    EXPECT_EQ(readIndex(base + ".Z"), (std::vector<UserIndexEntry>{{"ZED", 0}, {"ZORRO", 1}}));

    // A second registration of a name that is already there adds nothing.
    u.s.call.callerName = "ZED";
    u.s.call.userRecordNumber = -1;
    EXPECT_EQ(addUser(u.s), AddUserResult::NameTaken);
    EXPECT_EQ(u.s.call.userRecordNumber, -1);
    EXPECT_EQ(fileSize(data), 2 * static_cast<std::int64_t>(kUserRecordSize));

    // A fresh session finds and loads what was added.
    UserSession other(base);
    ASSERT_TRUE(findUser(other.s, "ZORRO"));
    ASSERT_TRUE(loadUser(other.s));
    EXPECT_EQ(other.s.user.record.securityLevel, 10);
    EXPECT_EQ(other.s.user.conferenceAccess[0], 'X');
}

TEST_F(UserFiles, TheMillionthRecordIsTheLast) {
    UserSession u(base);
    // A sparse file of 999,999 records: the next one is number 999999, the last.
    ASSERT_TRUE(u.s.userFile->truncate(static_cast<std::int64_t>(kMaxUserRecordNumber) * kUserRecordSize));
    u.s.call.callerName = "LAST";
    ASSERT_EQ(addUser(u.s), AddUserResult::Added);
    EXPECT_EQ(u.s.call.userRecordNumber, kMaxUserRecordNumber);
    EXPECT_EQ(readIndex(base + ".L"), (std::vector<UserIndexEntry>{{"LAST", kMaxUserRecordNumber}}));

    u.s.call.callerName = "MORE";
    u.s.call.userRecordNumber = -1;
    EXPECT_EQ(addUser(u.s), AddUserResult::FileFull);
    EXPECT_EQ(u.s.call.userRecordNumber, -1);
    EXPECT_EQ(fileSize(data), (static_cast<std::int64_t>(kMaxUserRecordNumber) + 1) * kUserRecordSize);
    EXPECT_FALSE(fs::exists(base + ".M"));
}

TEST_F(UserFiles, AddUserWaitsForAnotherAppendAndGivesUpWithoutWriting) {
    UserSession u(base);
    auto otherNode = SharedFile::open(data, Access::ReadWrite, Sharing::DenyNone, false);
    ASSERT_TRUE(otherNode);
    ASSERT_TRUE(otherNode->lock(kUserAppendLockOffset, 1));

    u.s.call.callerName = "WAITER";
    std::int64_t start = u.clock.monotonicMs();
    EXPECT_EQ(addUser(u.s), AddUserResult::Busy);
    EXPECT_GE(u.clock.monotonicMs() - start, kUserAppendWaitMs);
    EXPECT_EQ(fileSize(data), 0);
    EXPECT_FALSE(fs::exists(base + ".W"));

    otherNode->unlock(kUserAppendLockOffset, 1);
    EXPECT_EQ(addUser(u.s), AddUserResult::Added);
}

TEST_F(UserFiles, TwoNodesRegisteringAtOnceNeverShareARecordNumber) {
    const char* helpers = std::getenv("VARN_TEST_HELPERS");
    std::string prog = (helpers ? fs::path(helpers) : fs::read_symlink("/proc/self/exe").parent_path()) /
                       "add_users_helper";
    ASSERT_TRUE(fs::exists(prog)) << prog;
    UserSession u(base);  // the data file exists before the nodes start
    std::string go = dir.file("go");
    const int perNode = 150;
    const std::vector<std::string> prefixes = {"ANNA ", "ALEX ", "BERT "};  // two share an index

    std::vector<pid_t> pids;
    for (const std::string& prefix : prefixes) {
        std::string count = std::to_string(perNode);
        std::vector<char*> argv = {prog.data(), base.data(), const_cast<char*>(prefix.c_str()), count.data(),
                                   go.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        pids.push_back(pid);
    }
    writeBytes(go, {});
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    const int total = perNode * static_cast<int>(prefixes.size());
    EXPECT_EQ(fileSize(data), static_cast<std::int64_t>(total) * kUserRecordSize);
    std::vector<UserIndexEntry> entries = readIndex(base + ".A");
    std::vector<UserIndexEntry> b = readIndex(base + ".B");
    entries.insert(entries.end(), b.begin(), b.end());
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(total));
    std::set<std::int32_t> numbers;
    for (const UserIndexEntry& e : entries) {
        numbers.insert(e.recordNumber);
        UserRecord r;
        ASSERT_TRUE(readUserRecord(u.s, e.recordNumber, r)) << e.name;
        EXPECT_EQ(r.name, e.name);
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(*numbers.begin(), 0);
    EXPECT_EQ(*numbers.rbegin(), total - 1);
    // Each node's own users are in the index in the order it added them.
    std::map<std::string, int> next;
    for (const UserIndexEntry& e : entries) {
        std::string prefix = e.name.substr(0, 5);
        EXPECT_EQ(e.name, prefix + std::to_string(next[prefix]++));
    }
}
