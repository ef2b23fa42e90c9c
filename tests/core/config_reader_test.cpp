#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "core/config_reader.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "support/config_fixture.h"

using namespace varn;

namespace {

// Expects each line, the last one included, to end with CR LF. An empty line comes out as an empty
// string, and an empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// The line end is added after the last line too, so with the default end splitLines can take the
// result apart again.
std::string joinLines(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
    std::string out;
    for (const auto& l : lines) out += l + eol;
    return out;
}

// The lines of a valid configuration, to be changed one at a time.
std::vector<std::string> baseLines() { return splitLines(formatConfiguration(testConfig("/srv/bbs"))); }

// A wrong result is recorded without stopping, and the settings are returned anyway for the caller
// to compare.
Config parseOk(const std::string& bytes) {
    Config c;
    EXPECT_EQ(parseConfiguration(bytes, c), ConfigReadResult::Ok);
    return c;
}

// Starts from fresh valid lines on each call, so one case cannot affect the next. The number
// counts from 1: 147 changes index 146, and at() throws on a number outside the file.
Config withLine(int number, const std::string& text) {
    auto lines = baseLines();
    lines.at(number - 1) = text;
    return parseOk(joinLines(lines));
}

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the generated name over the six X characters, so the template must be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/varn-config-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// Restores the old working directory on leaving the scope. The tests declare it after TempDir, so
// it is destroyed first and the process has left the directory before that is deleted.
struct InDirectory {
    // Initialised before the constructor body runs, and so before the directory is changed.
    std::filesystem::path saved = std::filesystem::current_path();
    explicit InDirectory(const std::string& dir) { std::filesystem::current_path(dir); }
    ~InDirectory() { std::filesystem::current_path(saved); }
};

// Reads the bytes as they are, with CR LF kept. A file that cannot be opened gives an empty
// string.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(ConfigReader, EveryLineFillsTheSettingOfTheConfigurationTable) {
    for (int n = 1; n <= 147; ++n) {
        // Compares two descriptions of the same line, the one configLineSlot gives for a number
        // and the row of kConfigLines, so that number, type and name cannot drift apart.
        ConfigLine slot = configLineSlot(n);
        const ConfigLine& expected = kConfigLines.at(n - 1);
        EXPECT_EQ(slot.number, n);
        EXPECT_EQ(expected.number, n);
        EXPECT_EQ(slot.type, expected.type) << "line " << n;
        EXPECT_STREQ(slot.name, expected.name) << "line " << n;
    }
}

TEST(ConfigReader, NumberedLinesLandInTheirSettings) {
    // Every number line holds its own line number, every text line "T" and its number.
    std::vector<std::string> lines;
    for (const ConfigLine& l : kConfigLines) {
        switch (l.type) {
            case ConfigLineType::Long: lines.push_back(std::to_string(100000 + l.number)); break;
            case ConfigLineType::Real: lines.push_back(std::to_string(l.number) + ".5"); break;
            case ConfigLineType::Text: lines.push_back("T" + std::to_string(l.number)); break;
            // Only the third position holds an X, which newUserConferences[2] must show.
            case ConfigLineType::Raw: lines.push_back("  X"); break;
            default: lines.push_back(std::to_string(l.number)); break;
        }
    }
    Config c = parseOk(joinLines(lines));
    EXPECT_EQ(c.maxMessagesPerPacket, 1);
    EXPECT_EQ(c.eventUploadBlockMinutes, (std::array<std::int16_t, 3>{2, 3, 4}));
    EXPECT_EQ(c.securityEditOwnMessage, 5);
    EXPECT_EQ(c.bbsListFile, "T8");
    EXPECT_EQ(c.callersLogBrief, 10);
    EXPECT_EQ(c.callerNumberFile, "T11");
    EXPECT_EQ(c.event1Time, "T49");
    EXPECT_EQ(c.batchDir, "T55");
    EXPECT_EQ(c.newUserConferences[2], 'X');
    EXPECT_EQ(c.newUserQuestionnaire, "T57");
    EXPECT_EQ(c.nodeNumber, 62);
    EXPECT_EQ(c.comPort, 62);
    EXPECT_EQ(c.newUsersAllowed, 64);
    EXPECT_EQ(c.lockedBaudRate, 100074);
    EXPECT_EQ(c.minimumBaudRate, 100084);
    EXPECT_FLOAT_EQ(c.uploadTimeCredit, 89.5f);
    EXPECT_EQ(c.remoteDosInProcess, 98);
    EXPECT_EQ(c.securityReturnReceipt, 136);
    EXPECT_EQ(c.qwkMenuFile, "T142");
    EXPECT_EQ(c.attachDir, "T144");
    EXPECT_EQ(c.ignoreModemInitFailure, 146);

    // The security table in file order: line 24, lines 99-135, 143 and 147
    // fill entries 0-41 except 5 and 24.
    std::vector<int> fileLines = {24};
    for (int n = 99; n <= 135; ++n) fileLines.push_back(n);
    fileLines.push_back(143);
    fileLines.push_back(147);
    std::size_t next = 0;
    for (int entry = 0; entry < 42; ++entry) {
        if (entry == 5 || entry == 24) {
            EXPECT_EQ(c.securityLevels[entry], 0) << "entry " << entry;
        } else {
            EXPECT_EQ(c.securityLevels[entry], fileLines.at(next++)) << "entry " << entry;
        }
    }
    // Shows that no line of the list was left over.
    EXPECT_EQ(next, fileLines.size());

    // The names of the entries: either side of the entries the file leaves
    // out, and the two that stand apart in the file.
    EXPECT_EQ(c.security(CommandSecurity::SearchCallersLog), 24);
    EXPECT_EQ(c.security(CommandSecurity::NodeChat), 99);
    // Doors must hold the value of entry 4, just before the first gap, and Goodbye that of entry
    // 6, just after it. PageBell and RemoteDos stand the same way around entry 24.
    EXPECT_EQ(c.security(CommandSecurity::Doors), 102);
    EXPECT_EQ(c.security(CommandSecurity::Goodbye), 103);
    EXPECT_EQ(c.security(CommandSecurity::PageBell), 120);
    EXPECT_EQ(c.security(CommandSecurity::RemoteDos), 121);
    EXPECT_EQ(c.security(CommandSecurity::LocateFile), 135);
    EXPECT_EQ(c.security(CommandSecurity::FlagFiles), 143);
    EXPECT_EQ(c.security(CommandSecurity::UserEditor), 147);
}

// Numbers outside their type are held at its limit because wrapping would change their meaning:
// 70000 in 16 bits would become 70000 - 65536 = 4464, a much lower security level than the one
// written.
TEST(ConfigReader, EachLineTypeReadsByItsRule) {
    struct Case {
        int line;
        std::string text;
        std::function<void(const Config&)> check;
    };
    // With 300 characters it is longer than a text setting keeps, so the last 102 must be cut.
    const std::string longText(300, 'a');
    const std::vector<Case> cases = {
        // int: the leading decimal integer, held within 16 bits
        {1, "  42abc", [](const Config& c) { EXPECT_EQ(c.maxMessagesPerPacket, 42); }},
        {1, "\t-7", [](const Config& c) { EXPECT_EQ(c.maxMessagesPerPacket, -7); }},
        {1, "+5 6", [](const Config& c) { EXPECT_EQ(c.maxMessagesPerPacket, 5); }},
        {1, "abc", [](const Config& c) { EXPECT_EQ(c.maxMessagesPerPacket, 0); }},
        {1, "", [](const Config& c) { EXPECT_EQ(c.maxMessagesPerPacket, 0); }},
        {1, "- 5", [](const Config& c) { EXPECT_EQ(c.maxMessagesPerPacket, 0); }},
        {1, "32767", [](const Config& c) { EXPECT_EQ(c.maxMessagesPerPacket, 32767); }},
        {147, "70000", [](const Config& c) { EXPECT_EQ(c.securityLevels[41], 32767); }},  // not 4464
        {147, "65536", [](const Config& c) { EXPECT_EQ(c.securityLevels[41], 32767); }},  // not 0
        {1, "-70000", [](const Config& c) { EXPECT_EQ(c.maxMessagesPerPacket, -32768); }},
        {1, "99999999999999999999999999", [](const Config& c) { EXPECT_EQ(c.maxMessagesPerPacket, 32767); }},
        // long: 32 bits
        {74, "115200 bps", [](const Config& c) { EXPECT_EQ(c.lockedBaudRate, 115200); }},
        {74, "99999999999", [](const Config& c) { EXPECT_EQ(c.lockedBaudRate, INT32_MAX); }},
        {84, "-3000000000", [](const Config& c) { EXPECT_EQ(c.minimumBaudRate, INT32_MIN); }},
        // real: decimal only, stops at the first other character
        {89, " +0.25", [](const Config& c) { EXPECT_FLOAT_EQ(c.uploadTimeCredit, 0.25f); }},
        {89, "-2.5e1x", [](const Config& c) { EXPECT_FLOAT_EQ(c.uploadTimeCredit, -25.0f); }},
        {89, ".5", [](const Config& c) { EXPECT_FLOAT_EQ(c.uploadTimeCredit, 0.5f); }},
        {89, "3.", [](const Config& c) { EXPECT_FLOAT_EQ(c.uploadTimeCredit, 3.0f); }},
        {89, "2e", [](const Config& c) { EXPECT_FLOAT_EQ(c.uploadTimeCredit, 2.0f); }},
        {89, "e5", [](const Config& c) { EXPECT_EQ(c.uploadTimeCredit, 0.0f); }},
        {89, "0x10", [](const Config& c) { EXPECT_EQ(c.uploadTimeCredit, 0.0f); }},
        {89, "inf", [](const Config& c) { EXPECT_EQ(c.uploadTimeCredit, 0.0f); }},
        {89, "1e99", [](const Config& c) { EXPECT_EQ(c.uploadTimeCredit, FLT_MAX); }},
        {89, "-1e99", [](const Config& c) { EXPECT_EQ(c.uploadTimeCredit, -FLT_MAX); }},
        {89, "1e-99", [](const Config& c) { EXPECT_EQ(c.uploadTimeCredit, 0.0f); }},
        // text: kept as written (blanks too), at most 198 characters, ends at a NUL
        {41, "C:\\VARN\\USERS  ", [](const Config& c) { EXPECT_EQ(c.userFileBase, "C:\\VARN\\USERS  "); }},
        {41, longText, [](const Config& c) { EXPECT_EQ(c.userFileBase, std::string(198, 'a')); }},
        {13, std::string("pa\0ss", 5), [](const Config& c) { EXPECT_EQ(c.quickLogonPassword, "pa"); }},
        // raw: positions after the end of the line are not set
        {56, "X",
         [](const Config& c) {
             EXPECT_EQ(c.newUserConferences[0], 'X');
             // Asks only that no X appears, not which character fills the 199 positions after the
             // end of the line.
             for (std::size_t i = 1; i < 200; ++i) EXPECT_NE(c.newUserConferences[i], 'X') << i;
         }},
        {56, " X X",
         [](const Config& c) {
             // A raw line is not trimmed at the front: the blank keeps position 0, and the X
             // characters stay at 1 and 3.
             EXPECT_NE(c.newUserConferences[0], 'X');
             EXPECT_EQ(c.newUserConferences[1], 'X');
             EXPECT_EQ(c.newUserConferences[3], 'X');
             EXPECT_NE(c.newUserConferences[4], 'X');
         }},
        {56, std::string(250, 'X'),
         [](const Config& c) {
             // The line has 250 characters for 200 positions; the other 50 are dropped.
             for (char ch : c.newUserConferences) EXPECT_EQ(ch, 'X');
         }},
        // int + text
        {62, "3", [](const Config& c) { EXPECT_EQ(c.nodeNumber, 3); EXPECT_EQ(c.nodeNumberText, "3"); }},
        {62, " 7b", [](const Config& c) { EXPECT_EQ(c.nodeNumber, 7); EXPECT_EQ(c.nodeNumberText, " 7b"); }},
        // port: X is the no-port mark, anything else the COM number
        {63, "X", [](const Config& c) { EXPECT_TRUE(c.noModem); EXPECT_EQ(c.comPort, 0); }},
        {63, "x", [](const Config& c) { EXPECT_FALSE(c.noModem); EXPECT_EQ(c.comPort, -1); }},
        {63, "2", [](const Config& c) { EXPECT_FALSE(c.noModem); EXPECT_EQ(c.comPort, 1); }},
        {63, "COM2", [](const Config& c) { EXPECT_FALSE(c.noModem); EXPECT_EQ(c.comPort, -1); }},
        {63, "12345", [](const Config& c) { EXPECT_EQ(c.comPort, 122); }},
    };
    // In the port cases the expected value is the number less one: 2 gives 1, and text without a
    // leading number counts as 0 and gives -1. For 12345 the result 122 is 123 - 1, so digits
    // after the third do not count.
    for (const Case& k : cases) {
        // Names the line and its text in a failure message; the checks sit in lambdas, whose own
        // position would not show the input that was used.
        SCOPED_TRACE("line " + std::to_string(k.line) + " holding \"" + k.text + "\"");
        k.check(withLine(k.line, k.text));
    }
}

TEST(ConfigReader, DerivedValuesComeFromLines34And62) {
    auto lines = baseLines();
    lines[33] = "C:\\LOGS\\CALLERS";
    lines[61] = "3";
    Config c = parseOk(joinLines(lines));
    EXPECT_EQ(c.callersLogName, "C:\\LOGS\\CALLERS3");
    EXPECT_EQ(c.nodeNumberText, "3");
    EXPECT_EQ(c.nodeNumber, 3);
}

TEST(ConfigReader, ExactlyOneHundredFortySevenLinesAreNeeded) {
    auto lines = baseLines();
    ASSERT_EQ(lines.size(), 147u);
    std::string all = joinLines(lines);

    // The last line without its line end, a trailing Ctrl-Z, or more lines: accepted.
    EXPECT_EQ(parseOk(all.substr(0, all.size() - 2)), parseOk(all));
    EXPECT_EQ(parseOk(all + "\x1A"), parseOk(all));
    EXPECT_EQ(parseOk(all + "extra\r\nlines\r\n"), parseOk(all));
    // An empty 147th line is a line.
    std::vector<std::string> emptyLast = lines;
    emptyLast.back() = "";
    EXPECT_EQ(parseOk(joinLines(emptyLast)).securityLevels[41], 0);

    // 146 lines, with or without a Ctrl-Z after them: another version; the target is untouched.
    std::vector<std::string> short146(lines.begin(), lines.end() - 1);
    Config untouched;
    untouched.bbsName = "unchanged";
    // The third text is empty and so has no lines. The name set on untouched would reveal a parser
    // that fills or clears the target before it knows that enough lines are there.
    for (const std::string& bytes : {joinLines(short146), joinLines(short146) + "\x1A", std::string()}) {
        Config c = untouched;
        EXPECT_EQ(parseConfiguration(bytes, c), ConfigReadResult::MissingLines);
        EXPECT_EQ(c, untouched);
    }
}

TEST(ConfigReader, LfAndCrLfLineEndsReadAlike) {
    Config expected = testConfig("/srv/bbs");
    auto lines = baseLines();
    EXPECT_EQ(parseOk(joinLines(lines, "\r\n")), expected);
    EXPECT_EQ(parseOk(joinLines(lines, "\n")), expected);
    // Mixed within one file.
    std::string mixed;
    for (std::size_t i = 0; i < lines.size(); ++i) mixed += lines[i] + (i % 2 ? "\n" : "\r\n");
    EXPECT_EQ(parseOk(mixed), expected);
}

TEST(ConfigReader, OverlongLinesAreCutWithoutShiftingLaterSettings) {
    Config expected = testConfig("/srv/bbs");
    auto lines = baseLines();
    // The 99 lies far behind the number and must not be read. If the rest of a long line were
    // taken as a line of its own, the settings after it would all move down by one.
    lines[0] = "12" + std::string(300, ' ') + "99";      // int
    lines[7] = std::string(500, 'b');                     // text
    lines[55] = "X" + std::string(700, ' ') + "X";        // raw
    lines[61] = "1" + std::string(250, 'n');              // int + text
    lines[62] = "2      junk";                            // port
    lines[73] = "9600" + std::string(400, '0');           // long: digits past the width are not read
    lines[88] = "1.25" + std::string(400, '5');           // real
    Config c = parseOk(joinLines(lines));

    expected.maxMessagesPerPacket = 12;
    expected.bbsListFile = std::string(198, 'b');
    expected.newUserConferences.fill('\0');
    expected.newUserConferences[0] = 'X';
    // The line holds an X, 700 blanks and a second X at index 701. Only indexes 0 to 199 are kept,
    // which leaves blanks after the first X.
    for (std::size_t i = 1; i < 200; ++i) expected.newUserConferences[i] = ' ';
    // One digit and 197 letters make up the 198 characters kept.
    expected.nodeNumberText = "1" + std::string(197, 'n');
    // The log name is built from the text after the cut, not from the full line.
    expected.callersLogName = expected.callersLogBase + expected.nodeNumberText;
    expected.noModem = false;
    expected.comPort = 1;
    // Even the digits that are read make a number above 32 bits, so the value is held at the
    // limit.
    expected.lockedBaudRate = INT32_MAX;
    // The real number is set to 0 on both sides so that comparing the whole Config does not depend
    // on its last digits; the final check reads it again with a tolerance.
    c.uploadTimeCredit = expected.uploadTimeCredit = 0;  // compared below
    EXPECT_EQ(c, expected);
    EXPECT_FLOAT_EQ(withLine(89, "1.25" + std::string(400, '5')).uploadTimeCredit, 1.2555555f);
}

TEST(ConfigReader, BinaryBytesNeitherCrashNorShiftLines) {
    Config expected = testConfig("/srv/bbs");
    auto lines = baseLines();
    // Two literals are needed: written together, \05 would be a single octal escape. The length 2
    // keeps the NUL, at which a plain C string would end.
    lines[0] = std::string("\0" "5", 2);              // a number line starting with NUL holds no number
    lines[49] = "Board\xff\x01\x1A\x80";              // high and control bytes, Ctrl-Z inside the file
    lines[51] = "AT\rZ";                              // a lone CR stays
    lines[55] = std::string("X\0X", 3);               // NUL inside the raw line
    Config c = parseOk(joinLines(lines));
    EXPECT_EQ(c.maxMessagesPerPacket, 0);
    EXPECT_EQ(c.bbsName, "Board\xff\x01\x1A\x80");
    EXPECT_EQ(c.modemInitString, "AT\rZ");
    EXPECT_EQ(c.newUserConferences[0], 'X');
    // In a raw line a NUL is stored like another character and the X after it still counts, while
    // a text line ends there, as the quickLogonPassword case above shows.
    EXPECT_EQ(c.newUserConferences[1], '\0');
    EXPECT_EQ(c.newUserConferences[2], 'X');
    // Everything after them is where it belongs.
    EXPECT_EQ(c.sysopName, expected.sysopName);
    EXPECT_EQ(c.modemAnswerString, expected.modemAnswerString);
    EXPECT_EQ(c.newUserQuestionnaire, expected.newUserQuestionnaire);
    EXPECT_EQ(c.securityLevels, expected.securityLevels);
    EXPECT_EQ(c.attachDir, expected.attachDir);
}

TEST(ConfigReader, FormattedConfigurationReadsBackUnchanged) {
    Config c = testConfig("/srv/bbs");
    c.noModem = false;
    // Held as one less than the COM number, so the text must say 2 for this to come back as 1.
    c.comPort = 1;
    // 0.1 has no exact binary form, so the text must carry enough digits to give the same float
    // again.
    c.uploadTimeCredit = 0.1f;
    c.newUserConferences[7] = 'X';
    c.eventUploadBlockMinutes = {5, -6, 32767};
    EXPECT_EQ(parseOk(formatConfiguration(c)), c);
}

TEST(ReadConfiguration, ReadsVarnDatOfTheCurrentDirectory) {
    TempDir dir;
    Config expected = testConfig(dir.path);
    writeConfigFile(dir.path, expected);
    // DOS names are case-insensitive.
    std::filesystem::rename(dir.path + "/VARN.DAT", dir.path + "/varn.dat");

    VirtualClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    // readConfiguration is given no path and looks in the current directory, so the process has to
    // enter the temporary one before the call.
    InDirectory in(dir.path);
    readConfiguration(s);
    EXPECT_EQ(s.cfg, expected);
    // The directory comes from testConfig, and the final 1 is the text of the node number.
    EXPECT_EQ(s.cfg.callersLogName, dir.path + "/LOGS/CALLERS1");
}

TEST(ReadConfiguration, MissingOrShortFileEndsTheProgram) {
    struct Case {
        const char* what;
        // Puts the unusable file, or none, into the directory before the Session is made.
        std::function<void(const std::string&)> prepare;
        const char* message;
        const char* detail;  // the line after it in VARN.ERR, after the path of VARN.DAT
    };
    const std::vector<Case> cases = {
        {"no file", [](const std::string&) {}, "VARN.DAT Missing", "/VARN.DAT: No such file or directory\r\n"},
        {"a directory", [](const std::string& d) { std::filesystem::create_directory(d + "/VARN.DAT"); },
         "VARN.DAT Missing", "/VARN.DAT: cannot be read\r\n"},
        {"146 lines",
         [](const std::string& d) {
             auto lines = splitLines(formatConfiguration(testConfig(d)));
             lines.pop_back();
             // The unnamed stream is closed at the end of this statement, so the whole text is in
             // the file before it is read.
             std::ofstream(d + "/VARN.DAT", std::ios::binary) << joinLines(lines);
         },
         "Wrong Version of VARN.DAT", "/VARN.DAT has 146 lines; 147 are needed\r\n"},
        {"empty", [](const std::string& d) { std::ofstream(d + "/VARN.DAT", std::ios::binary); },
         "Wrong Version of VARN.DAT", "/VARN.DAT has 0 lines; 147 are needed\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir;
        k.prepare(dir.path);
        VirtualClock clock;
        HeadlessConsole console;
        Session s(clock, console);
        InDirectory in(dir.path);
        try {
            // Must leave by a ProgramExit. The failure on the next line catches a normal return,
            // which the check in the handler alone would let pass.
            readConfiguration(s);
            ADD_FAILURE() << "readConfiguration returned";
        } catch (const ProgramExit& e) {
            // A file that cannot be read and one with too few lines end with the same code; only
            // the message tells them apart.
            EXPECT_EQ(e.code, 3);
        }
        // The message keeps its text; the next line names the file.
        EXPECT_NE(fileText(dir.path + "/VARN.ERR").find(std::string("): ") + k.message + "\r\n  " + dir.path + k.detail),
                  std::string::npos)
            << fileText(dir.path + "/VARN.ERR");
    }
}

namespace varn {
namespace {

// A value the node reads but cannot use as written is shown and written to
// VARN.ERR once, and the node goes on with what it read.
TEST(ReadConfiguration, AnUnusableValueIsAWarningOnceAndTheNodeStarts) {
    TempDir dir;
    const std::string path = writeConfigFile(dir.path, testConfig(dir.path));
    std::string bytes = fileText(path);
    // Counts the warnings the base file already gives, so that the checks below can tell the added
    // one from them.
    const std::size_t before = settingWarnings(bytes).size();  // the test's paths lead nowhere
    // The CR LF on both sides makes the search find 38400 as a whole line. Adding 2 steps over the
    // first line end, and the five digits are replaced by six characters.
    bytes.replace(bytes.find("\r\n38400\r\n") + 2, 5, "38,400");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const std::string warning =
        "VARN.DAT line 74 (lockedBaudRate): \"38,400\" has \",400\" after the number (the node reads 38)";
    // Plays one start of the node with its own clock, console and Session, so that what carries
    // over to the next start is what lies in the directory.
    auto start = [&] {
        VirtualClock clock;
        HeadlessConsole console;
        Session s(clock, console);
        InDirectory in(dir.path);
        readConfiguration(s);
        // Reading stops at the comma, so 38,400 gives 38.
        EXPECT_EQ(s.cfg.lockedBaudRate, 38);
        std::string screen;
        // Joins the 25 rows of 80 columns without line breaks. Only the beginning of a warning is
        // searched for, not its full text.
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) screen += static_cast<char>(s.screen.at(r, c).ch);
        EXPECT_NE(screen.find("Warning: VARN.DAT line "), std::string::npos) << screen;
    };
    ASSERT_EQ(settingWarnings(bytes).size(), before + 1);
    start();
    const std::string once = fileText(dir.path + "/VARN.ERR");
    EXPECT_NE(once.find("): " + warning + "\r\n"), std::string::npos) << once;
    // rfind with position 0 can match only at the very start, so this asks whether the file begins
    // with these words.
    EXPECT_EQ(once.rfind("Warning (", 0), 0u) << once;
    // One line end for each warning: the ones the base file gives and the new one.
    EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), static_cast<std::ptrdiff_t>(before + 1));
    start();  // the next call's start
    // The same bytes as before: the second start wrote nothing, although start() has checked that
    // it still showed a warning on the screen.
    EXPECT_EQ(fileText(dir.path + "/VARN.ERR"), once);
    // VARN.DAT changed since: the warning is written again.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(dir.path + "/VARN.ERR") +
                                               std::chrono::seconds(5));
    // With the time of VARN.DAT set five seconds past that of VARN.ERR, the result does not depend
    // on how fast the test runs or how finely the file system keeps time.
    start();
    const std::string twice = fileText(dir.path + "/VARN.ERR");
    // The warnings are appended as a second block of the same length, so the earlier ones stay and
    // the file doubles.
    EXPECT_EQ(twice.size(), 2 * once.size()) << twice;
    // Starting the search at the old size finds only the second copy.
    EXPECT_NE(twice.find("): " + warning + "\r\n", once.size()), std::string::npos) << twice;
}

}  // namespace
}  // namespace varn
