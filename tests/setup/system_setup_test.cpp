/*
 * Makes complete systems in temporary directories with createSystem and reads them back through
 * the same readers the program uses: configuration, users, conferences, message bases, protocols,
 * compression methods and file indexes. The tests of the MadeSystem fixture get a new two-node
 * system apiece, built in SetUp, and load a node's configuration into the session when they need
 * one. Paths in that configuration are DOS paths on drive C, so a DriveC object has to exist
 * before one is resolved. The remaining tests need no ready system: they check refused options,
 * generated passwords, screen markup and the compression record format, or build a system of their
 * own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/dates.h"
#include "community/bbs_list.h"
#include "community/questionnaire.h"
#include "community/voting_booth.h"
#include "platform/fake_port.h"
#include "core/config_reader.h"
#include "setup/system_setup.h"
#include "files/compression_method.h"
#include "files/file_index.h"
#include "files/file_record.h"
#include "platform/shared_file.h"
#include "files/protocol_file.h"
#include "messages/conference_record.h"
#include "messages/message_base.h"
#include "messages/message_text.h"
#include "platform/dos_path.h"
#include "tests/support/user_fixture.h"
#include "users/limits_file.h"
#include "users/user_file.h"

using namespace varn;
using namespace varn::userfix;

namespace {

// VARN_DRIVE_C for the length of a test, as the node's batch file sets it.
class DriveC {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be good once the variable changes.
    explicit DriveC(const std::string& dir) {
        if (const char* old = std::getenv("VARN_DRIVE_C")) previous_ = old;
        ::setenv("VARN_DRIVE_C", dir.c_str(), 1);
    }
    ~DriveC() {
        if (previous_) ::setenv("VARN_DRIVE_C", previous_->c_str(), 1);
        else ::unsetenv("VARN_DRIVE_C");
    }

private:
    // Empty means the variable was not set at all, which the destructor answers with unsetenv; a
    // variable set to an empty text is put back as such.
    std::optional<std::string> previous_;
};

// Binary mode keeps CR LF and high bytes as they are on disk. A file that cannot be opened reads
// as an empty string, so callers that need the file must check for content or size.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A set of options that passes every check, from which tests change single fields. Two nodes from
// port 4100 take 4100 and 4101, and the apostrophe and blank in the program's path put the quoting
// in the batch file to work.
SystemSetupOptions options(const std::string& dir) {
    SystemSetupOptions o;
    o.directory = dir;
    o.bbsName = "The Test Line";
    o.sysopName = "Sam Sysop";
    o.password = "letmein";
    o.nodes = 2;
    o.telnetBasePort = 4100;
    o.programPath = "/opt/it's here/varnelle";
    return o;
}

// A system made once for the tests that only read it.
struct MadeSystem : ::testing::Test {
    // Declared before dir, whose initialiser uses its path; members are set up in the order of
    // their declaration.
    TempDir tmp;
    std::string dir = tmp.path() + "/bbs";
    SystemSetupResult made;
    // The wall clock just before and just after the system was made.
    TimeOfDay madeFrom, madeTo;
    // The session is built on this clock and the console below, so both stand before it and
    // outlive it.
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};

    // The system is stamped from the real time and not from the fixture's virtual clock, so two
    // wall clock readings bracket the making. A fatal failure here keeps the test body from
    // running on a half-made system.
    void SetUp() override {
        SystemClock wall;
        madeFrom = wall.localTime();
        made = createSystem(options(dir));
        madeTo = wall.localTime();
        ASSERT_TRUE(made.ok) << made.error;
    }

    // Reads the file by its Linux path, so it works without a DriveC. The check is an EXPECT
    // because the ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    Config readNodeConfig(int node) {
        Config c;
        EXPECT_EQ(parseConfiguration(readFile(dir + "/NODE" + std::to_string(node) + "/VARN.DAT"), c),
                  ConfigReadResult::Ok);
        return c;
    }
};

}  // namespace

TEST_F(MadeSystem, EveryNodeReadsItsConfigurationWithEveryPathOnDriveC) {
    DriveC drive(dir);
    for (int node = 1; node <= 2; ++node) {
        SCOPED_TRACE(node);
        Config c = readNodeConfig(node);
        Config again;
        // Writing the configuration out and parsing it again must give an equal one, so no setting
        // is lost or altered on the way through the text.
        ASSERT_EQ(parseConfiguration(formatConfiguration(c), again), ConfigReadResult::Ok);
        EXPECT_EQ(again, c);
        EXPECT_EQ(c.nodeNumber, node);
        EXPECT_EQ(c.nodeCount, 2);
        EXPECT_FALSE(c.noModem);
        EXPECT_EQ(c.comPort, 0);  // COM1
        EXPECT_EQ(c.bbsName, "The Test Line");
        EXPECT_EQ(c.sysopName, "SAM SYSOP");
        EXPECT_EQ(c.callersLogName, "C:\\LOGS\\CALLERS" + std::to_string(node));
        // One X for each of the three conferences made, and the NUL after them shows that access
        // to no further one is granted.
        EXPECT_EQ(std::string(c.newUserConferences.data(), 3), "XXX");
        EXPECT_EQ(c.newUserConferences[3], '\0');

        // Every setting that names a file or a directory is a path on drive C
        // whose directory exists in the system.
        const std::string text = formatConfiguration(c);
        std::vector<std::string> values;
        // Cuts the text at each CR LF and goes on two bytes later; the walk ends when the position
        // after the last pair equals the size of the text.
        for (std::size_t at = 0; at < text.size(); at = text.find("\r\n", at) + 2)
            values.push_back(text.substr(at, text.find("\r\n", at) - at));
        // The values are matched to their names by position alone, so a missing or extra line has
        // to stop the test before the lookup.
        ASSERT_EQ(values.size(), kConfigLines.size());
        int paths = 0;
        for (const ConfigLine& line : kConfigLines) {
            // Line numbers count from 1 and the vector from 0.
            const std::string& value = values[static_cast<std::size_t>(line.number - 1)];
            if (value.rfind("C:\\", 0) != 0) continue;
            ++paths;
            PathResult p = resolveDosPath(value);
            ASSERT_TRUE(p.ok()) << line.name << ": " << p.error;
            EXPECT_EQ(p.path.rfind(dir + "/", 0), 0u) << line.name;
            const std::filesystem::path target(p.path);
            // A setting may name a directory, which must exist, or a file that is only written
            // later, for which an existing parent is enough.
            EXPECT_TRUE(std::filesystem::is_directory(target) || std::filesystem::is_directory(target.parent_path()))
                << line.name << " = " << value;
        }
        // A floor against an empty success: if the values stopped starting with C:\, the loop
        // would skip them all and check nothing.
        EXPECT_GE(paths, 30);

        // The node's own directories: scratch and uploads are not shared.
        EXPECT_TRUE(std::filesystem::is_directory(resolveDosPath(c.scratchDir).path));
        EXPECT_TRUE(std::filesystem::is_directory(resolveDosPath(c.batchDir).path));
        // 3 - node is the other of the two nodes: 1 gives 2, and 2 gives 1.
        EXPECT_NE(c.scratchDir, readNodeConfig(3 - node).scratchDir);
    }
}

TEST_F(MadeSystem, ScreensTheSettingsNameExistInBothVariants) {
    DriveC drive(dir);
    Config c = readNodeConfig(1);
    // A colour variant has the plain file's name with a G added. The plain one must be free of
    // escapes and of bytes above 0x7F, so that it suits a caller without ANSI or CP437, while the
    // colour one must contain at least one ANSI sequence.
    for (const std::string& base : {c.welcomeFile, c.goodbyeFile, c.noNewUsersFile, c.newUserRefusedFile,
                                    c.limitedNodeFile, c.newUserInfoFile, c.expiredFile, c.birthdayFile,
                                    c.conferenceListFile, c.uploadInfoFile,
                                    c.securityScreenDir + "\\" + std::to_string(kNewUserSecurity),
                                    c.securityScreenDir + "\\" + std::to_string(kSysopSecurity)}) {
        SCOPED_TRACE(base);
        const std::string plain = readFile(resolveDosPath(base).path);
        const std::string colour = readFile(resolveDosPath(base + "G").path);
        ASSERT_FALSE(plain.empty());
        ASSERT_FALSE(colour.empty());
        EXPECT_EQ(plain.find('\x1b'), std::string::npos);
        EXPECT_NE(colour.find("\x1b["), std::string::npos);
        EXPECT_NE(plain.find('$'), std::string::npos) << "no macro";
        // The bytes are taken as unsigned char; as a signed char a high byte would be negative and
        // pass the comparison.
        for (unsigned char ch : plain) EXPECT_LT(ch, 0x80);
        EXPECT_EQ(plain.substr(plain.size() - 2), "\r\n");
    }
    for (const char* word : {"A", "C", "CH", "CHAT", "NO", "NODE", "G", "J", "T", "WH", "WHO", "X", "5", "8", "11"}) {
        SCOPED_TRACE(word);
        // The prefix and the word are joined without a separator, so the prefix itself has to
        // carry the directory and its backslash.
        EXPECT_TRUE(std::filesystem::exists(resolveDosPath(c.helpFilePrefix + word).path));
        EXPECT_TRUE(std::filesystem::exists(resolveDosPath(c.helpFilePrefix + word + "G").path));
    }
    const std::string tune = readFile(resolveDosPath(c.pageTuneFile).path);
    EXPECT_EQ(tune.substr(0, 3), "3\r\n");
}

TEST_F(MadeSystem, TheSysopIsAUserWhoMayUseEveryCommand) {
    DriveC drive(dir);
    s.cfg = readNodeConfig(1);
    ASSERT_TRUE(openUserFile(s));
    EXPECT_EQ(userRecordCount(s), 1);
    // The options spelt the name Sam Sysop and the password letmein; both are stored in capitals,
    // and the name is looked up that way.
    ASSERT_TRUE(findUser(s, "SAM SYSOP"));
    ASSERT_TRUE(loadUser(s));
    const UserRecord& r = s.user.record;
    EXPECT_EQ(r.password, "LETMEIN");
    EXPECT_EQ(r.securityLevel, kSysopSecurity);
    EXPECT_EQ(r.expirationDate, "00/00/00");
    // The SysOp's last call is the making of the system, to the minute.
    auto minuteOf = [](const TimeOfDay& t) {
        // Puts date and time into one number that compares in time order: the date's key moves up
        // four decimal places and 14:07 adds 1407. The key is widened to 64 bits before it is
        // multiplied.
        return std::int64_t{dateOrderKey(formatDate({t.month, t.day, t.year % 100}))} * 10000 + t.hour * 100 + t.minute;
    };
    const int lastTime = parseTimeOfDay(r.lastTimeOn);
    ASSERT_GE(lastTime, 0) << r.lastTimeOn;
    // The stored time comes back as minutes since midnight, so it is turned into the same hour and
    // minute form: 847 is 14 * 60 + 7 and gives 1407.
    const std::int64_t lastCall = std::int64_t{dateOrderKey(r.lastDateOn)} * 10000 + lastTime / 60 * 100 + lastTime % 60;
    // Both bounds are inclusive and carry the date, so a making that runs over a minute's end, or
    // over midnight, still passes.
    EXPECT_GE(lastCall, minuteOf(madeFrom)) << r.lastDateOn << " " << r.lastTimeOn;
    EXPECT_LE(lastCall, minuteOf(madeTo)) << r.lastDateOn << " " << r.lastTimeOn;
    EXPECT_EQ(r.lastTimeOn.size(), 5u);
    EXPECT_EQ(r.lastFileCheckDate, r.lastDateOn);
    for (int n = 0; n < kSetupConferenceCount; ++n) EXPECT_EQ(s.user.conferenceAccess[static_cast<std::size_t>(n)], 'X');
    // The entry after the last conference made is a blank, so access ends where the conferences
    // do.
    EXPECT_EQ(s.user.conferenceAccess[kSetupConferenceCount], ' ');

    const Config& c = s.cfg;
    // A command is open to a caller whose level is at least the one it asks for, so no setting may
    // lie above the SysOp's own level.
    for (std::size_t i = 0; i < c.securityLevels.size(); ++i) EXPECT_LE(c.securityLevels[i], r.securityLevel) << i;
    for (int level : {c.securityQuickFileEditor, c.securityDropNode, c.logoffExitSecurity, c.securitySysopMenu,
                      c.securityKillAny, c.securityReadPrivate, c.securityFileImport, c.securityMessageSysop})
        EXPECT_LE(level, r.securityLevel);
    // A new caller gets the everyday commands but none of the SysOp's.
    EXPECT_EQ(c.newUserSecurity, kNewUserSecurity);
    using enum CommandSecurity;
    // Strictly greater, since a level equal to the new caller's would already open the command to
    // every newcomer.
    for (CommandSecurity sysopOnly : {SearchCallersLog, ViewCallersLog, DosCommand, RecoverMessage, ViewTextFile,
                                      RemoteDos, UserEditor})
        EXPECT_GT(c.security(sysopOnly), kNewUserSecurity) << static_cast<int>(sysopOnly);
    for (CommandSecurity everyday : {NodeChat, ScanSelectionAndSettings, Goodbye, Conferences, ReadMessages,
                                     ExpertMode, Download, Upload, WhoIsOn})
        EXPECT_LE(c.security(everyday), kNewUserSecurity) << static_cast<int>(everyday);

    // Both levels have limits.
    ASSERT_TRUE(findLimits(s, kSysopSecurity).has_value());
    ASSERT_TRUE(findLimits(s, kNewUserSecurity).has_value());
    EXPECT_EQ(findLimits(s, kNewUserSecurity)->minutesPerDay, 60);
}

TEST_F(MadeSystem, ThreeConferencesWithMenusIntrosAndAWelcomeMessage) {
    DriveC drive(dir);
    s.cfg = readNodeConfig(1);
    ASSERT_EQ(conferenceCount(s), kSetupConferenceCount);
    std::set<std::string> bases;
    for (int n = 0; n < kSetupConferenceCount; ++n) {
        SCOPED_TRACE(n);
        ConferenceRecord r;
        ASSERT_EQ(readConferenceRecord(s, n, r), ConferenceRead::Ok);
        EXPECT_EQ(r.name, kSetupConferences[n].name);
        // Collected in a set, where equal paths fall together: a size of three at the end proves
        // that no two conferences share a message base.
        bases.insert(r.messageBasePath);
        for (const std::string& screen : {r.menuFile, r.sysopMenuFile, r.introFile}) {
            EXPECT_TRUE(std::filesystem::exists(resolveDosPath(screen).path)) << screen;
            EXPECT_TRUE(std::filesystem::exists(resolveDosPath(screen + "G").path)) << screen;
        }
        EXPECT_GE(usableFileAreaCount(r), 1);
        EXPECT_EQ(r.uploadArea, 1);

        OpenedMessageBase opened = MessageBase::open(r.messageBasePath, std::make_unique<PlainRetry>(s.clock));
        ASSERT_EQ(opened.status, MessageBaseOpen::Ok);
        MessageBase& base = *opened.base;
        // The file header is read before its numbers are looked at. High and low both being 1
        // means the base holds exactly message 1 as its range.
        ASSERT_EQ(base.readFileHeader(), HeaderRead::Read);
        EXPECT_EQ(base.fileHeader().highMessageNumber, 1);
        EXPECT_EQ(base.fileHeader().lowMessageNumber, 1);
        const LoadedMessage welcome = base.loadMessage(1);
        ASSERT_EQ(welcome.lookup, MessageLookup::Loaded);
        EXPECT_EQ(welcome.header.from, "SAM SYSOP");
        EXPECT_EQ(welcome.header.to, "ALL");
        // The text is found through the message just loaded: its index entry gives the header's
        // record and its header the number of text blocks.
        const MessageText text = base.readMessageText(welcome.index.headerRecord, welcome.header.textBlocks);
        ASSERT_EQ(text.status, TextRead::Read);
        const std::vector<std::string> lines = splitTextLines(text.bytes);
        ASSERT_FALSE(lines.empty());
        // The welcome in the first conference opens with the name of the board, those in the
        // others with the name of their conference.
        EXPECT_NE(lines.front().find(n == 0 ? "The Test Line" : kSetupConferences[n].name), std::string::npos);
    }
    EXPECT_EQ(bases.size(), 3u);
}

TEST_F(MadeSystem, ProtocolsAndCompressionMethodsCallTheInstalledWrappers) {
    DriveC drive(dir);
    s.cfg = readNodeConfig(1);
    const std::vector<ProtocolRecord> protocols = readProtocolFile(s);
    ASSERT_EQ(protocols.size(), 4u);
    EXPECT_EQ(protocols[0].letter, 'Z');
    EXPECT_TRUE(protocols[0].batch());
    // A batch protocol takes up to 99 files in one transfer, while X, checked below, takes one
    // file at a time.
    EXPECT_EQ(protocols[0].maximumFiles(), 99);
    EXPECT_EQ(protocols[2].letter, 'X');
    EXPECT_EQ(protocols[2].maximumFiles(), 1);
    EXPECT_EQ(protocols[3].letter, 'B');
    EXPECT_TRUE(protocols[3].bidirectional());
    EXPECT_EQ(protocols[3].downloadCommand, "varnelle-xfer bidirectional zmodem");
    for (const ProtocolRecord& p : protocols) {
        // The bidirectional protocol sends and receives through a single command, so its download
        // command has no send form to check. The upload command is checked for all four.
        if (!p.bidirectional()) {
            EXPECT_EQ(p.downloadCommand.rfind("varnelle-xfer send ", 0), 0u);
        }
        EXPECT_EQ(p.uploadCommand.rfind("varnelle-xfer receive ", 0), 0u);
        EXPECT_EQ(p.useDszLog, 1);  // the driver writes a DSZLOG line per file
    }
    const auto methods = readCompressionMethodFile(resolveDosPath(s.cfg.compressionFile).path);
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ(methods[0].extension, "ZIP");
    EXPECT_EQ(methods[1].extension, "ARJ");
    for (const CompressionMethodRecord& m : methods) EXPECT_NE(m.testCommand.find("$OUT$"), std::string::npos);
    for (const char* program : {"BIN/CONVERT", "BIN/varn-arc", "NODE1/node.sh", "NODE2/node.sh"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/" + program).c_str(), &st), 0) << program;
        // A script without the owner's execute bit would exist and still fail when it is called by
        // name.
        EXPECT_TRUE(st.st_mode & S_IXUSR) << program;
    }
}

TEST_F(MadeSystem, TheDemoHasQuestionnairesAVotingBoothAndABbsList) {
    DriveC drive(dir);
    s.cfg = readNodeConfig(1);
    const ConferenceRecord main = setupConferences()[0];
    const std::string quest = readFile(resolveDosPath(main.questionnaireFile).path);
    // The size is asserted first because the span below has a fixed extent: it views exactly that
    // many bytes, whatever the string holds. An equal size also means that the file contains one
    // record and no more. The same goes for the voting booths.
    ASSERT_EQ(quest.size(), kQuestionnaireRecordSize);
    const QuestionnaireRecord q = decodeQuestionnaireRecord(
        std::span<const std::uint8_t, kQuestionnaireRecordSize>(reinterpret_cast<const std::uint8_t*>(quest.data()),
                                                                kQuestionnaireRecordSize));
    EXPECT_TRUE(fileExists(resolveDosPath(q.scriptFile).path)) << q.scriptFile;
    const std::string booths = readFile(resolveDosPath(main.votingFile).path);
    ASSERT_EQ(booths.size(), kVotingBoothRecordSize);
    const VotingBoothRecord b = decodeVotingBoothRecord(std::span<const std::uint8_t, kVotingBoothRecordSize>(
        reinterpret_cast<const std::uint8_t*>(booths.data()), kVotingBoothRecordSize));
    EXPECT_EQ(b.choiceCount(), 4);
    EXPECT_TRUE(fileExists(resolveDosPath(b.voteFile).path));
    EXPECT_EQ(readFile(resolveDosPath(s.cfg.bbsListFile).path).size(), kBbsListRecordSize);

    // The new-user questionnaire: its answer goes to the file, Y opens the
    // retro conference.
    auto port = std::make_unique<FakePort>();
    // The whole dialogue is typed ahead: one line of text for the first question, then y for the
    // second, each ended by a carriage return.
    port->type("a friend\ry\r");
    s.port = std::move(port);
    // The caller's name set here turns up in the heading line of the answers, which is checked
    // after the run.
    s.call.callerName = "NEW CALLER";
    s.call.callStart = clock.epochSeconds();
    s.call.allowedToday = 3600;
    runQuestionnaire(s, s.cfg.newUserQuestionnaire, s.cfg.newUserAnswers, "New User Questionnaire");
    const std::string answers = readFile(resolveDosPath(s.cfg.newUserAnswers).path);
    EXPECT_NE(answers.find("User Name: NEW CALLER, Date: "), std::string::npos) << answers;
    EXPECT_NE(answers.find("\r\nHeard of us: a friend\r\nJoined Retro Computing\r\n"), std::string::npos) << answers;
    EXPECT_EQ(s.user.conferenceAccess[2], 'X');

    port = std::make_unique<FakePort>();
    // A bare return leaves the first question empty, and n answers the second. The session is the
    // one from the first run, so conference 2 still has its X and the answer has to take it away.
    port->type("\rn\r");
    s.port = std::move(port);
    runQuestionnaire(s, s.cfg.newUserQuestionnaire, s.cfg.newUserAnswers, "New User Questionnaire");
    EXPECT_EQ(s.user.conferenceAccess[2], ' ') << "N leaves the retro conference out";
}

TEST_F(MadeSystem, EachNodesBatchFileHasItsPortAndTheProgram) {
    const std::string one = readFile(dir + "/NODE1/node.sh");
    const std::string two = readFile(dir + "/NODE2/node.sh");
    EXPECT_EQ(one.rfind("#!/bin/sh\n", 0), 0u);
    // Node 1 gets the base port and node 2 the next one. The closing brace belongs to the searched
    // text so that 4100 cannot match as the beginning of a longer number.
    EXPECT_NE(one.find("telnet:127.0.0.1:4100}"), std::string::npos);
    EXPECT_NE(two.find("telnet:127.0.0.1:4101}"), std::string::npos);
    // Inside single quotes the shell has no escape for an apostrophe, so it is written by closing
    // the quotes, adding an escaped apostrophe and opening them again.
    EXPECT_NE(one.find("program='/opt/it'\\''s here/varnelle'\n"), std::string::npos);
    // A placeholder left over would mean that the template was only partly filled in.
    for (const char* placeholder : {"@NODE@", "@PORT@", "@PROGRAM@"})
        EXPECT_EQ(one.find(placeholder), std::string::npos) << placeholder;
}

// However the batch file is started (an absolute path, a relative one, one
// through . or ..), the program runs in the node's directory with drive C
// the system's directory and BIN, then the program's directory, first on
// the path.
TEST_F(MadeSystem, TheBatchFileFindsItsDirectoriesHoweverItIsStarted) {
    namespace fs = std::filesystem;
    // The blank in the directory's name would split the path in two wherever the batch file used
    // it unquoted.
    const std::string bin = tmp.path() + "/the program";
    fs::create_directories(bin);
    const std::string program = bin + "/node-program";
    const std::string out = tmp.path() + "/seen";
    // This small program writes down what it sees, one item a line: its working directory, drive C
    // and the first two entries of the path. It leaves with status 4, and since the command as a
    // whole is expected to give 0, the batch file has to take that status as a normal end.
    std::ofstream(program) << "#!/bin/sh\n{ pwd; echo \"$VARN_DRIVE_C\"; echo \"$PATH\" | cut -d: -f1; "
                              "echo \"$PATH\" | cut -d: -f2; } >\"$SEEN\"\nexit 4\n";
    fs::permissions(program, fs::perms::owner_all);
    struct Case {
        // The directory the shell stands in when it starts the batch file, and the path by which
        // it names the file.
        std::string from, script;
    };
    const Case cases[] = {
        {"/", dir + "/NODE1/node.sh"},
        {dir, "NODE1/node.sh"},
        {dir + "/NODE1", "./node.sh"},
        {dir + "/NODE1", "node.sh"},
        {dir + "/NODE2", "../NODE1/node.sh"},
        {"/", dir + "/NODE2/../NODE1/node.sh"},
    };
    auto same = [](const std::string& a, const std::string& b) {
        std::error_code ec;
        // Compares the directories themselves and not their spelling, so a path through .. matches
        // the plain one. With the error code passed in, a path that does not exist gives false
        // instead of an exception.
        return fs::equivalent(a, b, ec);
    };
    for (const Case& c : cases) {
        // Without this, a run that never got as far as the program would be judged by the lines of
        // the case before it.
        fs::remove(out);
        // The variables are taken out of the environment so that settings of the shell running the
        // tests cannot leak in; drive C in particular must be worked out by the batch file. Input
        // comes from /dev/null, so nothing waits for a key.
        const std::string command = "cd '" + c.from + "' && env -u VARN_CALL_SPEED -u LISTEN_FDS -u VARN_DRIVE_C "
                                    "-u VARN_COM1 VARN_PROGRAM='" + program + "' SEEN='" + out + "' sh " + c.script +
                                    " </dev/null >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.script;
        std::ifstream in(out);
        std::string cwd, driveC, first, second;
        std::getline(in, cwd);
        std::getline(in, driveC);
        std::getline(in, first);
        std::getline(in, second);
        EXPECT_TRUE(same(cwd, dir + "/NODE1")) << c.script << ": " << cwd;
        EXPECT_TRUE(same(driveC, dir)) << c.script << ": " << driveC;
        EXPECT_TRUE(same(first, dir + "/BIN")) << c.script << ": " << first;
        // Compared as text, as the program's directory was handed over as an absolute path and
        // should reach the path unchanged, blank included.
        EXPECT_EQ(second, bin) << c.script;
    }
}

// varn-arc packs files named by Linux paths and by DOS paths on drive C alike.
TEST_F(MadeSystem, TheArchiveWrapperTakesLinuxAndDosPaths) {
    const std::string work = dir + "/WORK";
    std::filesystem::create_directories(work);
    std::ofstream(work + "/ONE.TXT") << "one";
    std::ofstream(work + "/TWO.TXT") << "two";
    // One command mixes the two forms: the archive and the second file are DOS paths, the first
    // file is a Linux path. The listing runs only if the packing succeeded, and unzip -Z1 prints
    // bare entry names, one a line, so a stored directory part would show in the comparison.
    const std::string command = "VARN_DRIVE_C='" + dir + "' sh '" + dir + "/BIN/varn-arc' add 'C:\\WORK\\BOTH.ZIP' '" +
                                work + "/ONE.TXT' 'C:\\WORK\\TWO.TXT' && unzip -Z1 '" + work + "/BOTH.ZIP' >'" +
                                work + "/LIST' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(readFile(work + "/LIST"), "ONE.TXT\nTWO.TXT\n");
}

TEST_F(MadeSystem, AnExistingSystemIsNeverOverwritten) {
    const std::string before = readFile(dir + "/DATA/USERS.DAT");
    SystemSetupOptions again = options(dir);
    // A different SysOp would change the user file, so identical bytes afterwards prove that the
    // refused attempt left it alone.
    again.sysopName = "Other Person";
    SystemSetupResult r = createSystem(again);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("already holds a system"), std::string::npos) << r.error;
    EXPECT_EQ(readFile(dir + "/DATA/USERS.DAT"), before);
}

TEST(SystemSetup, OptionsThatCannotMakeASystemAreRefused) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*change)(SystemSetupOptions&);
    } cases[] = {
        {"no directory", [](SystemSetupOptions& o) { o.directory.clear(); }},
        {"one-word SysOp", [](SystemSetupOptions& o) { o.sysopName = "Sysop"; }},
        {"three-word SysOp", [](SystemSetupOptions& o) { o.sysopName = "Sam Q Sysop"; }},
        {"SysOp name too long", [](SystemSetupOptions& o) { o.sysopName = "Bartholomew Throckmortonsen"; }},
        {"password with a blank", [](SystemSetupOptions& o) { o.password = "two words"; }},
        {"password too long", [](SystemSetupOptions& o) { o.password = std::string(21, 'p'); }},
        {"no nodes", [](SystemSetupOptions& o) { o.nodes = 0; }},
        {"100 nodes", [](SystemSetupOptions& o) { o.nodes = 100; }},
        {"ports past 65535", [](SystemSetupOptions& o) { o.telnetBasePort = 65535; }},
        {"control character in the name", [](SystemSetupOptions& o) { o.bbsName = "Bad\nName"; }},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        // Each case starts from good options, and the check before the change shows that they are
        // good; the refusal can then only come from the one field changed. With two nodes, a base
        // port of 65535 would need 65536 for the second.
        SystemSetupOptions o = options(tmp.path() + "/never");
        EXPECT_TRUE(checkSetupOptions(o).empty());
        c.change(o);
        EXPECT_FALSE(checkSetupOptions(o).empty()) << c.what;
        EXPECT_FALSE(createSystem(o).ok) << c.what;
    }
    // All cases share this directory name, so its absence shows that no refusal came after
    // something had been written.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/never"));
}

TEST(SystemSetup, AGeneratedPasswordIsStoredAndReturnedOnce) {
    TempDir tmp;
    SystemSetupOptions o = options(tmp.path() + "/bbs");
    // An empty password asks for a generated one, which the result then hands back in clear for
    // the SysOp to note.
    o.password.clear();
    o.nodes = 1;
    SystemSetupResult r = createSystem(o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.passwordGenerated);
    ASSERT_EQ(r.password.size(), 10u);
    // The alphabet leaves out I, O, 0 and 1, which are easily mistaken for one another when a
    // password is copied by hand.
    EXPECT_EQ(r.password.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);
    // Only the user record holds it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(r.directory)) {
        if (!e.is_regular_file()) continue;
        const std::string bytes = readFile(e.path().string());
        const bool holds = bytes.find(r.password) != std::string::npos;
        // The comparison works in both directions: USERS.DAT must contain the password, and any
        // other file must not.
        EXPECT_EQ(holds, e.path().filename() == "USERS.DAT") << e.path();
    }
    // Ten places with 32 possible characters allow 2 to the 50th passwords, so two equal ones in a
    // row would point to a generator that repeats itself.
    EXPECT_NE(generatePassword(), generatePassword());
}

TEST(SystemSetup, ScreenMarkupGivesColourOrPlainText) {
    // Markup in braces becomes an ANSI sequence with colour on and vanishes with it off, while the
    // blank between the words stays in both.
    EXPECT_EQ(screenLine("{Y}A{0} {c}b", true), "\x1b[1;33mA\x1b[0m \x1b[0;36mb");
    EXPECT_EQ(screenLine("{Y}A{0} {c}b", false), "A b");
    // A star and a number repeat a drawing character, so {=*3} gives three. Colour screens get the
    // CP437 box characters and plain ones their ASCII likeness.
    EXPECT_EQ(screenLine("{tl}{=*3}{tr}{|}", true), "\xC9\xCD\xCD\xCD\xBB\xBA");
    EXPECT_EQ(screenLine("{tl}{=*3}{tr}{|}", false), "+===+|");
    // Unknown names, macros and a brace that is never closed pass through as they are, so a
    // screen's text cannot disappear by accident.
    EXPECT_EQ(screenLine("{unknown} $USERNAME$ {", false), "{unknown} $USERNAME$ {");
    // Blanks are dropped, letters made capitals and the result cut to eight characters. A name
    // with nothing usable in it falls back to a fixed one.
    EXPECT_EQ(packetNameFor("The Test Line"), "THETESTL");
    EXPECT_EQ(packetNameFor("!!!"), "VARNELLE");
}

TEST(SystemSetup, EveryScreenLineFitsTheScreen) {
    SystemSetupOptions o;
    for (const SetupTextFile& f : setupDisplayFiles(o)) {
        // Colour variants, whose names end in G, are passed over because their escape sequences
        // add bytes that take no room on the screen.
        if (f.path.back() == 'G' || f.path.find("PAGETUNE") != std::string::npos) continue;
        std::size_t start = 0;
        while (start < f.bytes.size()) {
            std::size_t end = f.bytes.find("\r\n", start);
            // The last line needs its CR LF as well: any rest without one fails here.
            ASSERT_NE(end, std::string::npos) << f.path;
            const std::string line = f.bytes.substr(start, end - start);
            // A line with a macro is not measured, since its length on the screen depends on the
            // text put in for the macro.
            if (line.find('$') == std::string::npos) {
                EXPECT_LE(line.size(), 79u) << f.path << ": " << line;
            }
            start = end + 2;
        }
    }
}

TEST(CompressionMethodCodec, FieldsSitAtTheirOffsets) {
    CompressionMethodRecord r{"ZIP", "unzip -l $FILE$ >$OUT$", "zip -j $FILE$ $LIST$", "unzip $FILE$ $LIST$ -d $DIR$",
                              "unzip -t $FILE$ >$OUT$", "bad CRC"};
    CompressionMethodRecordBytes b = encodeCompressionMethodRecord(r);
    // Reads a field up to its NUL. The extension has 4 bytes and each of the four commands 51,
    // which puts them at 4, 55, 106 and 157, and the error text at 4 + 4 * 51 = 208.
    auto at = [&](std::size_t off) { return std::string(reinterpret_cast<const char*>(b.data() + off)); };
    EXPECT_EQ(at(0), "ZIP");
    EXPECT_EQ(at(4), r.listCommand);
    EXPECT_EQ(at(55), r.compressCommand);
    EXPECT_EQ(at(106), r.extractCommand);
    EXPECT_EQ(at(157), r.testCommand);
    EXPECT_EQ(at(208), "bad CRC");
    EXPECT_EQ(decodeCompressionMethodRecord(b), r);

    // Overlong texts are cut to their field, which keeps its NUL.
    r.extension = "ZIPX";
    r.errorText = std::string(30, 'e');
    r.listCommand = std::string(60, 'l');
    const CompressionMethodRecord cut = decodeCompressionMethodRecord(encodeCompressionMethodRecord(r));
    // The cuts follow from the field sizes less one byte for the NUL: 4 leaves 3 characters of
    // ZIPX, and 51 leaves 50 of the 60.
    EXPECT_EQ(cut.extension, "ZIP");
    EXPECT_EQ(cut.errorText, std::string(15, 'e'));
    EXPECT_EQ(cut.listCommand, std::string(50, 'l'));
}

TEST(CompressionMethodFile, WholeRecordsInFileOrder) {
    TempDir tmp;
    const std::string path = tmp.file("COMPRESS.DAT");
    EXPECT_TRUE(readCompressionMethodFile(path).empty());  // missing: no methods
    std::vector<CompressionMethodRecord> methods = {
        {"ZIP", "l1", "c1", "x1", "t1", "e1"}, {"ARC", "l2", "c2", "x2", "t2", "e2"}, {"LZH", "l3", "c3", "x3", "t3", "e3"}};
    ASSERT_TRUE(writeCompressionMethodFile(path, methods));
    EXPECT_EQ(std::filesystem::file_size(path), 3 * kCompressionMethodRecordSize);
    EXPECT_EQ(readCompressionMethodFile(path), methods);

    // A record cut short at the end is no record; a shorter rewrite replaces the file.
    std::filesystem::resize_file(path, 2 * kCompressionMethodRecordSize + 100);
    // The file now holds two whole records and 100 bytes of the third, and only the two are
    // returned.
    EXPECT_EQ(readCompressionMethodFile(path), std::vector<CompressionMethodRecord>(methods.begin(), methods.begin() + 2));
    ASSERT_TRUE(writeCompressionMethodFile(path, std::span(methods).first(1)));
    EXPECT_EQ(readCompressionMethodFile(path), std::vector<CompressionMethodRecord>(methods.begin(), methods.begin() + 1));
}

TEST(SystemSetup, FileDirectoriesHoldRealFilesWithDescriptions) {
    TempDir tmp;
    const SystemSetupResult made = createSystem(options(tmp.path()));
    ASSERT_TRUE(made.ok) << made.error;
    // Set only now, as the directory comes from the result; the file base, the index and the other
    // paths in the configuration resolve through it.
    DriveC drive(made.directory);
    Config cfg;
    ASSERT_EQ(parseConfiguration(readFile(made.directory + "/NODE1/VARN.DAT"), cfg), ConfigReadResult::Ok);
    auto data = SharedFile::open(resolveDosPath(cfg.fileBaseName + ".DAT").path, Access::Read, Sharing::DenyNone, false);
    ASSERT_TRUE(data);
    const std::int32_t count = fileRecordCount(*data);
    // Guards the loop below, which would pass without a single check on an empty file.
    ASSERT_GE(count, 6);
    std::set<std::string> directories;
    for (std::int32_t n = 0; n < count; ++n) {
        FileRecord r;
        ASSERT_TRUE(readFileRecord(*data, n, r));
        SCOPED_TRACE(r.fileName);
        directories.insert(r.directoryId);
        EXPECT_GT(storedFileSize(r), 0);  // the file is there, its size from the disk
        EXPECT_FALSE(descriptionLine(r, 1).empty());
        EXPECT_EQ(r.uploadedBy, "SAM SYSOP");
        // Found through its index file.
        const auto index = indexFilePath(cfg.fileBaseName, r.fileName[0]);
        ASSERT_TRUE(index);
        const auto hit = scanIndexFile(*index, r.fileName, 0, IndexMatch::Exact, false);
        ASSERT_TRUE(hit);
        // The index entry has to lead back to the very record the name was taken from, which ties
        // the two files together in both directions.
        EXPECT_EQ(hit->entry.recordNumber, n);
    }
    // Every conference's directories have files, each its directory list.
    EXPECT_EQ(directories, (std::set<std::string>{"GEN", "LNX", "RETR"}));
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(std::filesystem::exists(made.directory + "/DISPLAY/DIRS" + std::to_string(n)));
}
