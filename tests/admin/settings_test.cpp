/*
 * Checks the table of configuration settings and the functions that judge, read and rewrite the
 * 147-line configuration file. The first test ties the table to line numbers and to the
 * configuration reader's names. The next two feed single values to the type and range check and to
 * the path check. The last two work on whole files: one line replaced with the other bytes kept,
 * and a full check that reports bad lines by number. Tests that touch the disk make a WorkingDir
 * first and then use relative names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "admin/settings.h"
#include "core/config_reader.h"
#include "tests/support/user_fixture.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

TEST(Settings, EveryLineInOrderByTheNameTheReaderGivesIt) {
    std::set<std::string> names;
    for (int line = 1; line <= 147; ++line) {
        const Setting& s = settings()[static_cast<std::size_t>(line - 1)];
        EXPECT_EQ(s.line, line);
        EXPECT_EQ(s.name(), configLineSlot(line).name);
        EXPECT_NE(std::string(s.meaning), "") << line;
        EXPECT_NE(settingUnit(s), "") << line;
        // insert() gives false for a name already in the set, so two settings can't share a name
        // and make a lookup by name ambiguous.
        EXPECT_TRUE(names.insert(std::string(s.name())).second) << s.name();
    }
    EXPECT_EQ(findSetting("lockedBaudRate")->line, 74);
    EXPECT_EQ(findSetting("LOCKEDBAUDRATE")->line, 74);
    EXPECT_EQ(findSetting("securityLevels[41]")->line, 147);
    EXPECT_EQ(findSetting("62")->name(), "nodeNumber");
    for (const char* unknown : {"", "lockedBaud", "0", "148", "74x", "-1"}) EXPECT_EQ(findSetting(unknown), nullptr) << unknown;
}

TEST(Settings, ValuesOfEveryKindAreCheckedForTypeAndRange) {
    // Many pairs sit on the two sides of a limit: a bbsName of 198 characters passes and 199
    // fails, node number 99 passes and 100 fails, 23:59 passes and 24:00 fails. A speed must also
    // be a known one, so 38401 is refused although it is a number.
    struct Case {
        const char* name;
        std::string value;
        bool ok;
    } cases[] = {
        {"maxMessagesPerPacket", "500", true},    {"maxMessagesPerPacket", "-1", false},
        {"maxMessagesPerPacket", "12abc", false}, {"maxMessagesPerPacket", "", false},
        {"maxMessagesPerPacket", "40000", false}, {"maxMessagesPerPacket", " 7 ", true},
        {"nodeCount", "99", true},                {"nodeCount", "0", false},
        {"securityDropNode", "0", true},          {"securityDropNode", "256", true},
        {"securityDropNode", "-5", false},        {"hardwareFlowControl", "1", true},
        {"hardwareFlowControl", "2", false},      {"lockedBaudRate", "38400", true},
        {"lockedBaudRate", "38,400", false},      {"lockedBaudRate", "fast", false},
        {"lockedBaudRate", "38401", false},       {"minimumBaudRate", "0", true},
        {"minimumBaudRate", "14400", true},       {"uploadTimeCredit", "1.5", true},
        {"uploadTimeCredit", "x", false},         {"uploadTimeCredit", "-1", false},
        {"event1Time", "00:00", true},            {"event1Time", "23:59", true},
        {"event1Time", "", true},                 {"event1Time", "24:00", false},
        {"event1Time", "7:30", false},            {"event1Time", "12:60", false},
        {"bbsName", std::string(198, 'a'), true}, {"bbsName", std::string(199, 'a'), false},
        {"bbsName", "two\rlines", false},         {"bbsName", "two\nlines", false},
        {"bbsName", std::string("nul\0", 4), false}, {"bbsName", "", true},
        {"newUserConferences", "XX X", true},     {"newUserConferences", "XY", false},
        {"newUserConferences", std::string(201, 'X'), false},
        {"nodeNumber", "1", true},                {"nodeNumber", "99", true},
        {"nodeNumber", "0", false},               {"nodeNumber", "100", false},
        {"comPort", "X", true},                   {"comPort", "1", true},
        {"comPort", "x", false},                  {"comPort", "0", false},
        {"comPort", "1234", false},
    };
    for (const Case& c : cases) {
        const Setting* s = findSetting(c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(valueProblem(*s, c.value).empty(), c.ok) << c.name << " = \"" << c.value << "\": "
                                                          << valueProblem(*s, c.value);
    }
    // valueAsRead gives what the reader makes of a text when that differs from the text itself:
    // reading "38,400" stops at the comma and gives 38, "38400" has nothing to report, and port 2
    // becomes COM2.
    EXPECT_EQ(valueAsRead(*findSetting("lockedBaudRate"), "38,400"), "38");
    EXPECT_EQ(valueAsRead(*findSetting("lockedBaudRate"), "38400"), "");
    EXPECT_EQ(valueAsRead(*findSetting("comPort"), "2"), "COM2");
}

TEST(Settings, PathsResolveThroughTheDriveMappingsToWhatTheKindNeeds) {
    userfix::WorkingDir dir;
    fs::create_directories("DATA");
    fs::create_directories("DISPLAY");
    std::ofstream("DATA/CONFS.DAT") << "x";
    // Just the G form is made, yet DISPLAY\WELCOME passes below: a display file counts as present
    // through that form alone.
    std::ofstream("DISPLAY/WELCOMEG") << "x";
    ::unsetenv("VARN_DRIVE_Q");
    struct Case {
        const char* name;
        const char* value;
        const char* problem;  // a part of the problem, "" for none
    } cases[] = {
        {"scratchDir", "DATA", ""},
        {"scratchDir", "NOWHERE", "not a directory"},
        {"conferenceFile", "data\\confs.dat", ""},
        {"conferenceFile", "DATA\\NONE.DAT", "not a file"},
        {"conferenceFile", "Q:\\DATA\\CONFS.DAT", "VARN_DRIVE_Q"},
        {"conferenceFile", "", "no path given"},
        {"welcomeFile", "DISPLAY\\WELCOME", ""},
        {"welcomeFile", "DISPLAY\\NEWS", "no such display file"},
        {"welcomeFile", "", ""},
        {"nodeInfoFile", "DATA\\NODES.DAT", ""},
        {"nodeInfoFile", "NOWHERE\\NODES.DAT", "does not exist"},
        {"userFileBase", "DATA\\USERS", ""},
        {"bbsName", "Q:\\not a path", ""},
    };
    for (const Case& c : cases) {
        const std::string problem = pathProblem(*findSetting(c.name), c.value);
        // No problem has to be tested as an exact empty string, because find("") succeeds in
        // whatever text comes back.
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.name << " = " << c.value;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << " = " << c.value << ": " << problem;
        }
    }
}

TEST(Settings, TheFileComesBackByteForByteWithOneLineReplaced) {
    std::string file;
    for (int n = 1; n <= 147; ++n) file += std::to_string(n) + (n % 3 == 0 ? "\n" : "\r\n");
    file += "after\r\n\x1A";
    EXPECT_EQ(joinConfigFile(splitConfigFile(file)), file);
    EXPECT_EQ(joinConfigFile(splitConfigFile("a\r\nb")), "a\r\nb");  // no end on the last line
    EXPECT_EQ(joinConfigFile(splitConfigFile("")), "");

    std::optional<std::string> changed = replaceConfigLine(file, 74, "19200");
    ASSERT_TRUE(changed);
    std::string expected = file;
    // The search includes the line end before 74 so that it can't match inside another line;
    // adding 1 steps over that LF to the digits.
    const std::size_t at = expected.find("\n74\r\n") + 1;
    expected.replace(at, 2, "19200");
    EXPECT_EQ(*changed, expected);
    Config c;
    ASSERT_EQ(parseConfiguration(*changed, c), ConfigReadResult::Ok);
    EXPECT_EQ(c.lockedBaudRate, 19200);
    EXPECT_FALSE(replaceConfigLine("1\r\n2\r\n", 3, "x"));
}

TEST(Settings, CheckNamesEveryUnusableLineAndAShortFile) {
    userfix::WorkingDir dir;
    // One acceptable value per kind makes a file without problems; the damage below then accounts
    // for each line reported.
    std::vector<std::string> lines;
    for (const Setting& s : settings()) {
        switch (s.kind) {
            case SettingKind::Directory: lines.push_back("."); break;
            case SettingKind::File:
            case SettingKind::BaseName: lines.push_back("X"); break;
            case SettingKind::RequiredFile: lines.push_back("REQ"); break;
            case SettingKind::Speed: lines.push_back("38400"); break;
            case SettingKind::NodeNumber:
            case SettingKind::NodeCount:
            case SettingKind::Port: lines.push_back("1"); break;
            case SettingKind::Time:
            case SettingKind::DisplayFile:
            case SettingKind::Text:
            case SettingKind::Command:
            case SettingKind::ConferenceMap: lines.push_back(""); break;
            case SettingKind::Factor:
            default: lines.push_back("0"); break;
        }
    }
    // RequiredFile settings name REQ, so it has to exist before the first check, while the name X
    // is accepted with no such file made.
    std::ofstream("REQ") << "x";
    auto fileOf = [&] {
        std::string f;
        for (const std::string& l : lines) f += l + "\r\n";
        return f;
    };
    EXPECT_TRUE(checkConfigFile(fileOf()).empty());

    lines[73] = "38,400";
    lines[61] = "3";
    lines[62] = "x";
    lines[94] = "fast";
    const std::vector<SettingProblem> problems = checkConfigFile(fileOf());
    // A set keeps the comparison to line numbers, whatever the order of the problems or their
    // number per line.
    std::set<int> at;
    for (const SettingProblem& p : problems) at.insert(p.line);
    EXPECT_EQ(at, (std::set<int>{62, 63, 74, 95})) << problems.size();

    const std::vector<SettingProblem> shortFile = checkConfigFile("1\r\n2\r\n");
    ASSERT_FALSE(shortFile.empty());
    // The short file is reported last, after the problems of the lines it does have.
    EXPECT_NE(shortFile.back().problem.find("has 2 lines"), std::string::npos);
    EXPECT_FALSE(checkConfigFile("").empty());
}

}  // namespace
}  // namespace varn
