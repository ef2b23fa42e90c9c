/*
 * Runs a node's startup checks, call setup and end paths on a virtual clock with a fake port and a
 * recording console. The fixture builds a Session whose configuration points into a scratch
 * directory, and a test calls one startup or exit function on it. Those functions end the program
 * by throwing ProgramExit, which exitCodeOf turns into an exit code. What happened is then read
 * back from the bytes sent to the port, the stored screens, VARN.ERR and NODES.DAT. Where a test
 * ends the program repeatedly, it mostly puts a new ExitState into s.ending first, so that the
 * next end does not start from the last one's state.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "common/call_services.h"
#include "core/startup.h"
#include "nodes/node_record.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "platform/signals.h"
#include "support/config_fixture.h"
#include "call/exit_program.h"
#include "support/user_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF pairs and zero bytes as they are on disk. A file that cannot be opened
// gives an empty string, so a missing log shows up as a failed search and not as an exception.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns the screen into text with one "\n" after each row and the trailing blanks cut off, so a
// search string may span rows as long as it leaves the padding out.
std::string screenText(const LocalScreen& screen) {
    std::string text;
    for (int row = 0; row < LocalScreen::kRows; ++row) {
        std::string line;
        for (int col = 0; col < LocalScreen::kColumns; ++col) line += static_cast<char>(screen.at(row, col).ch);
        // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row
        // is erased and just the newline remains.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

// A console for the tests: a terminal of any size, the screens it was asked
// to show, and a hook into the calls the end paths make.
class TestConsole final : public Console {
public:
    bool attached() const override { return isAttached; }
    int columns() const override { return cols; }
    int rows() const override { return rowCount; }
    void render(const LocalScreen& screen) override {
        // The screen is stored before the hook runs, so a hook that throws still leaves its render
        // on record.
        renders.push_back(screenText(screen));
        if (onRender) onRender();
    }
    // The key stays down until a test clears keyDown; reading it does not release it. keysRead
    // therefore tells whether the code took the key or merely saw it waiting.
    bool keyWaiting() override { return keyDown; }
    PcKey readKey() override {
        ++keysRead;
        return {};
    }
    int inputFd() const override { return -1; }
    void sound(int) override {}
    void noSound() override {}
    void suspend() override {
        ++suspends;
        // The call is counted before the hook, which may leave by an exception.
        if (onSuspend) onSuspend();
    }
    void resume() override {}

    bool isAttached = false;
    int cols = 80;
    int rowCount = 25;
    bool keyDown = false;
    int keysRead = 0;
    int suspends = 0;
    std::vector<std::string> renders;
    std::function<void()> onRender;
    std::function<void()> onSuspend;

    // Searches the whole history of renders, so text that a later screen overwrote still counts as
    // shown. A false result means the text was on none of the rendered screens.
    bool showed(const std::string& text) const {
        for (const std::string& r : renders)
            if (r.find(text) != std::string::npos) return true;
        return false;
    }
};

// One node with a complete configuration in a scratch directory, which is
// also the working directory (SCRATCH.FIL and VARN.ERR land there).
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // testConfig gets the same directory, and the shared files are created below DATA and
        // LOGS, so both must exist before a test opens them.
        for (const char* sub : {"DATA", "LOGS"}) fs::create_directory(dir + "/" + sub);
        s.cfg = testConfig(dir);
        auto fake = std::make_unique<FakePort>();
        // The session owns the port; the raw pointer is kept so that tests can read what was sent
        // and switch the carrier.
        port = fake.get();
        s.port = std::move(fake);
    }
    void TearDown() override {
        // Signal handlers belong to the whole process. A test that stops between installing them
        // and ending the program would otherwise leave them in place for the next test.
        if (s.call.ctrlBreakHooked) restoreSignalHandlers();
        s.callersLog.reset();
        s.userFile.reset();
        s.nodeChatFile.reset();
        s.fileBase.reset();
        s.nodeFile.reset();
    }

    // Runs f, which must end the program; returns the exit code.
    int exitCodeOf(const std::function<void()>& f) {
        // ProgramExit is the one exception caught here; any other passes through and fails the
        // test by itself.
        try {
            f();
        } catch (const ProgramExit& e) {
            return e.code;
        }
        // ADD_FAILURE does not leave the function, so -1 is returned as well, which matches none
        // of the exit codes expected in these tests.
        ADD_FAILURE() << "the program did not end";
        return -1;
    }
    std::string errorLog() { return fileText(dir + "/VARN.ERR"); }
    // Makes the session look like a modem call at the given speed. callActive is left alone, so a
    // test that needs an active call sets it separately.
    void remoteCall(std::int32_t speed) {
        s.cfg.noModem = false;
        s.call.localLogon = false;
        s.call.connectSpeed = speed;
    }

    // The order of these members matters: dir reads the path from scratch, and the session is
    // built from clock and console. Destruction runs the other way, so the session is gone before
    // the console, the clock and the directory.
    userfix::WorkingDir scratch;
    std::string dir = scratch.path();
    VirtualClock clock;
    TestConsole console;
    Session s{clock, console};
    // Borrowed from s.port and valid just as long as the session keeps that port.
    FakePort* port = nullptr;
};

}  // namespace

// A number is read from its leading digits, so "2400bps" gives 2400. Zero, a negative number, and
// 99999999999, which is above the 32-bit limit of 2147483647, all fall back to waiting for a call
// with speed 0.
TEST(StartMode, OnlyTheFirstCharacterOfALetterOrANumberAboveZeroCounts) {
    struct Case {
        const char* arg;
        StartMode mode;
        std::int32_t speed;
    } cases[] = {
        {nullptr, StartMode::WaitForCall, 0}, {"", StartMode::WaitForCall, 0},
        {"l", StartMode::Local, 0},           {"Local", StartMode::Local, 0},
        {"L", StartMode::Local, 0},           {"s", StartMode::Snoop, 0},
        {"Snoop", StartMode::Snoop, 0},       {"38400", StartMode::GivenSpeed, 38400},
        {"2400bps", StartMode::GivenSpeed, 2400}, {"0", StartMode::WaitForCall, 0},
        {"-2400", StartMode::WaitForCall, 0}, {"abc", StartMode::WaitForCall, 0},
        {"99999999999", StartMode::WaitForCall, 0},
    };
    for (const Case& c : cases) {
        ModeChoice m = chooseStartMode(c.arg);
        EXPECT_EQ(m.mode, c.mode) << (c.arg ? c.arg : "(none)");
        EXPECT_EQ(m.speed, c.speed) << (c.arg ? c.arg : "(none)");
    }
}

// The argument must match in full and in lower case. Anything else, including "-h" and "--helpme",
// gives no value and is left to chooseStartMode.
TEST(StartMode, OnlyHelpAndVersionSpelledOutAskForInformation) {
    for (const char* arg : {"--help", "--version"}) EXPECT_TRUE(informationRequest(arg).has_value()) << arg;
    // The cast gives the null pointer the same type as the string literals; without it the element
    // type of the braced list cannot be deduced.
    for (const char* arg : {static_cast<const char*>(nullptr), "", "-h", "--HELP", "--helpme", "-", "L", "38400"})
        EXPECT_FALSE(informationRequest(arg).has_value()) << (arg ? arg : "(none)");
    const std::string help = *informationRequest("--help");
    for (const char* part : {"usage: varnelle", "VARN_DRIVE_", "VARN_COM", "VARN_CONSOLE", "Exit codes", "RUNDOOR.BAT"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    EXPECT_EQ(*informationRequest("--version"), "varnelle (Varnelle v2.09)\n");
}

TEST_F(StartupTest, ShareTestTakesALockOnScratchFileOrRefusesOnStandardError) {
    checkDosEnvironment(s);
    EXPECT_EQ(fs::file_size(dir + "/SCRATCH.FIL"), 10u);

    fs::remove(dir + "/SCRATCH.FIL");
    // A directory under the scratch file's name cannot be opened for writing, which forces the
    // refusal.
    fs::create_directory(dir + "/SCRATCH.FIL");
    testing::internal::CaptureStderr();
    int code = exitCodeOf([&] { checkDosEnvironment(s); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DOS's SHARE.EXE Utility Must Be Loaded!\n");
    EXPECT_EQ(code, 3);
    // This refusal goes to standard error alone, unlike fatalError, which writes VARN.ERR.
    EXPECT_FALSE(fs::exists(dir + "/VARN.ERR"));
}

// The size is a minimum: 132x50 passes, while one column or one row too few is refused. Without a
// terminal the size is not looked at, so 0x0 passes.
TEST_F(StartupTest, VideoCheckWantsEightyByTwentyFiveOrNoTerminal) {
    struct Case {
        bool attached;
        int cols, rows;
        bool ok;
    } cases[] = {{false, 0, 0, true}, {true, 80, 25, true}, {true, 132, 50, true},
                 {true, 79, 25, false}, {true, 80, 24, false}};
    for (const Case& c : cases) {
        console.isAttached = c.attached;
        console.cols = c.cols;
        console.rowCount = c.rows;
        s.ending = ExitState{};
        testing::internal::CaptureStderr();
        bool ended = false;
        // exitCodeOf would report a failure for the accepted sizes, where checkVideoMode returns
        // normally, so the exit is caught here and compared with ok afterwards.
        try {
            checkVideoMode(s);
        } catch (const ProgramExit& e) {
            ended = true;
            EXPECT_EQ(e.code, 3);
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ended, !c.ok) << c.cols << "x" << c.rows;
        EXPECT_EQ(err, c.ok ? "" : "Video Mode Not Supported!  Use 80x25 Color or B&W\n");
    }
}

TEST_F(StartupTest, SharedFilesAreOpenedAndCreatedWithTheirSharingModes) {
    // The log holds 3 * 79 + 10 = 247 bytes. The line number becomes 3 because 247 / 79 leaves an
    // unfinished line of 10 bytes that is not counted.
    std::ofstream(dir + "/LOGS/CALLERS1", std::ios::binary) << std::string(3 * 79 + 10, 'x');
    s.cfg.sysopName = "JOHN Q SYSOP";
    openSharedFiles(s);
    EXPECT_EQ(s.call.sysopNameMixed, "John Q Sysop");
    EXPECT_EQ(s.callersLogLineNumber, 3);
    for (const char* f : {"DATA/USERS.DAT", "DATA/NODECHAT.DAT", "DATA/FILES.DAT"})
        EXPECT_TRUE(fs::exists(dir + "/" + f)) << f;
    // A new node file is filled at once: 99 records of 73 bytes, 7227 in all, so a node's record
    // already has its place in the file.
    EXPECT_EQ(fs::file_size(dir + "/DATA/NODES.DAT"), 99u * 73u);
    EXPECT_EQ(s.node.own.nodeStatus, nodeWaitingForCalls);
    // The user file holds the passwords: only its owner reads the new one.
    EXPECT_EQ(fs::status(dir + "/DATA/USERS.DAT").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Other nodes may read this node's callers log but not write it; the
    // other files are shared for writing.
    OpenError err = OpenError::None;
    // The session still holds its own handle, so this second open in the same process meets the
    // sharing mode just as another node would.
    EXPECT_FALSE(SharedFile::open(dir + "/LOGS/CALLERS1", Access::ReadWrite, Sharing::DenyNone, false, &err));
    EXPECT_EQ(err, OpenError::SharingViolation);
    EXPECT_TRUE(SharedFile::open(dir + "/LOGS/CALLERS1", Access::Read, Sharing::DenyNone, false));
    EXPECT_TRUE(SharedFile::open(dir + "/DATA/USERS.DAT", Access::ReadWrite, Sharing::DenyNone, false));
    EXPECT_TRUE(SharedFile::open(dir + "/DATA/FILES.DAT", Access::ReadWrite, Sharing::DenyNone, false));
}

TEST_F(StartupTest, SharedFileThatCannotBeOpenedIsFatalWithItsMessage) {
    struct Case {
        // A pointer to member lets a row name the setting it breaks, so one loop serves all five
        // files.
        std::string Config::*setting;
        const char* message;
        const char* file;  // named on the line after it in VARN.ERR
    } cases[] = {{&Config::callersLogName, "Cannot Open Caller File", "/MISSING/DIR/NAME:"},
                 {&Config::userFileBase, "Cannot Open User File", "/MISSING/DIR/NAME.DAT:"},
                 {&Config::nodeChatFile, "Cannot Open Node Chat File", "/MISSING/DIR/NAME:"},
                 {&Config::fileBaseName, "Cannot Open FileBase File", "/MISSING/DIR/NAME.DAT:"},
                 {&Config::nodeInfoFile, "Cannot Open Node Information File", "/MISSING/DIR/NAME:"}};
    for (const Case& c : cases) {
        // The configuration is rebuilt for each row so that one path is bad at a time; otherwise
        // an earlier row's bad path could fail first with a different message.
        s.cfg = testConfig(dir);
        s.cfg.*c.setting = dir + "/MISSING/DIR/NAME";
        s.ending = ExitState{};
        fs::remove(dir + "/VARN.ERR");
        EXPECT_EQ(exitCodeOf([&] { openSharedFiles(s); }), 3) << c.message;
        // For the user file the log must contain "): Cannot Open User File", then on its own line
        // two blanks, the full path ending in NAME.DAT and the system's reason. The user file and
        // the file base are configured without an extension, which is why ".DAT" appears in their
        // rows.
        EXPECT_NE(errorLog().find(std::string("): ") + c.message + "\r\n" +
                                  (c.file ? "  " + dir + c.file + " No such file or directory\r\n" : "")),
                  std::string::npos)
            << errorLog();
    }
    // A drive letter without a mapping is named in the message.
    ::unsetenv("VARN_DRIVE_Q");
    s.cfg = testConfig(dir);
    s.cfg.userFileBase = "Q:\\BBS\\USERS";
    s.ending = ExitState{};
    fs::remove(dir + "/VARN.ERR");
    EXPECT_EQ(exitCodeOf([&] { openSharedFiles(s); }), 3);
    EXPECT_NE(errorLog().find("): Cannot Open User File (Drive Q: has no mapping: set VARN_DRIVE_Q)"),
              std::string::npos)
        << errorLog();
}

TEST_F(StartupTest, MinimumSpeedRefusesALocalLogonBelowItWithoutTouchingThePort) {
    s.call.localLogon = true;
    s.cfg.lockedBaudRate = 2400;
    s.cfg.minimumBaudRate = 9600;
    // A local logon is judged by the locked speed: 2400 is below 9600, so it is refused. The end
    // is a normal one with code 0, and the notice goes to the screen alone.
    s.call.connectSpeed = s.cfg.lockedBaudRate;
    startCallState(s);
    EXPECT_EQ(exitCodeOf([&] { checkMinimumSpeed(s); }), 0);
    EXPECT_TRUE(console.showed("Sorry, at least 9600 bps is required!"));
    EXPECT_EQ(port->sent(), "");
}

TEST_F(StartupTest, MinimumSpeedLetsTheSpeedItselfThroughAndRefusesARemoteCallerBelow) {
    remoteCall(2400);
    startCallState(s);
    // The limit itself is allowed: 2400 against 2400 returns normally and sends nothing, while the
    // 1200 call further down is refused.
    s.cfg.minimumBaudRate = 2400;
    checkMinimumSpeed(s);
    EXPECT_EQ(port->sent(), "");

    remoteCall(1200);
    EXPECT_EQ(exitCodeOf([&] { checkMinimumSpeed(s); }), 0);
    EXPECT_NE(port->sent().find("\r\nSorry, at least 2400 bps is required!\r\n\r\n"), std::string::npos)
        << port->sent();
}

TEST_F(StartupTest, BannerClearsTheCallersScreenRingsAndNamesTheBoard) {
    remoteCall(38400);
    startCallState(s);
    showConnectionBanner(s);
    // The form feed clears the caller's screen, backspace, blank, backspace wipes one character
    // cell, and \a is the bell. The comparison is exact, so a changed blank or line end fails it.
    EXPECT_EQ(port->sent(),
              "\f\b \b\a\r\n"
              "  Connection: 38400 bps, Date: 12/23/26, Time: 12:00.\r\n"
              "Connected To: Test Board (Node 1).\r\n"
              "    Software: Varnelle v2.09.\r\n\r\n");
    std::string screen = screenText(s.screen);
    EXPECT_NE(screen.find("Connected To: Test Board (Node 1)."), std::string::npos) << screen;
}

// The word "Local" takes the place of the speed, and the banner is drawn on the local screen
// without a byte going to the port.
TEST_F(StartupTest, LocalBannerSaysLocalAndSendsNothing) {
    s.call.localLogon = true;
    startCallState(s);
    showConnectionBanner(s);
    EXPECT_EQ(port->sent(), "");
    EXPECT_NE(screenText(s.screen).find("  Connection: Local, Date: 12/23/26, Time: 12:00."), std::string::npos);
}

TEST_F(StartupTest, CallStateStartsFresh) {
    clock.advanceMs(3723000);  // 13:02:03
    // Stale values are planted first, so the checks below prove that startCallState resets them
    // and does not merely find them unset.
    s.call.callActive = true;
    s.call.userRecordNumber = 7;
    s.display.pageLength = 40;
    startCallState(s);
    EXPECT_FALSE(s.call.callActive);
    EXPECT_EQ(s.call.userRecordNumber, -1);
    EXPECT_EQ(s.call.allowedToday, 200);
    // The clock starts at 12:00 and has moved 1 hour, 2 minutes and 3 seconds; the logon time
    // drops the seconds.
    EXPECT_EQ(s.call.logonTime, "13:02");
    EXPECT_EQ(s.call.logonDate, "12/23/26");
    EXPECT_EQ(s.call.callStart, clock.epochSeconds());
    EXPECT_EQ(s.display.pageLength, 24);
    EXPECT_EQ(s.call.conferenceIntroShown[1], ' ');
    EXPECT_EQ(s.call.conferenceIntroShown[199], ' ');
}

// Without a configured port the call ends fatally before the port is touched. With one, the port
// is set up first and purged last, and it runs at the locked speed if there is one, otherwise at
// the speed of the call.
TEST_F(StartupTest, GivenSpeedNeedsAPortAndProgramsIt) {
    EXPECT_EQ(exitCodeOf([&] {
                  s.call.connectSpeed = 19200;
                  connectGivenSpeed(s);
              }),
              3);
    EXPECT_NE(errorLog().find("): No COM Port has been Specified\r\n"), std::string::npos);
    EXPECT_TRUE(port->calls.empty());

    for (bool locked : {false, true}) {
        port->calls.clear();
        remoteCall(19200);
        // The flag starts as false to show that the port is put into 8N1 framing regardless.
        s.call.eightN1 = false;
        s.cfg.lockBaudRate = locked;
        s.cfg.lockedBaudRate = 38400;
        connectGivenSpeed(s);
        EXPECT_EQ(port->speed, locked ? 38400 : 19200);
        EXPECT_TRUE(port->framing8N1);
        EXPECT_EQ(port->calls.front(), "init");
        EXPECT_EQ(port->calls.back(), "purge");
    }

    // A COM port without a driver on this machine is the driver failure.
    fs::remove(dir + "/VARN.ERR");
    // This destroys the fake port, so the port pointer must not be used from here to the end of
    // the test.
    s.port.reset();
    // The setting counts from zero: 41 is reported as COM42 and looked up as VARN_COM42, which is
    // unset below so that the machine's own environment cannot supply a driver.
    s.cfg.comPort = 41;
    unsetenv("VARN_COM42");
    EXPECT_EQ(exitCodeOf([&] { connectGivenSpeed(s); }), 3);
    EXPECT_NE(errorLog().find("): Cannot Initialize FOSSIL Driver (COM42 has no driver"), std::string::npos)
        << errorLog();
}

TEST_F(StartupTest, WaitForCarrierEndsTheCallAfterTenSecondsWithout) {
    remoteCall(2400);
    port->carrierOn = true;
    waitForCarrier(s);
    // With carrier present the function returns without waiting at all. Without it the ten seconds
    // pass on the virtual clock, so the test itself does not wait.
    EXPECT_EQ(clock.monotonicMs(), 0);

    port->carrierOn = false;
    EXPECT_EQ(exitCodeOf([&] { waitForCarrier(s); }), 0);
    EXPECT_GE(clock.monotonicMs(), 10000);
}

TEST_F(StartupTest, FatalErrorTellsTheRemoteCallerLogsCountsDownAndEndsWithThree) {
    remoteCall(2400);
    s.call.callActive = true;
    EXPECT_EQ(exitCodeOf([&] { fatalError(s, "Disk on Fire"); }), 3);
    // The last digit of the seconds is left open because virtual time may pass before the line is
    // written.
    EXPECT_TRUE(std::regex_match(errorLog(), std::regex(R"(Fatal Error \(12/23/26, 12:00:0\d\): Disk on Fire\r\n)")))
        << errorLog();
    EXPECT_NE(port->sent().find("\n\nFatal System Error: Please Call Back Later!\n\n"), std::string::npos);
    // Lowering DTR is what makes the modem hang up, so the caller is disconnected after the
    // message.
    EXPECT_NE(std::find(port->calls.begin(), port->calls.end(), "dtr low"), port->calls.end());
    EXPECT_TRUE(console.showed("*** Fatal Error:\n-> Disk on Fire\n"));
    EXPECT_TRUE(console.showed("Hit (Any Key) to Continue - Auto Resume in 10 Seconds."));
    // The countdown shows 10 down to 1 and ends without showing 0. It accounts for at least 10000
    // ms, and the upper bound leaves under 5 seconds for the other waits.
    EXPECT_TRUE(console.showed("Hit (Any Key) to Continue - Auto Resume in 1 Seconds."));
    EXPECT_FALSE(console.showed("Auto Resume in 0 Seconds"));
    EXPECT_GE(clock.monotonicMs(), 10000);
    EXPECT_LT(clock.monotonicMs(), 15000);

    // A second error appends its line.
    s.ending = ExitState{};
    // The CR and the LF in the message each become a blank, so one error stays on one line and its
    // text cannot begin an entry of its own.
    EXPECT_EQ(exitCodeOf([&] { fatalError(s, "Again\r\nFatal Error (forged)"); }), 3);
    EXPECT_NE(errorLog().find("): Again  Fatal Error (forged)\r\n"), std::string::npos) << errorLog();
}

TEST_F(StartupTest, FatalErrorLeavesThePortAloneUnlessARemoteCallIsActive) {
    struct Case {
        // One row for each reason to leave the port alone: a local logon, no active call, and a
        // node without a modem.
        bool local, active, noModem;
    } cases[] = {{true, true, false}, {false, false, false}, {false, true, true}};
    for (const Case& c : cases) {
        port->calls.clear();
        port->clearSent();
        s.ending = ExitState{};
        s.call.localLogon = c.local;
        s.call.callActive = c.active;
        s.cfg.noModem = c.noModem;
        console.keyDown = true;  // no countdown
        EXPECT_EQ(exitCodeOf([&] { fatalError(s, "Oops"); }), 3);
        EXPECT_EQ(port->sent(), "");
        // With a modem present but no active call, control calls to the port are allowed, so that
        // row is checked for sent bytes alone.
        if (c.local || c.noModem) {
            EXPECT_TRUE(port->calls.empty());
        }
    }
    // The key ended the countdown at once and was left for the next run.
    EXPECT_LT(clock.monotonicMs(), 1000);
    EXPECT_EQ(console.keysRead, 0);
}

// The record is filled with values that a normal end must clear, then the program is ended twice:
// with code 2, which must leave the record as it is for the door, and with code 0, which must
// clear it.
TEST_F(StartupTest, ProgramEndClearsTheOwnNodeRecordUnlessADoorIsToRun) {
    openSharedFiles(s);
    s.node.own.nodeStatus = nodeInDoor;
    s.node.own.userName = "JOE CALLER";
    s.node.own.doorName = "LORD";
    s.node.own.pagedToChat = 1;
    s.node.own.nodeCommand = nodeCommandLogOff;
    s.node.own.sysopPaged = 1;
    s.node.own.lastEventDate = "12/22/26";
    s.node.pageBell = false;
    s.local.localSound = true;
    // The record has to be on disk before the exit, because the check for code 2 compares file
    // bytes and not the copy in memory.
    ASSERT_TRUE(writeOwnNodeRecord(s, true));
    NodeRecordBytes before = encodeNodeRecord(s.node.own);
    installSignalHandlers();
    s.call.ctrlBreakHooked = true;
    s.call.localLogon = true;

    EXPECT_EQ(exitCodeOf([&] { exitProgram(s, 2); }), 2);
    std::string nodes = fileText(dir + "/DATA/NODES.DAT");
    // The first 73 bytes of the file are this node's record, and they must be the same as before
    // the exit.
    EXPECT_EQ(nodes.substr(0, 73), std::string(before.begin(), before.end()));
    EXPECT_FALSE(s.call.ctrlBreakHooked);
    EXPECT_FALSE(s.callersLog);
    EXPECT_FALSE(s.nodeFile);
    EXPECT_TRUE(port->calls.empty());  // a local logon leaves the port alone

    s.ending = ExitState{};
    // The first end closed the files, so they are opened again. Opening sets the node's status to
    // waiting for calls, hence the saved record is decoded back into memory afterwards.
    openSharedFiles(s);
    s.node.own = decodeNodeRecord(before);
    // The two switches get opposite values, so mixing up pageBellSaved and localSoundSaved would
    // show in the checks below.
    s.node.pageBell = false;
    s.local.localSound = true;
    remoteCall(2400);
    EXPECT_EQ(exitCodeOf([&] { exitProgram(s, 0); }), 0);
    nodes = fileText(dir + "/DATA/NODES.DAT");
    NodeRecordBytes after;
    std::copy(nodes.begin(), nodes.begin() + 73, after.begin());
    NodeRecord r = decodeNodeRecord(after);
    EXPECT_EQ(r.nodeStatus, nodeInactive);
    EXPECT_EQ(r.userName, "");
    EXPECT_EQ(r.doorName, "");
    EXPECT_EQ(r.pagedToChat, 0);
    EXPECT_EQ(r.nodeCommand, nodeCommandNone);
    EXPECT_EQ(r.sysopPaged, 0);
    EXPECT_EQ(r.pageBellSaved, 0);
    EXPECT_EQ(r.localSoundSaved, 1);
    // The date of the last event outlives the call; clearing the whole record would lose it.
    EXPECT_EQ(r.lastEventDate, "12/22/26");
    EXPECT_EQ(port->calls.back(), "release");
    EXPECT_TRUE(s.screen.cursorVisible);
}

// Faults inside the end paths do not start them again, and the program still
// ends as a fatal error with its record cleared.
TEST_F(StartupTest, FatalErrorInsideTheEndPathsStillEndsWithThree) {
    openSharedFiles(s);
    s.node.own.nodeStatus = nodeUnavailableForChat;
    ASSERT_TRUE(writeOwnNodeRecord(s, true));
    int renders = 0;
    console.onRender = [&] {
        // The inner error is raised on the first render alone. Raising it on each render would
        // start another error from within the error display again and again.
        if (++renders == 1) fatalError(s, "Inner");
    };
    EXPECT_EQ(exitCodeOf([&] { fatalError(s, "Outer"); }), 3);
    std::string log = errorLog();
    EXPECT_NE(log.find("): Outer\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("): Inner\r\n"), std::string::npos) << log;
    EXPECT_EQ(fileText(dir + "/DATA/NODES.DAT")[0], '\0');
    // Two errors were reported, yet the console was suspended once, so the end path ran a single
    // time.
    EXPECT_EQ(console.suspends, 1);

    // A fatal error while a normal end runs turns it into a fatal end.
    console.onRender = nullptr;
    s.ending = ExitState{};
    // The waiting key skips the countdown of the fatal error raised during the exit.
    console.keyDown = true;
    console.onSuspend = [&] {
        console.onSuspend = nullptr;
        fatalError(s, "While Ending");
    };
    // The exit was asked for with code 0, but the fatal error raised on the way replaces it with
    // 3.
    EXPECT_EQ(exitCodeOf([&] { exitProgram(s, 0); }), 3);
    EXPECT_NE(errorLog().find("): While Ending\r\n"), std::string::npos);
}
