#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "admin/sysop_tool.h"
#include "admin/user_admin.h"
#include "core/session.h"
#include "messages/conference_record.h"
#include "nodes/node_record.h"
#include "platform/shared_file.h"
#include "setup/system_setup.h"
#include "tests/support/user_fixture.h"
#include "users/user_file.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A system made by the setup tool, with drive C: mapped to it for the test.
struct SysopTool : ::testing::Test {
    SysopTool() {
        if (const char* old = std::getenv("VARN_DRIVE_C")) previous = old;
        ::setenv("VARN_DRIVE_C", dir.c_str(), 1);
        SystemSetupOptions o;
        o.directory = dir;
        o.password = "letmein";
        o.nodes = 2;
        o.programPath = "/bin/true";
        made = createSystem(o).ok;
    }
    ~SysopTool() override {
        if (previous) ::setenv("VARN_DRIVE_C", previous->c_str(), 1);
        else ::unsetenv("VARN_DRIVE_C");
    }

    int run(std::vector<std::string> args) {
        out.str("");
        err.str("");
        args.insert(args.begin(), {"--node", dir + "/NODE1"});
        return runSysopTool(args, out, err);
    }

    userfix::TempDir tmp;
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
    std::size_t at = original.find("\r\n");
    original.replace(at, 2, "\n");
    writeFile(varnDat, original + "\x1A");
    ::chmod(varnDat.c_str(), 0640);
    EXPECT_EQ(run({"config", "set", "lockedBaudRate", "19200"}), 0) << err.str();
    EXPECT_EQ(out.str(), "line 74 lockedBaudRate: 38400 -> 19200\n");
    std::string changed = readFile(varnDat);
    std::string expected = original + "\x1A";
    expected.replace(expected.find("\r\n38400\r\n") + 2, 5, "19200");
    EXPECT_EQ(changed, expected);
    struct stat st{};
    ASSERT_EQ(::stat(varnDat.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(fs::directory_iterator(dir + "/NODE1") != fs::directory_iterator(), true);
    for (const auto& e : fs::directory_iterator(dir + "/NODE1"))
        EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << e.path();

    // Refused values change nothing.
    for (const std::string& bad : {std::string("38,400"), std::string("fast"), std::string("9600\r\n1"),
                                   std::string(300, '9')}) {
        EXPECT_EQ(run({"config", "set", "lockedBaudRate", bad}), 1) << bad;
        EXPECT_NE(err.str().find(varnDat + " line 74 (lockedBaudRate): refused"), std::string::npos) << err.str();
        EXPECT_EQ(readFile(varnDat), changed);
    }
    EXPECT_EQ(run({"config", "set", "bbsName", "a\nb"}), 1);
    EXPECT_EQ(run({"config", "set", "noSuchSetting", "1"}), 2);
    EXPECT_EQ(readFile(varnDat), changed);

    // What check finds, with the line number.
    std::string damaged = changed;
    damaged.replace(damaged.find("\r\n19200\r\n") + 2, 5, "38,40");
    writeFile(varnDat, damaged);
    EXPECT_EQ(run({"config", "check"}), 1);
    EXPECT_NE(out.str().find(varnDat + ":74: lockedBaudRate: \"38,40\" has \",40\" after the number"),
              std::string::npos)
        << out.str();
}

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
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(runSysopTool({"--node", dir + "/NOWHERE", "config", "check"}, out, err), 1);
    EXPECT_EQ(fs::current_path(), cwd);

    const std::string good = readFile(varnDat);
    writeFile(varnDat, "");
    EXPECT_EQ(run({"config", "check"}), 1);
    EXPECT_NE(out.str().find("the file has 0 lines"), std::string::npos) << out.str();
    EXPECT_EQ(run({"config", "set", "bbsName", "x"}), 1);
    EXPECT_EQ(readFile(varnDat), "");
    EXPECT_EQ(run({"users", "list"}), 1);
    fs::remove(varnDat);
    fs::create_directory(varnDat);
    EXPECT_EQ(run({"config", "show"}), 1);
    EXPECT_NE(err.str().find(varnDat + ": is a directory"), std::string::npos) << err.str();
    fs::remove(varnDat);
    writeFile(varnDat, good);

    // A user file cut short in a record, or of garbage: what is whole is read, nothing crashes.
    const std::string users = dir + "/DATA/USERS.DAT";
    const std::string userBytes = readFile(users);
    writeFile(users, userBytes + std::string(500, '\xFF'));
    EXPECT_EQ(run({"users", "list"}), 0);
    EXPECT_NE(out.str().find("SYSTEM OPERATOR"), std::string::npos);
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
    EXPECT_FALSE(fs::exists(users));
}

TEST_F(SysopTool, UsersAreListedChangedAndAddedWithTheIndexKeptRight) {
    ASSERT_TRUE(made);
    EXPECT_EQ(run({"users", "add", "new;caller", "--password", "secret"}), 0) << err.str();
    EXPECT_EQ(out.str(), "NEW CALLER: added as record 1 with security 10\n");
    EXPECT_EQ(run({"users", "add", "New Caller"}), 1);
    EXPECT_NE(err.str().find("NEW CALLER is already a user"), std::string::npos);
    EXPECT_EQ(run({"users", "list", "--security", "10"}), 0);
    EXPECT_EQ(out.str().find("SYSTEM OPERATOR"), std::string::npos);
    EXPECT_NE(out.str().find("NEW CALLER"), std::string::npos);
    EXPECT_EQ(run({"users", "list", "--name", "sys*"}), 0);
    EXPECT_NE(out.str().find("SYSTEM OPERATOR"), std::string::npos);
    EXPECT_EQ(out.str().find("NEW CALLER"), std::string::npos);

    EXPECT_EQ(run({"users", "set", "new caller", "security", "20"}), 0) << err.str();
    EXPECT_EQ(run({"users", "set", "new caller", "conferences", "0,2"}), 0);
    EXPECT_EQ(run({"users", "set", "new caller", "expiry", "12/31/29"}), 0);
    EXPECT_EQ(run({"users", "set", "new caller", "password"}), 0);
    const std::string printed = out.str().substr(out.str().find("password is ") + 12);
    EXPECT_EQ(run({"users", "set", "new caller", "security", "256"}), 1);
    EXPECT_EQ(run({"users", "set", "new caller", "colour", "red"}), 2);
    EXPECT_EQ(run({"users", "show", "NEW CALLER"}), 0);
    EXPECT_NE(out.str().find("security:       20\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("conferences:    0,2\n"), std::string::npos);
    EXPECT_NE(out.str().find("expiry:         12/31/29\n"), std::string::npos);

    // The node finds the new user through the index and reads what the tool wrote.
    userfix::UserSession u(dir + "/DATA/USERS");
    ASSERT_TRUE(findUser(u.s, "NEW CALLER"));
    EXPECT_EQ(u.s.call.userRecordNumber, 1);
    ASSERT_TRUE(loadUser(u.s));
    EXPECT_EQ(u.s.user.record.securityLevel, 20);
    EXPECT_EQ(u.s.user.record.password + "\n", printed);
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
    std::string bytes(kNodeRecordSize * 2, '\0');
    const NodeRecordBytes first = encodeNodeRecord(NodeRecord{});
    const NodeRecordBytes second = encodeNodeRecord(r);
    std::copy(first.begin(), first.end(), bytes.begin());
    std::copy(second.begin(), second.end(), bytes.begin() + kNodeRecordSize);
    writeFile(nodes, bytes);
    const std::string before = readFile(dir + "/DATA/USERS.DAT");
    EXPECT_EQ(run({"users", "set", "system operator", "security", "20"}), 1);
    EXPECT_NE(err.str().find("is on line at a node"), std::string::npos) << err.str();
    EXPECT_EQ(readFile(dir + "/DATA/USERS.DAT"), before);
}

TEST_F(SysopTool, AConferenceIsAppendedWithItsMessageBaseAndADamagedFileIsLeftAlone) {
    ASSERT_TRUE(made);
    EXPECT_EQ(run({"conferences", "add", "Tool Talk"}), 0) << err.str();
    EXPECT_EQ(out.str(), "conference 3: Tool Talk, message base C:\\MSGS\\CONF3\n");
    EXPECT_EQ(run({"conferences", "add", "tool talk"}), 1);
    EXPECT_EQ(run({"conferences", "add", "Elsewhere", "--path", "C:\\MSGS\\OTHER"}), 0) << err.str();
    EXPECT_EQ(run({"conferences", "add", std::string(41, 'x')}), 1);
    EXPECT_EQ(run({"conferences", "add", "two\nlines"}), 1);
    EXPECT_EQ(run({"conferences", "list"}), 0);
    EXPECT_NE(out.str().find("3\tTool Talk"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("4\tElsewhere"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir + "/MSGS/CONF3.DAT") && fs::exists(dir + "/MSGS/CONF3.NDX"));
    EXPECT_TRUE(fs::exists(dir + "/MSGS/OTHER.DAT"));

    // The node reads the new record: a copy of conference 0 without its intro file.
    userfix::UserSession u(dir + "/DATA/USERS");
    u.s.cfg.conferenceFile = "C:\\DATA\\CONFS.DAT";
    ConferenceRecord first, added;
    ASSERT_EQ(readConferenceRecord(u.s, 0, first), ConferenceRead::Ok);
    ASSERT_EQ(readConferenceRecord(u.s, 3, added), ConferenceRead::Ok);
    EXPECT_EQ(added.name, "Tool Talk");
    EXPECT_EQ(added.messageBasePath, "C:\\MSGS\\CONF3");
    EXPECT_EQ(added.introFile, "");
    EXPECT_EQ(added.menuFile, first.menuFile);

    // A record cut short: reported, nothing appended.
    const std::string confs = dir + "/DATA/CONFS.DAT";
    writeFile(confs, readFile(confs) + "torn");
    const std::string torn = readFile(confs);
    EXPECT_EQ(run({"conferences", "add", "More"}), 1);
    EXPECT_NE(err.str().find(confs + ": 4 bytes after the last whole record"), std::string::npos) << err.str();
    EXPECT_EQ(readFile(confs), torn);
    EXPECT_EQ(run({"conferences", "list"}), 1);
    EXPECT_FALSE(fs::exists(dir + "/MSGS/CONF5.DAT"));
}

TEST_F(SysopTool, CheckFindsEachDamageAndChangesNothing) {
    ASSERT_TRUE(made);
    EXPECT_EQ(run({"check"}), 0) << out.str();
    EXPECT_EQ(out.str(), "no problems found\n");
    struct stat st{};
    ASSERT_EQ(::stat((dir + "/DATA/USERS.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the passwords
    ASSERT_EQ(run({"users", "add", "Second User", "--password", "pw"}), 0);
    const std::string users = dir + "/DATA/USERS.DAT", indexS = dir + "/DATA/USERS.S";
    const std::string confs = dir + "/DATA/CONFS.DAT";
    const std::string goodUsers = readFile(users), goodIndex = readFile(indexS), goodConfs = readFile(confs);
    auto entry = [](const std::string& name, std::int32_t record) {
        const UserIndexEntryBytes b = encodeUserIndexEntry({name, record});
        return std::string(b.begin(), b.end());
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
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
        const std::string u = readFile(users), i = readFile(indexS), k = readFile(confs);
        EXPECT_EQ(run({"check"}), 1);
        EXPECT_NE(out.str().find(c.found), std::string::npos) << out.str();
        EXPECT_EQ(readFile(users), u);
        EXPECT_EQ(readFile(indexS), i);
        EXPECT_EQ(readFile(confs), k);
        writeFile(users, goodUsers);
        ::chmod(users.c_str(), 0600);
        writeFile(indexS, goodIndex);
        writeFile(confs, goodConfs);
        writeFile(varnDat, goodConfig);
        EXPECT_EQ(run({"check"}), 0) << out.str();
    }
}

TEST(UserFields, ConferenceListsAndFieldRules) {
    ConferenceFlags f;
    ASSERT_TRUE(parseConferenceList("0,2,5-7,199", f));
    ConferenceSetBits bits{};
    packConferenceSet(f, bits);
    EXPECT_EQ(conferenceList(bits), "0,2,5-7,199");
    for (const char* bad : {"", "200", "-1", "3-1", "1,,2", "a", "1 2"}) EXPECT_FALSE(parseConferenceList(bad, f)) << bad;
    ASSERT_TRUE(parseConferenceList("all", f));
    packConferenceSet(f, bits);
    EXPECT_EQ(conferenceList(bits), "0-199");
    EXPECT_EQ(conferenceList(ConferenceSetBits{}), "none");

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
    EXPECT_EQ(r.expirationDate, "02/28/27");
    EXPECT_EQ(r.password, "OK");
    EXPECT_TRUE(pw.empty());
    EXPECT_EQ(setUserField(r, "password", "", pw), "");
    EXPECT_EQ(r.password, pw);
    EXPECT_EQ(pw.size(), 10u);
}

}  // namespace
}  // namespace varn
