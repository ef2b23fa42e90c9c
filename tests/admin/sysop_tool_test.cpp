/*
 * Runs the SysOp's command-line tool inside the test process against a complete system made in a
 * temporary directory, and compares exit codes, output and the raw bytes of the data files. The
 * fixture maps drive C: to that directory, because the system's configured paths begin with C:.
 * Exit codes follow one pattern: 0 for done, 1 for refused or problems found, 2 for a command line
 * that can't be used. The damage tests keep good copies, break one thing at a time and put the
 * copies back before the next case. Some tests also read the result through the node's own
 * functions.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <map>
#include <span>

#include "admin/sysop_tool.h"
#include "admin/user_admin.h"
#include "core/session.h"
#include "files/compression_method.h"
#include "files/file_record.h"
#include "messages/conference_record.h"
#include "nodes/node_record.h"
#include "platform/shared_file.h"
#include "setup/system_setup.h"
#include "tests/support/user_fixture.h"
#include "users/user_file.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF and 0x1A bytes as they are. A file that can't be opened gives an empty
// string, the same as an empty file, so callers that must tell a missing file apart test for it
// first.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content but leaves the mode of an existing file as it was, so a test that
// changes a mode has to set it back itself.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A system made by the setup tool, with drive C: mapped to it for the test.
struct SysopTool : ::testing::Test {
    SysopTool() {
        // The value is copied into a string at once, because the pointer from getenv() may not
        // outlive the setenv() that follows.
        if (const char* old = std::getenv("VARN_DRIVE_C")) previous = old;
        ::setenv("VARN_DRIVE_C", dir.c_str(), 1);
        SystemSetupOptions o;
        o.directory = dir;
        o.password = "letmein";
        o.nodes = 2;
        o.programPath = "/bin/true";
        // A constructor can't use ASSERT macros, so the outcome is kept here and the tests begin
        // by asserting it; without that a failed setup would show up as a string of unrelated
        // errors.
        made = createSystem(o).ok;
    }
    // Puts the drive mapping back, or removes it if there was none, so that later tests in the
    // same process don't resolve C: to this test's directory.
    ~SysopTool() override {
        if (previous) ::setenv("VARN_DRIVE_C", previous->c_str(), 1);
        else ::unsetenv("VARN_DRIVE_C");
    }

    // Clears both streams first, so out and err hold the output of the latest run alone; tests
    // have to read them before the next call. Direct calls to runSysopTool skip this and add to
    // what is there.
    int run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        args.insert(args.begin(), {"--node", dir + "/NODE1"});
        return runSysopTool(args, out, err);
    }

    struct DamageCase {
        const char* what;
        std::function<void()> damage;
        // Part of the text that check prints. When the damage can't be repaired, the same text
        // must come back after "still: ".
        std::string found;
        bool repaired;  // --repair gives the file back as it was
    };

    // Each damage is found by check, which changes nothing; --repair gives
    // the files back as they were where the damage can be rebuilt and leaves
    // them alone where it cannot; every file rewritten has its old bytes kept
    // beside it. The files are put back after each case.
    void expectEachDamage(const std::vector<std::string>& files, std::map<std::string, std::string>& good,
                          std::span<const DamageCase> cases) {
        for (const DamageCase& c : cases) {
            SCOPED_TRACE(c.what);
            c.damage();
            // Taken after the damage, since this state, not the good one, is what check must leave
            // alone. A missing file is noted as "(none)" because readFile would make it look
            // empty.
            std::map<std::string, std::string> damaged;
            for (const std::string& f : files) damaged[f] = fs::exists(f) ? readFile(f) : std::string("(none)");
            EXPECT_EQ(run({"check"}), 1);
            EXPECT_NE(out.str().find(c.found), std::string::npos) << out.str();
            for (const std::string& f : files)
                EXPECT_EQ(fs::exists(f) ? readFile(f) : std::string("(none)"), damaged[f]) << f;  // check alone changes nothing

            // The exit code tells whether problems remain after the repair, not whether something
            // was repaired.
            EXPECT_EQ(run({"check", "--repair"}), c.repaired ? 0 : 1) << out.str();
            if (c.repaired) {
                EXPECT_NE(out.str().find("no problems left"), std::string::npos) << out.str();
                // Comparing with the good bytes demands that a rebuilt index has the same entries
                // in the same order as the one lost.
                for (const std::string& f : files) EXPECT_EQ(readFile(f), good[f]) << f;
            } else {
                EXPECT_NE(out.str().find("still: " + c.found), std::string::npos) << out.str();
                for (const std::string& f : files)  // nothing rebuilt on a guess
                    EXPECT_EQ(fs::exists(f) ? readFile(f) : std::string("(none)"), damaged[f]) << f;
            }
            // A file rewritten had its old bytes kept beside it.
            for (const std::string& f : files)
                for (const fs::directory_entry& e : fs::directory_iterator(fs::path(f).parent_path()))
                    if (e.path().string().rfind(f + ".before-repair-", 0) == 0) {
                        // The kept copy must hold the damaged bytes, not the repaired ones. For a
                        // file the damage deleted, the expected text is "(none)", so an empty copy
                        // made of it would fail here as well.
                        EXPECT_EQ(readFile(e.path().string()), damaged[f]) << e.path();
                        // A copy left behind would be found again in the next case and compared
                        // with that case's damage.
                        fs::remove(e.path());
                    }
            // All files are written back, not just the damaged one, and the check that follows
            // proves that the next case starts from a system without problems.
            for (const std::string& f : files) writeFile(f, good[f]);
            EXPECT_EQ(run({"check"}), 0) << out.str();
        }
    }

    userfix::TempDir tmp;
    // Members are initialised in the order they are declared: dir needs tmp and varnDat needs dir,
    // so these three have to stay in this order.
    std::string dir = tmp.path() + "/bbs";
    std::string varnDat = dir + "/NODE1/VARN.DAT";
    std::optional<std::string> previous;
    bool made = false;
    std::ostringstream out, err;
};

TEST_F(SysopTool, ConfigShowSetAndCheckOnAMadeSystem) {
    ASSERT_TRUE(made);
    EXPECT_EQ(run({"config", "check"}), 0) << out.str();
    EXPECT_EQ(run({"config", "show", "lockedBaudRate"}), 0);
    EXPECT_NE(out.str().find("line 74: lockedBaudRate\n  value:   38400\n  unit:    bps\n"), std::string::npos)
        << out.str();
    EXPECT_EQ(run({"config", "show"}), 0);
    EXPECT_NE(out.str().find(" 74  lockedBaudRate"), std::string::npos);

    // Line ends of every kind stay as they were.
    std::string original = readFile(varnDat);
    // Just the first CR LF becomes a bare LF, so the file has mixed line ends. Together with the
    // 0x1A added at the end and the mode 0640, this gives the rewrite three things to preserve.
    std::size_t at = original.find("\r\n");
    original.replace(at, 2, "\n");
    writeFile(varnDat, original + "\x1A");
    ::chmod(varnDat.c_str(), 0640);
    EXPECT_EQ(run({"config", "set", "lockedBaudRate", "19200"}), 0) << err.str();
    EXPECT_EQ(out.str(), "line 74 lockedBaudRate: 38400 -> 19200\n");
    std::string changed = readFile(varnDat);
    std::string expected = original + "\x1A";
    // The line ends in the search text make it match a whole line; adding 2 steps over the CR LF
    // to the five digits.
    expected.replace(expected.find("\r\n38400\r\n") + 2, 5, "19200");
    EXPECT_EQ(changed, expected);
    struct stat st{};
    ASSERT_EQ(::stat(varnDat.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Makes sure the directory lists something, as the loop below would pass without checking
    // anything if it were empty.
    EXPECT_EQ(fs::directory_iterator(dir + "/NODE1") != fs::directory_iterator(), true);
    // A name with ".new-" would be a new copy of the file that was never moved into place or
    // removed.
    for (const auto& e : fs::directory_iterator(dir + "/NODE1"))
        EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << e.path();

    // Refused values change nothing.
    for (const std::string& bad : {std::string("38,400"), std::string("fast"), std::string("9600\r\n1"),
                                   std::string(300, '9')}) {
        // Each bad value fails in its own way: a comma inside the number, no number, a line break
        // that would push the later settings down a line, and 300 digits.
        EXPECT_EQ(run({"config", "set", "lockedBaudRate", bad}), 1) << bad;
        EXPECT_NE(err.str().find(varnDat + " line 74 (lockedBaudRate): refused"), std::string::npos) << err.str();
        EXPECT_EQ(readFile(varnDat), changed);
    }
    // A known setting with a bad value gives 1, while a setting that does not exist gives 2, like
    // other unusable command lines.
    EXPECT_EQ(run({"config", "set", "bbsName", "a\nb"}), 1);
    EXPECT_EQ(run({"config", "set", "noSuchSetting", "1"}), 2);
    EXPECT_EQ(readFile(varnDat), changed);

    // What check finds, with the line number.
    std::string damaged = changed;
    // "38,40" has the same length as "19200", so the rest of the file keeps its place. The
    // expected message quotes the part after the comma, where the reading of the number ends.
    damaged.replace(damaged.find("\r\n19200\r\n") + 2, 5, "38,40");
    writeFile(varnDat, damaged);
    EXPECT_EQ(run({"config", "check"}), 1);
    EXPECT_NE(out.str().find(varnDat + ":74: lockedBaudRate: \"38,40\" has \",40\" after the number"),
              std::string::npos)
        << out.str();
}

// Goes from command lines that can't be used, which give 2, to files that are empty, missing, of
// the wrong type or cut short, which give 1 and must not be changed by the attempt.
TEST_F(SysopTool, CommandLinesAndDamagedFilesGiveTheirExitCodes) {
    ASSERT_TRUE(made);
    EXPECT_EQ(runSysopTool({}, out, err), 2);
    EXPECT_EQ(runSysopTool({"--help"}, out, err), 0);
    EXPECT_EQ(runSysopTool({"frob"}, out, err), 2);
    EXPECT_EQ(runSysopTool({"config"}, out, err), 2);
    EXPECT_EQ(runSysopTool({"config", "frob"}, out, err), 2);
    EXPECT_EQ(runSysopTool({"--bogus", "config", "check"}, out, err), 2);
    EXPECT_EQ(run({"config", "set", "x"}), 2);
    for (const char* group : {"config", "users"}) {
        EXPECT_EQ(run({group, "--help"}), 0);
        EXPECT_EQ(run({group, "show", "--help"}), 0);
        EXPECT_NE(out.str().find("usage: varnelle-sysop"), std::string::npos);
    }
    // The working directory belongs to the whole process, so a command that fails over its --node
    // directory has to leave it unchanged for the tests that follow.
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(runSysopTool({"--node", dir + "/NOWHERE", "config", "check"}, out, err), 1);
    EXPECT_EQ(fs::current_path(), cwd);

    const std::string good = readFile(varnDat);
    // An empty file has no line to replace: set must refuse and leave it empty rather than write a
    // file with one setting in it.
    writeFile(varnDat, "");
    EXPECT_EQ(run({"config", "check"}), 1);
    EXPECT_NE(out.str().find("the file has 0 lines"), std::string::npos) << out.str();
    EXPECT_EQ(run({"config", "set", "bbsName", "x"}), 1);
    EXPECT_EQ(readFile(varnDat), "");
    EXPECT_EQ(run({"users", "list"}), 1);
    fs::remove(varnDat);
    // On Linux a directory can be opened for reading and fails only when it is read, so it needs a
    // message of its own instead of passing for an empty file.
    fs::create_directory(varnDat);
    EXPECT_EQ(run({"config", "show"}), 1);
    EXPECT_NE(err.str().find(varnDat + ": is a directory"), std::string::npos) << err.str();
    fs::remove(varnDat);
    writeFile(varnDat, good);

    // A user file cut short in a record, or of garbage: what is whole is read, nothing crashes.
    const std::string users = dir + "/DATA/USERS.DAT";
    const std::string userBytes = readFile(users);
    // The system has one user, whose record is longer than 500 bytes, so the added bytes are a
    // partial record. Listing shows the whole record before them and still succeeds.
    writeFile(users, userBytes + std::string(500, '\xFF'));
    EXPECT_EQ(run({"users", "list"}), 0);
    EXPECT_NE(out.str().find("SYSTEM OPERATOR"), std::string::npos);
    // Cut at 600 bytes, the file no longer holds its one record whole, while the name index still
    // points to it. Show and set both have to notice that the entry leads nowhere.
    writeFile(users, userBytes.substr(0, 600));
    EXPECT_EQ(run({"users", "show", "System Operator"}), 1);
    EXPECT_NE(err.str().find("no user SYSTEM OPERATOR (not in the name index, or the user file does not hold its"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(run({"users", "set", "System Operator", "security", "20"}), 1);
    EXPECT_EQ(readFile(users), userBytes.substr(0, 600));
    fs::remove(users);
    EXPECT_EQ(run({"users", "list"}), 1);
    EXPECT_NE(err.str().find("the user file does not exist"), std::string::npos);
    // Listing must report the missing user file, not create an empty one by opening it.
    EXPECT_FALSE(fs::exists(users));
}

// Covers the whole path of a user: the tool adds and changes the record, and then findUser and
// loadUser, the node's own functions, have to find it through the index and read the same values.
TEST_F(SysopTool, UsersAreListedChangedAndAddedWithTheIndexKeptRight) {
    ASSERT_TRUE(made);
    // The semicolon is taken as a space and the name is put in capitals. The number 1 follows from
    // the SysOp holding record 0.
    EXPECT_EQ(run({"users", "add", "new;caller", "--password", "secret"}), 0) << err.str();
    EXPECT_EQ(out.str(), "NEW CALLER: added as record 1 with security 10\n");
    // The name is brought to its stored form before it is looked up, so another mix of capitals
    // does not make a second user.
    EXPECT_EQ(run({"users", "add", "New Caller"}), 1);
    EXPECT_NE(err.str().find("NEW CALLER is already a user"), std::string::npos);
    EXPECT_EQ(run({"users", "list", "--security", "10"}), 0);
    EXPECT_EQ(out.str().find("SYSTEM OPERATOR"), std::string::npos);
    EXPECT_NE(out.str().find("NEW CALLER"), std::string::npos);
    // The pattern ignores letter case, and the star stands for the rest of the name.
    EXPECT_EQ(run({"users", "list", "--name", "sys*"}), 0);
    EXPECT_NE(out.str().find("SYSTEM OPERATOR"), std::string::npos);
    EXPECT_EQ(out.str().find("NEW CALLER"), std::string::npos);

    EXPECT_EQ(run({"users", "set", "new caller", "security", "20"}), 0) << err.str();
    EXPECT_EQ(run({"users", "set", "new caller", "conferences", "0,2"}), 0);
    EXPECT_EQ(run({"users", "set", "new caller", "expiry", "12/31/29"}), 0);
    // Without a value the tool makes up a password and prints it, which is the one place the test
    // can learn it from.
    EXPECT_EQ(run({"users", "set", "new caller", "password"}), 0);
    // 12 is the length of "password is ". The rest of the output still has its line end, so the
    // comparison with the stored password adds one.
    const std::string printed = out.str().substr(out.str().find("password is ") + 12);
    // 256 is one past the highest security level and is refused as a value; colour is not a field,
    // so that command line gives 2.
    EXPECT_EQ(run({"users", "set", "new caller", "security", "256"}), 1);
    EXPECT_EQ(run({"users", "set", "new caller", "colour", "red"}), 2);
    EXPECT_EQ(run({"users", "show", "NEW CALLER"}), 0);
    EXPECT_NE(out.str().find("security:       20\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("conferences:    0,2\n"), std::string::npos);
    EXPECT_NE(out.str().find("expiry:         12/31/29\n"), std::string::npos);

    // The node finds the new user through the index and reads what the tool wrote.
    userfix::UserSession u(dir + "/DATA/USERS");
    ASSERT_TRUE(findUser(u.s, "NEW CALLER"));
    // The index must lead to record 1, the number that add printed.
    EXPECT_EQ(u.s.call.userRecordNumber, 1);
    ASSERT_TRUE(loadUser(u.s));
    EXPECT_EQ(u.s.user.record.securityLevel, 20);
    EXPECT_EQ(u.s.user.record.password + "\n", printed);
    // Conference access is one character per conference: "0,2" puts an X at 2 and leaves a blank
    // at 1.
    EXPECT_EQ(u.s.user.conferenceAccess[2], 'X');
    EXPECT_EQ(u.s.user.conferenceAccess[1], ' ');
}

TEST_F(SysopTool, AUserOnLineAtANodeIsNotChanged) {
    ASSERT_TRUE(made);
    // Node 2 has the SysOp on line.
    const std::string nodes = dir + "/DATA/NODES.DAT";
    NodeRecord r;
    r.nodeStatus = nodeWaitingForCalls;
    r.userName = "SYSTEM OPERATOR";
    // Two records back to back: node 1's is empty and node 2's begins one record size further on.
    // Record n of the file belongs to node n, counted from 1.
    std::string bytes(kNodeRecordSize * 2, '\0');
    const NodeRecordBytes first = encodeNodeRecord(NodeRecord{});
    const NodeRecordBytes second = encodeNodeRecord(r);
    std::copy(first.begin(), first.end(), bytes.begin());
    std::copy(second.begin(), second.end(), bytes.begin() + kNodeRecordSize);
    writeFile(nodes, bytes);
    const std::string before = readFile(dir + "/DATA/USERS.DAT");
    // The status in node 2's record is nodeWaitingForCalls, yet the caller's name in it is enough
    // for the refusal. The name typed in small letters must still match.
    EXPECT_EQ(run({"users", "set", "system operator", "security", "20"}), 1);
    EXPECT_NE(err.str().find("is on line at a node"), std::string::npos) << err.str();
    EXPECT_EQ(readFile(dir + "/DATA/USERS.DAT"), before);
}

TEST_F(SysopTool, AConferenceIsAppendedWithItsMessageBaseAndADamagedFileIsLeftAlone) {
    ASSERT_TRUE(made);
    EXPECT_EQ(run({"conferences", "add", "Tool Talk"}), 0) << err.str();
    // Setup made conferences 0 to 2, so the new one gets number 3, and without --path its message
    // base is named after that number.
    EXPECT_EQ(out.str(), "conference 3: Tool Talk, message base C:\\MSGS\\CONF3\n");
    // Conference names are compared without regard to letter case, so this one counts as taken.
    EXPECT_EQ(run({"conferences", "add", "tool talk"}), 1);
    EXPECT_EQ(run({"conferences", "add", "Elsewhere", "--path", "C:\\MSGS\\OTHER"}), 0) << err.str();
    // 41 characters are too many for a conference name; the line break in the next one is refused
    // as well.
    EXPECT_EQ(run({"conferences", "add", std::string(41, 'x')}), 1);
    EXPECT_EQ(run({"conferences", "add", "two\nlines"}), 1);
    EXPECT_EQ(run({"conferences", "list"}), 0);
    EXPECT_NE(out.str().find("3\tTool Talk"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("4\tElsewhere"), std::string::npos);
    // Both files of a message base, data and index, have to be there as soon as the conference is.
    EXPECT_TRUE(fs::exists(dir + "/MSGS/CONF3.DAT") && fs::exists(dir + "/MSGS/CONF3.NDX"));
    EXPECT_TRUE(fs::exists(dir + "/MSGS/OTHER.DAT"));

    // The node reads the new record: a copy of conference 0 without its intro file.
    userfix::UserSession u(dir + "/DATA/USERS");
    // The path is in the C: form of the configuration, so this read also goes through the drive
    // mapping.
    u.s.cfg.conferenceFile = "C:\\DATA\\CONFS.DAT";
    ConferenceRecord first, added;
    ASSERT_EQ(readConferenceRecord(u.s, 0, first), ConferenceRead::Ok);
    ASSERT_EQ(readConferenceRecord(u.s, 3, added), ConferenceRead::Ok);
    EXPECT_EQ(added.name, "Tool Talk");
    EXPECT_EQ(added.messageBasePath, "C:\\MSGS\\CONF3");
    // The intro file is the field that must not be copied, while the menu file shows that the rest
    // came from conference 0.
    EXPECT_EQ(added.introFile, "");
    EXPECT_EQ(added.menuFile, first.menuFile);

    // A record cut short: reported, nothing appended.
    const std::string confs = dir + "/DATA/CONFS.DAT";
    // Four stray bytes at the end would put an appended record off the record boundary, where a
    // reader counting in record sizes could not find it.
    writeFile(confs, readFile(confs) + "torn");
    const std::string torn = readFile(confs);
    EXPECT_EQ(run({"conferences", "add", "More"}), 1);
    EXPECT_NE(err.str().find(confs + ": 4 bytes after the last whole record"), std::string::npos) << err.str();
    EXPECT_EQ(readFile(confs), torn);
    EXPECT_EQ(run({"conferences", "list"}), 1);
    // Conferences 0 to 4 exist by now, so the refused one would have been 5. Its message base must
    // not be made before the conference file has been found in order.
    EXPECT_FALSE(fs::exists(dir + "/MSGS/CONF5.DAT"));
}

TEST_F(SysopTool, CheckFindsEachDamageAndChangesNothing) {
    ASSERT_TRUE(made);
    EXPECT_EQ(run({"check"}), 0) << out.str();
    EXPECT_EQ(out.str(), "no problems found\n");
    struct stat st{};
    ASSERT_EQ(::stat((dir + "/DATA/USERS.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the passwords
    // Both names begin with S, so both entries are in USERS.S: entry 0 for record 0 and entry 1
    // for record 1. The entry numbers in the expected messages follow from that.
    ASSERT_EQ(run({"users", "add", "Second User", "--password", "pw"}), 0);
    const std::string users = dir + "/DATA/USERS.DAT", indexS = dir + "/DATA/USERS.S";
    const std::string confs = dir + "/DATA/CONFS.DAT";
    const std::string goodUsers = readFile(users), goodIndex = readFile(indexS), goodConfs = readFile(confs);
    // Builds the bytes of one index entry, so a case can add an entry with a name and record
    // number that don't belong together.
    auto entry = [](const std::string& name, std::int32_t record) {
        const UserIndexEntryBytes b = encodeUserIndexEntry({name, record});
        return std::string(b.begin(), b.end());
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
        // Part of what check must print. An entry added at the end becomes entry 2, and one put in
        // front becomes entry 0 and moves the others up.
        std::string found;
    } cases[] = {
        {"a deleted index", [&] { fs::remove(indexS); }, users + ": record 0 (SYSTEM OPERATOR) has no name index entry"},
        {"an entry past the file", [&] { writeFile(indexS, goodIndex + entry("SAM", 7)); },
         indexS + ": entry 2 (SAM): points at record 7, past the user file's 2 records"},
        {"an entry at another's record", [&] { writeFile(indexS, entry("SOMEONE", 1) + goodIndex); },
         indexS + ": entry 0 (SOMEONE): points at record 1, which holds SECOND USER"},
        {"a torn index", [&] { writeFile(indexS, goodIndex + "1234567"); },
         indexS + ": 7 bytes after the last whole entry"},
        {"a torn user file", [&] { writeFile(users, goodUsers + std::string(100, 'x')); },
         users + ": 100 bytes after the last whole record"},
        {"a user file for all", [&] { ::chmod(users.c_str(), 0644); }, users + ": readable by every user"},
        {"a torn conference file", [&] { writeFile(confs, goodConfs + "x"); },
         confs + ": 1 byte after the last whole record (a record cut short)"},
        {"a damaged setting", [&] {
             std::string v = readFile(varnDat);
             v.replace(v.find("\r\n38400\r\n") + 2, 5, "fast");
             writeFile(varnDat, v);
         }, varnDat + ":74: lockedBaudRate: \"fast\" is not a number"},
    };
    const std::string goodConfig = readFile(varnDat);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        // Read after the damage and compared after the check, which shows that check without
        // --repair only reads.
        const std::string u = readFile(users), i = readFile(indexS), k = readFile(confs);
        EXPECT_EQ(run({"check"}), 1);
        EXPECT_NE(out.str().find(c.found), std::string::npos) << out.str();
        EXPECT_EQ(readFile(users), u);
        EXPECT_EQ(readFile(indexS), i);
        EXPECT_EQ(readFile(confs), k);
        // Everything is put back whatever the case was. The user file also needs its mode 0600
        // again, since writing the content doesn't undo the case that opened it to all.
        writeFile(users, goodUsers);
        ::chmod(users.c_str(), 0600);
        writeFile(indexS, goodIndex);
        writeFile(confs, goodConfs);
        writeFile(varnDat, goodConfig);
        EXPECT_EQ(run({"check"}), 0) << out.str();
    }
}

// The files a check reads beyond the users: the message bases, the last-read
// pointers, the node information file and the chat file; --repair rebuilds
// the indexes from the primary data and keeps what it replaced.
TEST_F(SysopTool, CheckFindsDamagedBasesNodeAndChatFilesAndRepairsTheIndexes) {
    ASSERT_TRUE(made);
    const std::string dat = dir + "/MSGS/MAIN.DAT", ndx = dir + "/MSGS/MAIN.NDX";
    const std::string users = dir + "/DATA/USERS.DAT", indexS = dir + "/DATA/USERS.S";
    const std::string nodes = dir + "/DATA/NODES.DAT", chat = dir + "/DATA/NODECHAT.DAT";
    // A node file of 99 empty records, so the cases below have records for nodes 1 and 2 to
    // damage.
    writeFile(nodes, [] {
        std::string all;
        for (int i = 0; i < 99; ++i) {
            const NodeRecordBytes b = encodeNodeRecord(NodeRecord{});
            all.append(b.begin(), b.end());
        }
        return all;
    }());
    // Two whole chat records of 3 bytes each. The length is passed because the text begins with a
    // zero byte, where a C string would end.
    writeFile(chat, std::string("\x00\xfe\x01\x00\x01\x41", 6));
    // The node and chat files just written must pass the check first, or the cases would report
    // problems of their own making.
    ASSERT_EQ(run({"check"}), 0) << out.str();
    const std::vector<std::string> files = {dat, ndx, users, indexS, nodes, chat};
    std::map<std::string, std::string> good;
    for (const std::string& f : files) good[f] = readFile(f);
    // Starts from the good bytes and not from the file on disk, and overwrites without changing
    // the length, so a case differs from the good state in just the bytes it names.
    auto patched = [&](const std::string& f, std::size_t at, const std::string& bytes) {
        std::string b = good[f];
        b.replace(at, bytes.size(), bytes);
        writeFile(f, b);
    };
    // Numbers are stored low byte first: 63 00 00 00 is record 99 and 32 00 00 00 is message 50.
    // In the message file, 150 + 132 lies in the header at record 1. A node record has 73 bytes,
    // so offset 73 is the first byte of node 2's and 100 bytes leave 27 over. Damage to an index
    // is repaired; damage to the data itself stays.
    const DamageCase cases[] = {
        {"a deleted message index", [&] { fs::remove(ndx); }, ndx + ": conference 0 (Main Board): no index file", true},
        {"an index record past the file", [&] { patched(ndx, 0, std::string("\x63\x00\x00\x00", 4)); },
         ndx + ": message 1: points at record 99, past the message file's 4 records", true},
        {"an index record at the text", [&] { patched(ndx, 0, std::string("\x02\x00\x00\x00", 4)); },
         ndx + ": message 1: points at record 2, which holds message", true},
        {"an index record that disagrees", [&] { patched(ndx, 58, "CHANGED"); },
         ndx + ": message 1: the index record disagrees with its header", true},
        {"an index cut short", [&] { writeFile(ndx, good[ndx] + "xyz"); },
         ndx + ": 3 bytes after the last whole record", true},
        {"a message file cut short", [&] { writeFile(dat, good[dat] + "12345"); },
         dat + ": 5 bytes after the last whole record", false},
        {"text blocks past the file", [&] { patched(dat, 150 + 132, "\x09"); },
         dat + ": message 1 at record 1: its 9 text blocks run past the end of the file (4 records)", false},
        {"counters past the file", [&] { patched(dat, 0, std::string("\x30\x00\x00\x00", 4)); },
         dat + ": the next free record 48 is outside the file's 4 records", false},
        {"a last-read pointer past the base", [&] { patched(users, 163, std::string("\x32\x00\x00\x00", 4)); },
         users + ": record 0 (SYSTEM OPERATOR): the last message read in conference 0 is 50, past the base's high message 1",
         false},
        {"a deleted name index", [&] { fs::remove(indexS); },
         users + ": record 0 (SYSTEM OPERATOR) has no name index entry", true},
        {"a node record with garbage", [&] { patched(nodes, 73, "\xc8"); },
         nodes + ": record of node 2: status 200 is no status", false},
        {"a node name without its end", [&] { patched(nodes, 19, std::string(26, 'A')); },
         nodes + ": record of node 1: a name, door or date field without its end", false},
        {"a node file cut short", [&] { writeFile(nodes, good[nodes].substr(0, 100)); },
         nodes + ": 27 bytes after the last whole record", false},
        {"a torn chat file", [&] { writeFile(chat, good[chat] + "\x01"); },
         chat + ": 1 byte after the last whole record", false},
        {"a chat record no node wrote", [&] { writeFile(chat, good[chat] + std::string("\xc8\x00\x00", 3)); },
         chat + ": record 2 (bytes 6-8): channel 200 is no channel", false},
    };
    expectEachDamage(files, good, cases);
}

TEST_F(SysopTool, CheckFindsDamagedFileBaseAndCommunityFilesAndRepairsTheFileIndexes) {
    ASSERT_TRUE(made);
    const std::string data = dir + "/DATA/", dat = data + "FILES.DAT", indexR = data + "FILES.R", indexS = data + "FILES.S";
    const std::string stored = dir + "/FILES/GENERAL/RULES.TXT", script = data + "SURVEY.QUE";
    const std::string protocols = data + "PROTOCOL.DAT", methods = data + "COMPRESS.DAT", booths = data + "VOTES0.DAT";
    const std::string votes = data + "VOTE1.DAT", bbsList = data + "BBSLIST.DAT";
    const std::string dirList = dir + "/DISPLAY/DIRS0", dirListColour = dir + "/DISPLAY/DIRS0G";
    ASSERT_EQ(run({"check"}), 0) << out.str();
    const std::vector<std::string> files = {dat,     indexR, indexS,  stored,  script, protocols,
                                            methods, booths, votes,   bbsList, dirList, dirListColour};
    std::map<std::string, std::string> good;
    for (const std::string& f : files) good[f] = readFile(f);
    // Overwrites bytes in a copy of the good content, so the file keeps its length and holds
    // nothing from an earlier case.
    auto patched = [&](const std::string& f, std::size_t at, const std::string& bytes) {
        std::string b = good[f];
        b.replace(at, bytes.size(), bytes);
        writeFile(f, b);
    };
    // FILES.R holds README.1ST (record 0) and RULES.TXT (record 1); FILES.S SHELLTIP.TXT (record 3)
    // first. What the demo holds beyond them (its archives, a second method) only shifts the
    // numbers of records appended at the end.
    const std::string records = std::to_string(good[dat].size() / kFileRecordSize);
    // An index entry has 26 bytes, so the size divided by 26 is also the number that an appended
    // entry will get.
    const std::string entriesOfS = std::to_string(good[indexS].size() / 26);
    // Counted from 0, an appended record's number equals the count before it. Doubling the file
    // therefore repeats its first method at record methodCount.
    const std::string methodCount = std::to_string(good[methods].size() / kCompressionMethodRecordSize);
    const std::string protocolCount = std::to_string(good[protocols].size() / kProtocolRecordSize);
    // In a 26-byte index entry the record number is at offset 18, so 26 + 18 is that of entry 1,
    // and offset 13 is in the directory field. A vote is a 26-byte name and a choice: SOMEONE with
    // 19 zero bytes, then 0x13, which is choice 19. Both the plain and the G directory list are
    // removed in one case. The protocol case repeats the first 109 bytes and takes the name in the
    // message from offset 84.
    const DamageCase cases[] = {
        {"a deleted index file", [&] { fs::remove(indexS); }, dat + ": record 3 (SHELLTIP.TXT) has no index entry", true},
        {"an index entry past the data file", [&] { patched(indexR, 26 + 18, std::string("\x63\x00\x00\x00", 4)); },
         indexR + ": entry 1 (RULES.TXT): points at record 99, past the data file's " + records + " records", true},
        {"an index entry at another name", [&] { patched(indexR, 26 + 18, std::string("\x00\x00\x00\x00", 4)); },
         indexR + ": entry 1 (RULES.TXT): points at record 0, which holds README.1ST", true},
        {"an entry in the file of another character", [&] { writeFile(indexS, good[indexS] + good[indexR].substr(0, 26)); },
         indexS + ": entry " + entriesOfS + " (README.1ST): a name that does not begin with S does not belong in this index", true},
        {"an index entry listed twice", [&] { writeFile(indexR, good[indexR] + good[indexR].substr(26, 26)); },
         indexR + ": entry 2 (RULES.TXT): the name is listed again", true},
        {"an index entry of another directory", [&] { patched(indexR, 13, "XXX"); },
         indexR + ": entry 0 (README.1ST): the directory or upload date disagrees with record 0", true},
        {"an index file cut short", [&] { writeFile(indexR, good[indexR] + "xy"); },
         indexR + ": 2 bytes after the last whole entry (an entry cut short)", true},
        {"a data file cut short", [&] { writeFile(dat, good[dat] + "12345"); },
         dat + ": 5 bytes after the last whole record (a record cut short)", false},
        {"a partial record", [&] { writeFile(dat, good[dat] + std::string(kFileRecordSize, '\0')); },
         dat + ": record " + records + ": no usable file name", false},
        {"a stored file gone", [&] { fs::remove(stored); },
         dat + ": record 1 (RULES.TXT): the stored file C:\\FILES\\GENERAL\\RULES.TXT is missing", false},
        {"a directory list gone", [&] { fs::remove(dirList), fs::remove(dirListColour); },
         "conference 0 (Main Board): the directory list file C:\\DISPLAY\\DIRS0 is missing", false},
        {"a protocol file cut short", [&] { writeFile(protocols, good[protocols] + "abc"); },
         protocols + ": 3 bytes after the last whole record", false},
        {"a protocol letter twice", [&] { writeFile(protocols, good[protocols] + good[protocols].substr(0, 109)); },
         protocols + ": record " + protocolCount + " (" + good[protocols].substr(84, good[protocols].find(std::string(1, '\0'), 84) - 84) + "): the letter Z is listed again", false},
        {"a compression method twice", [&] { writeFile(methods, good[methods] + good[methods]); },
         methods + ": record " + methodCount + " (ZIP): the extension is listed again", false},
        {"a questionnaire script gone", [&] { fs::remove(script); },
         data + "QUEST0.DAT: questionnaire 1 (BOARD SURVEY): the script C:\\DATA\\SURVEY.QUE is missing", false},
        {"a vote file of odd size", [&] { writeFile(votes, good[votes] + "\x01"); },
         votes + ": 1 byte after the last whole record (a record cut short)", false},
        {"a vote past the booth", [&] { writeFile(votes, good[votes] + std::string("SOMEONE").append(19, '\0') + "\x13"); },
         votes + ": vote 0 (SOMEONE): choice 19 is past the booth's", false},
        {"a booth file cut short", [&] { writeFile(booths, good[booths].substr(0, 1000)); },
         booths + ": 1000 bytes after the last whole record", false},
        {"a BBS list with a partial record", [&] { writeFile(bbsList, good[bbsList] + std::string(40, 'B')); },
         bbsList + ": 40 bytes after the last whole record", false},
    };
    expectEachDamage(files, good, cases);
}

TEST_F(SysopTool, ANodeIsAddedBesideTheCurrentOne) {
    ASSERT_TRUE(made);
    EXPECT_EQ(run({"nodes", "add", "4"}), 0) << err.str();
    // rfind with position 0 matches at the very start only, so this must be the first line of the
    // output.
    EXPECT_EQ(out.str().rfind("node 4: " + dir + "/NODE4 (VARN.DAT from node 1's, batch file node.sh, telnet port 2326)\n", 0), 0u)
        << out.str();
    // Kept to show further down that adding node 4 again does not touch the first one's
    // configuration.
    const std::string made4 = readFile(dir + "/NODE4/VARN.DAT");
    std::istringstream lines(made4);
    std::vector<std::string> v;
    // getline splits at LF and leaves the CR on each line, which is why the values expected below
    // end in one.
    for (std::string l; std::getline(lines, l);) v.push_back(l);
    ASSERT_EQ(v.size(), 147u);
    EXPECT_EQ(v[27], "C:\\NODE4\\SCRATCH\r");
    EXPECT_EQ(v[54], "C:\\NODE4\\BATCH\r");
    EXPECT_EQ(v[61], "4\r");
    EXPECT_EQ(v[77], "4\r");
    EXPECT_TRUE(fs::is_directory(dir + "/NODE4/SCRATCH") && fs::is_directory(dir + "/NODE4/BATCH"));
    struct stat st{};
    for (const char* config : {"/NODE1/VARN.DAT", "/NODE4/VARN.DAT"}) {  // the setup tool's and this one's
        ASSERT_EQ(::stat((dir + config).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << config;
    }
    ASSERT_EQ(::stat((dir + "/NODE4/node.sh").c_str(), &st), 0);
    // The batch file has to be executable, unlike the configuration beside it.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const std::string batch = readFile(dir + "/NODE4/node.sh");
    EXPECT_NE(batch.find("VARN_COM1:=telnet:127.0.0.1:2326}"), std::string::npos);
    EXPECT_NE(batch.find(" Node 4: %s"), std::string::npos);
    // The other nodes list it from their next start.
    for (const char* other : {"/NODE1/VARN.DAT", "/NODE2/VARN.DAT"}) {
        std::istringstream o(readFile(dir + other));
        std::string l;
        for (int i = 0; i < 78; ++i) std::getline(o, l);
        EXPECT_EQ(l, "4\r") << other;
    }
    EXPECT_EQ(run({"--node", dir + "/NODE4", "config", "check"}), 0) << out.str();
    EXPECT_EQ(run({"nodes", "add", "4"}), 1);
    EXPECT_EQ(readFile(dir + "/NODE4/VARN.DAT"), made4);
    EXPECT_EQ(run({"nodes", "add", "1"}), 1);
    // 99 is the highest node number, so 100 is refused as a command line, while a number already
    // in use gives 1.
    EXPECT_EQ(run({"nodes", "add", "100"}), 2);
    EXPECT_EQ(run({"nodes", "add", "2"}), 1);  // NODE2 is there
}

// Node 4 is added before node 3 on purpose: the gap leaves it out of reach until NODE3 is there,
// and adding node 3 closes the gap.
TEST_F(SysopTool, ANodeAddedSaysWhatServesItBehindTheSharedAddress) {
    ASSERT_TRUE(made);
    // varnelle-hunt serves NODE1, NODE2, ... up to the first without a batch file.
    ASSERT_EQ(run({"nodes", "add", "4"}), 0) << err.str();
    EXPECT_NE(out.str().find("  behind the shared address (varnelle-hunt): not served until NODE1 to NODE3 in " + dir +
                             " all have a node.sh\n"),
              std::string::npos)
        << out.str();
    // With node 3 in place the batch files run from NODE1 to NODE4 without a break, so the advice
    // changes from what is still lacking to the steps that put the node into service.
    ASSERT_EQ(run({"nodes", "add", "3"}), 0) << err.str();
    EXPECT_NE(out.str().find("`varnelle-hunt call` takes node 3 from the next call"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("    varnelle-hunt units " + dir + " ADDRESS:PORT OUT_DIR"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("systemctl daemon-reload && systemctl start varnelle-node@3.service\n"), std::string::npos)
        << out.str();
}

TEST_F(SysopTool, LogsRotateWhileANodeWritesLosesNoLine) {
    ASSERT_TRUE(made);
    const std::string log = dir + "/LOGS/CALLERS1";
    // 77 characters and CR LF make log lines of 79 bytes, so the second line belongs at offset 79.
    const std::string line1(77, 'a'), line2(77, 'b');
    auto held = SharedFile::open(log, Access::ReadWrite, Sharing::DenyWrite, true);  // as a running node holds it
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->write(0, ConstBytes(reinterpret_cast<const std::uint8_t*>((line1 + "\r\n").data()), 79)));
    // The rotation has to work while the log is held open with writing denied to others. An open
    // file stays the same file when it is renamed, so the holder's next write goes to the moved
    // one.
    EXPECT_EQ(run({"logs", "rotate"}), 0) << err.str();
    EXPECT_NE(out.str().find("(the node runs: it writes the rest of its call there"), std::string::npos) << out.str();
    ASSERT_TRUE(held->write(79, ConstBytes(reinterpret_cast<const std::uint8_t*>((line2 + "\r\n").data()), 79)));
    // Closes the file as a node ending its call would, before the moved log is read.
    held.reset();
    std::vector<fs::path> moved;
    for (const fs::directory_entry& e : fs::directory_iterator(dir + "/LOGS"))
        if (e.path().filename().string().rfind("CALLERS1.", 0) == 0) moved.push_back(e.path());
    // Exactly one moved file, holding both lines, shows that the line written after the rotation
    // was not lost.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(readFile(moved[0].string()), line1 + "\r\n" + line2 + "\r\n");
    // This holds for a log that is empty and for one that is not there, as readFile gives the same
    // result for both. The next rotation then has nothing to move.
    EXPECT_EQ(readFile(log), "");
    EXPECT_EQ(run({"logs", "rotate"}), 0);
    EXPECT_EQ(out.str(), "no callers log to rotate\n");
}

TEST_F(SysopTool, ABackupCopiesTheSystemUnderTheNodesLocks) {
    ASSERT_TRUE(made);
    const std::string to = tmp.path() + "/copy";
    // A node in the middle of an append holds the message base lock: the
    // copy of that base waits for it.
    auto base = SharedFile::open(dir + "/MSGS/MAIN.DAT", Access::ReadWrite, Sharing::DenyNone, false);
    // The lock is taken before the thread starts, so the backup can't get to the message base
    // ahead of it.
    ASSERT_TRUE(base && base->lock(0, 150));
    std::thread appender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::string all = readFile(dir + "/MSGS/MAIN.DAT");
        // The append's last step: the counters, then the unlock.
        ASSERT_TRUE(base->write(0, ConstBytes(reinterpret_cast<const std::uint8_t*>(all.data()), 4)));
        base->unlock(0, 150);
    });
    // The thread may begin its 200 ms sleep before this moment, so the lower limit further down is
    // 150 ms and not 200. A backup that ignored the lock would be expected to finish well before
    // that.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"backup", to}), 0) << err.str();
    // Joined before the limit is checked and the files are compared, so that nothing is still
    // writing to the message base by then.
    appender.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    EXPECT_NE(out.str().find(" of " + dir + " to " + to), std::string::npos) << out.str();
    // Data files are listed with their indexes, because a copy in which the two disagree would
    // fail a later check.
    for (const char* f : {"/DATA/USERS.DAT", "/DATA/USERS.S", "/DATA/CONFS.DAT", "/MSGS/MAIN.DAT", "/MSGS/MAIN.NDX",
                          "/NODE1/VARN.DAT", "/NODE2/node.sh"})
        EXPECT_EQ(readFile(to + f), readFile(dir + f)) << f;
    struct stat st{};
    ASSERT_EQ(::stat((to + "/DATA/USERS.DAT").c_str(), &st), 0);
    // The copy of the user file holds the same passwords, so it must keep the closed mode of the
    // original.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(run({"backup", to}), 1);                    // not empty
    EXPECT_EQ(run({"backup", dir + "/NODE1/COPY"}), 2);   // inside the system
}

TEST(UserFields, ConferenceListsAndFieldRules) {
    ConferenceFlags f;
    // Single numbers and a range, up to the highest conference, 199. Turning the packed bits back
    // into text must give the same list, with the range joined up again.
    ASSERT_TRUE(parseConferenceList("0,2,5-7,199", f));
    ConferenceSetBits bits{};
    packConferenceSet(f, bits);
    EXPECT_EQ(conferenceList(bits), "0,2,5-7,199");
    // These cover an empty list, numbers outside 0 to 199, a range that runs backwards, an empty
    // item, a letter and a blank between numbers.
    for (const char* bad : {"", "200", "-1", "3-1", "1,,2", "a", "1 2"}) EXPECT_FALSE(parseConferenceList(bad, f)) << bad;
    ASSERT_TRUE(parseConferenceList("all", f));
    packConferenceSet(f, bits);
    EXPECT_EQ(conferenceList(bits), "0-199");
    EXPECT_EQ(conferenceList(ConferenceSetBits{}), "none");

    // One record takes all the cases in turn, so a refused value that was stored anyway would show
    // in the checks after the loop.
    UserRecord r;
    std::string pw;
    struct Case {
        const char* field;
        const char* value;
        bool ok;
    } cases[] = {
        {"security", "255", true},     {"security", "256", false},     {"security", "1x", false},
        {"expiry", "never", true},     {"expiry", "02/30/27", false},  {"expiry", "02/28/27", true},
        {"minutes", "30", true},       {"minutes", "-3", false},       {"password", "ok", true},
        {"password", "has blank", false}, {"password", "123456789012345678901", false},
        {"comment", "fine", true},     {"comment", "line\nend", false}, {"nosuch", "1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(setUserField(r, c.field, c.value, pw).empty(), c.ok) << c.field << " " << c.value;
    // The refused February 30 left no trace, and the date accepted after it replaced "never".
    EXPECT_EQ(r.expirationDate, "02/28/27");
    // Passwords are stored in capitals. The two refused ones, with a blank and with 21 characters,
    // came later and did not replace this one.
    EXPECT_EQ(r.password, "OK");
    // pw is filled only when the function makes up a password itself, as it does below for an
    // empty value; one that was given is not handed back.
    EXPECT_TRUE(pw.empty());
    EXPECT_EQ(setUserField(r, "password", "", pw), "");
    EXPECT_EQ(r.password, pw);
    EXPECT_EQ(pw.size(), 10u);
}

}  // namespace
}  // namespace varn
