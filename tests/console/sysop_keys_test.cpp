// The SysOp's keys during a call: time, toggles, lock-out and log-off keys,
// the drop request, the chat key, the DOS shell and the online user update;
// and which of them work while the waiting screen is up.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "console/node_requests.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "support/node_file_fixture.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"
#include "call/call_guards.h"
#include "console/dos_shell.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "console/status_lines.h"
#include "console/sysop_keys.h"

using namespace varn;

namespace {

// A key like this one stays in lastExtendedKey for whoever polls, while a key the console acts on
// leaves 0 there.
constexpr std::uint8_t kNoSuchKey = 0x48;  // cursor up: no console action

struct Saved {
    int securityLevel;
    int minutesUsed;
};

// The remote caller on node 2 of 4, each save of the caller's record kept.
struct SysopKeysTest : ::testing::Test, sysfix::SysopCall {
    std::vector<Saved> saves;

    // The hook records the level and the minutes at the moment of each save, so a test sees what
    // was handed over for saving and not what the session holds later.
    SysopKeysTest() {
        s.guards.hooks.saveCallerRecord = [this](auto& ss, int minutes) {
            saves.push_back({ss.user.record.securityLevel, minutes});
        };
    }

    // When the key ends the program, the poll throws ProgramExit and the check is never reached.
    // Such keys go through pressToEnd.
    void press(std::uint8_t scan) {
        console.pressExtended(scan);
        EXPECT_EQ(s.pollLocalKeys(), 0);
    }
    // Presses the key; the exit code when it ended the program, else -1.
    int pressToEnd(std::uint8_t scan) {
        return sysfix::exitCodeOf([&] { press(scan); });
    }
    // Moves the start of the call back by the time that must already be used: with 3600 seconds
    // allowed and 20 minutes to leave, the call began 2400 seconds ago.
    void leaveMinutes(int minutes) { s.call.callStart = clock.epochSeconds() - (s.call.allowedToday - minutes * 60); }
    // Node numbers count from 1 while records lie from offset 0, so node 2 starts after one whole
    // record. The request is a signed 16-bit number at byte 67 of the record, low byte first. It
    // is read from the file, because the session's copy would not prove that it was written.
    std::int16_t dropRequestOnDisk(int node) const {
        const auto bytes = userfix::readBytes(s.cfg.nodeInfoFile);
        const std::size_t at = static_cast<std::size_t>(node - 1) * kNodeRecordSize + 67;
        return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
    std::string row(int r) const { return rowText(s.screen, r + 1); }
};

// Backspace, blank, backspace wipes one character and leaves the cursor on its place, so n must be
// the length of the text to remove.
std::string rubouts(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "\b \b";
    return t;
}

}  // namespace

TEST_F(SysopKeysTest, AltEqualsAndAltMinusGiveAndTakeFiveMinutesOrOne) {
    struct Case {
        int minutesLeft;
        std::uint8_t key;
        int minutesAfter;
    };
    // Alt-= gives five minutes from 16 left upwards and one from 15 downwards: 16 becomes 21, but
    // 15 becomes 16. Alt-minus takes five from 20 and only one from 10, and the last minute can be
    // taken down to 0.
    const Case cases[] = {
        {20, scan::AltEquals, 25}, {16, scan::AltEquals, 21}, {15, scan::AltEquals, 16}, {10, scan::AltEquals, 11},
        {20, scan::AltMinus, 15},  {10, scan::AltMinus, 9},   {1, scan::AltMinus, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutesLeft) + " left, key " + std::to_string(c.key));
        // The call start is set anew for each case, since the keys change the caller's time and
        // the cases would otherwise add up.
        leaveMinutes(c.minutesLeft);
        press(c.key);
        updateTimeUsed(s);
        EXPECT_EQ(s.guards.minutesLeft, c.minutesAfter);
    }
}

TEST_F(SysopKeysTest, GivenTimeStillEndsAtTheNextEvent) {
    leaveMinutes(20);
    s.guards.eventsEnabled = true;
    s.guards.nextEventDate = clock.dateText();
    // The event is 22 minutes away, between the 20 minutes left now and the 25 that the key would
    // give.
    s.guards.nextEventTime = clock.secondsSinceMidnight() + 22 * 60;
    press(scan::AltEquals);
    updateTimeUsed(s);
    EXPECT_EQ(s.guards.minutesLeft, 22);
    // 25 - 22 = 3 minutes are cut, kept as 180 seconds.
    EXPECT_EQ(s.guards.eventCut, 180);
    EXPECT_NE(port->sent().find("Time Adjusted for this Call, due to Daily Event."), std::string::npos);
}

TEST_F(SysopKeysTest, AltXTwiceSetsAndClearsTheDropRequestOfThisNode) {
    press(0x3C);  // F2: the node page with "Exit Next"
    press(scan::AltX);
    EXPECT_EQ(dropRequestOnDisk(2), 1);
    EXPECT_TRUE(s.guards.exitNextIndicator);
    EXPECT_NE(row(24).find("Exit Next On"), std::string::npos);
    EXPECT_EQ(s.node.own.nodeStatus, nodeUnavailableForChat);  // the own record keeps its own fields

    press(scan::AltX);
    EXPECT_EQ(dropRequestOnDisk(2), 0);
    EXPECT_FALSE(s.guards.exitNextIndicator);
    EXPECT_NE(row(24).find("Exit Next Off"), std::string::npos);
    // The neighbours' records are read as well, since a wrong offset would write the request into
    // one of them.
    EXPECT_EQ(dropRequestOnDisk(1), 0);
    EXPECT_EQ(dropRequestOnDisk(3), 0);
}

TEST_F(SysopKeysTest, AtTheEndOfTheCallADropRequestStopsTheNode) {
    press(scan::AltX);
    // Without the request the same key ends the program with code 0, as the next test shows; the 4
    // comes from the request.
    EXPECT_EQ(pressToEnd(scan::AltH), 4);
}

TEST_F(SysopKeysTest, LockOutHangUpAndNoiseEndTheCall) {
    struct Case {
        std::uint8_t key;
        const char* logLine;
        int securityAfter;
        bool lockedOutText;
    };
    const Case cases[] = {
        {scan::AltL, "Lock Out Completed ...", 0, true},
        {scan::AltH, "(Alt-H) Log Off by SysOp", 50, false},
        {scan::AltN, "(Alt-N) Log Off by SysOp", 50, false},
    };
    // Each key ends the program, so a case cannot go on with the session of the one before. It
    // gets a port, a log and a list of saves of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine);
        userfix::TempDir here;
        VirtualClock clk;
        HeadlessConsole con;
        Session t{clk, con};
        auto* line = new FakePort;
        t.port.reset(line);
        t.cfg.nodeNumber = 2;
        t.cfg.callersLogName = here.file("CALLER2");
        openCallersLog(t);
        t.call.callerName = "JOHN DOE";
        t.call.callActive = true;
        // 125 seconds count as 2 whole minutes used.
        t.call.callStart = clk.epochSeconds() - 125;
        t.call.allowedToday = 3600;
        t.guards.loggedOn = true;
        t.user.record.securityLevel = 50;
        std::vector<Saved> saved;
        t.guards.hooks.saveCallerRecord = [&](auto& ss, int minutes) {
            saved.push_back({ss.user.record.securityLevel, minutes});
        };
        con.pressExtended(c.key);
        // -1 stays if no ProgramExit arrives, so a key that does nothing fails the check for 0.
        int code = -1;
        try {
            t.pollLocalKeys();
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        EXPECT_EQ(code, 0);
        ASSERT_EQ(saved.size(), 1u);
        // The lock-out must set the level to 0 before the record is saved; in the other order the
        // caller would come back with level 50.
        EXPECT_EQ(saved[0].securityLevel, c.securityAfter);
        EXPECT_EQ(saved[0].minutesUsed, 2);
        EXPECT_EQ(line->sent().find("You have been Locked Out!") != std::string::npos, c.lockedOutText);
        // All three keys must also drop the line, which the port records as DTR going low.
        EXPECT_NE(std::find(line->calls.begin(), line->calls.end(), "dtr low"), line->calls.end());
        const auto bytes = userfix::readBytes(t.cfg.callersLogName);
        const std::string log(bytes.begin(), bytes.end());
        EXPECT_NE(log.find(std::string("   ") + c.logLine), std::string::npos);
    }
}

TEST_F(SysopKeysTest, LockOutWaitsForTheLogon) {
    s.guards.loggedOn = false;
    // -1 means that the program went on: before the logon there is no caller's record to lock.
    EXPECT_EQ(pressToEnd(scan::AltL), -1);
    EXPECT_EQ(s.user.record.securityLevel, 50);
    EXPECT_TRUE(saves.empty());
}

TEST_F(SysopKeysTest, OnlyTheConsoleKeysWorkAtTheWaitingScreen) {
    s.wait.screenUp = true;
    int shells = 0, chats = 0;
    s.sysop.hooks.runShell = [&](auto& ) { ++shells; };
    s.sysop.hooks.sysopChat = [&](auto& ) { ++chats; };
    // Kept to show that neither the time keys nor the shell moves the start of a call while the
    // waiting screen is up.
    const std::int64_t start = s.call.callStart;
    for (std::uint8_t key : {scan::AltL, scan::AltH, scan::AltN, scan::AltX, scan::AltC, scan::AltU, scan::AltK,
                             scan::AltEquals, scan::AltMinus}) {
        SCOPED_TRACE(static_cast<int>(key));
        EXPECT_EQ(pressToEnd(key), -1);
        EXPECT_EQ(s.local.lastExtendedKey, 0);  // dropped, not left for the waiting screen
    }
    EXPECT_EQ(s.call.callStart, start);
    EXPECT_EQ(chats, 0);
    EXPECT_FALSE(s.line.remoteKeyboardLocked);
    EXPECT_EQ(dropRequestOnDisk(2), 0);

    // Page bell, beeps and the DOS shell belong to the console and not to a call, so these three
    // keys do work here. The toggles are compared with their state before the press.
    const bool bell = s.node.pageBell;
    const bool sound = s.local.localSound;
    press(scan::AltP);
    press(scan::AltB);
    press(scan::AltJ);
    EXPECT_EQ(s.node.pageBell, !bell);
    EXPECT_EQ(s.local.localSound, !sound);
    EXPECT_EQ(shells, 1);
    EXPECT_TRUE(port->sent().empty());  // nothing told to a caller
    EXPECT_EQ(s.call.callStart, start);

    press(kNoSuchKey);
    EXPECT_EQ(s.local.lastExtendedKey, kNoSuchKey);
}

TEST_F(SysopKeysTest, UnknownKeysAreLeftForThePollerAndKnownOnesAreNot) {
    press(kNoSuchKey);
    EXPECT_EQ(s.local.lastExtendedKey, kNoSuchKey);
    // The key before this one left its code in lastExtendedKey, so the 0 expected next shows that
    // a handled key also clears an older code.
    press(scan::AltB);
    EXPECT_EQ(s.local.lastExtendedKey, 0);
    EXPECT_TRUE(s.local.localSound);
    press(scan::AltB);
    EXPECT_FALSE(s.local.localSound);
}

TEST_F(SysopKeysTest, AltKLocksTheCallersKeyboardAndDropsWhatWasTypedMeanwhile) {
    press(scan::AltK);
    EXPECT_TRUE(s.line.remoteKeyboardLocked);
    port->type("rm");
    EXPECT_FALSE(remoteKeyReady(s));
    press(scan::AltK);
    EXPECT_FALSE(s.line.remoteKeyboardLocked);
    EXPECT_FALSE(remoteKeyReady(s));
    // The two bytes typed during the lock must be gone and not merely held back, or they would
    // reach a prompt as soon as the keyboard is unlocked.
    EXPECT_TRUE(port->input.empty());
}

TEST_F(SysopKeysTest, AltCOpensTheChatOnceAndRestartsTheIdleLimit) {
    s.cfg.keyboardIdleLimit = 120;
    int chats = 0;
    s.sysop.hooks.sysopChat = [&](auto& ) {
        ++chats;
        // Five minutes of chat are longer than the idle limit of 120 seconds, so a deadline
        // counted from the start of the chat would already be over.
        clock.advanceMs(300'000);
    };
    s.input.idleDeadline = 1;
    press(scan::AltC);
    EXPECT_EQ(chats, 1);
    // The limit is in seconds and the deadline in milliseconds: 120 becomes 120'000, counted from
    // the end of the chat.
    EXPECT_EQ(s.input.idleDeadline, clock.monotonicMs() + 120'000);
    // While a chat is running, Alt-C must not open a second one inside it.
    s.input.chatMode = true;
    press(scan::AltC);
    EXPECT_EQ(chats, 1);
}

TEST_F(SysopKeysTest, DosShellSavesTheScreenAndGivesTheTimeBack) {
    s.screen.clear();
    showLocalText(s, "\x1b[3;1HCommand? ");
    leaveMinutes(30);
    s.cfg.keyboardIdleLimit = 300;
    s.input.idleDeadline = clock.monotonicMs() + 300'000;
    const std::int64_t deadline = s.input.idleDeadline;
    std::string shellScreen;
    bool cursorInShell = false;
    // The hook runs in place of the shell, so it sees the screen just as a shell would find it,
    // between the saving and the restoring.
    s.sysop.hooks.runShell = [&](auto& ss) {
        shellScreen = row(0);
        cursorInShell = ss.screen.cursorVisible;
        EXPECT_EQ(ss.screen.at(0, 0).attr, 10);
        clock.advanceMs(600'000);  // ten minutes in the shell
    };
    // Hiding the cursor first makes both steps visible: it is switched on for the shell and is
    // hidden again afterwards.
    s.screen.cursorVisible = false;
    press(scan::AltJ);

    EXPECT_EQ(shellScreen, "Type 'EXIT' to Return to Varnelle ...");
    EXPECT_TRUE(cursorInShell);
    EXPECT_FALSE(s.screen.cursorVisible);
    EXPECT_EQ(row(2), "Command?");
    EXPECT_EQ(s.screen.cursorRow, 2);
    EXPECT_EQ(s.screen.cursorCol, 9);
    // The notice is 22 characters long, and the same number of rubouts takes it off the caller's
    // screen again.
    EXPECT_EQ(port->sent(), "\x1b[32;1m(SysOp Shelling, Wait)\x1b[37;1m" + rubouts(22));
    updateTimeUsed(s);
    // Ten minutes went by in the shell, yet 30 are still left; without the time given back it
    // would be 20.
    EXPECT_EQ(s.guards.minutesLeft, 30);
    EXPECT_EQ(s.input.idleDeadline, deadline + 600'000);
    ASSERT_EQ(saves.size(), 1u);
    const auto lines = logTexts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "SysOp Shelled to DOS");
    // The port is given up for the shell and taken back.
    const auto release = std::find(port->calls.begin(), port->calls.end(), "release");
    ASSERT_NE(release, port->calls.end());
    // The search starts at the release, so an init from setting up the port cannot satisfy it.
    EXPECT_NE(std::find(release, port->calls.end(), "init"), port->calls.end());
}

// A shell (a program) started straight after a long burst of lines finds
// the screen saved exactly as the burst left it, and the local screen's
// writer idle; afterwards the screen is that again.
TEST_F(SysopKeysTest, AShellRightAfterABurstFindsTheScreenSavedExactly) {
    s.screen.clear();
    std::string whole;
    for (int i = 0; i < 4000; ++i) {
        // The lines change colour and mix saving the cursor, restoring it and moving it right. A
        // line lost or drawn out of order would therefore shift later text and not just leave a
        // gap.
        const std::string line = "\x1b[" + std::to_string(31 + i % 7) + "mLine " + std::to_string(i) +
                                 (i % 3 ? "\x1b[s\xb0\xb1\xb2 boxes" : "\x1b[u\x1b[2C text") + "\r\n";
        showLocalText(s, line);
        whole += line;
    }
    // Emptied here, so that what the hook reads as told was sent after the key press.
    port->clearSent();
    // This second screen is the yardstick: it gets the same bytes one at a time through
    // interpretAnsi, without the session's writer.
    LocalScreen bytes;
    bytes.clear();
    AnsiState state;
    bool checked = false;
    std::string told;
    s.sysop.hooks.runShell = [&](auto& ss) {
        // The writer must have caught up before the shell starts; lines still pending would be
        // missing from the saved screen or be drawn over the shell.
        EXPECT_EQ(ss.local.writer.behind(), 0u);
        // The burst, then what the node told the caller (on both screens) before the shell.
        told = port->sent();
        for (char c : whole + told) interpretAnsi(bytes, state, std::string_view(&c, 1));
        ASSERT_TRUE(ss.local.saveSlots[0].has_value());
        const SavedScreen& saved = *ss.local.saveSlots[0];
        EXPECT_EQ(saved.cells, bytes.cells());
        EXPECT_EQ(saved.cursorRow, bytes.cursorRow);
        EXPECT_EQ(saved.cursorCol, bytes.cursorCol);
        // A failed ASSERT inside the hook only leaves the hook, and a hook that is not called
        // checks nothing. This flag, tested after the key press, shows that it ran to its end.
        checked = true;
    };
    press(scan::AltJ);
    EXPECT_TRUE(checked);
    // The caller's rows are back, with what the node told the caller after the shell on them
    // (the status lines below are drawn afresh).
    for (char c : port->sent().substr(told.size())) interpretAnsi(bytes, state, std::string_view(&c, 1));
    for (int r = 0; r < AnsiState::kCallerRows; ++r) EXPECT_EQ(row(r), rowText(bytes, r + 1)) << "row " << r;
    EXPECT_EQ(s.screen.cursorRow, bytes.cursorRow);
    EXPECT_EQ(s.screen.cursorCol, bytes.cursorCol);
}

TEST_F(SysopKeysTest, DosShellDuringAFullScreenDisplayLeavesTheCallersScreenToIt) {
    s.guards.fullScreenActive = true;
    int redraws = 0;
    s.sysop.hooks.redrawFullScreen = [&](auto& ) { ++redraws; };
    s.sysop.hooks.runShell = [&](auto& ) { clock.advanceMs(5'000); };
    press(scan::AltJ);
    // A full-screen display cannot take a notice at the cursor, so it goes to row 24, and the
    // erase to the end of the line removes it there. Drawing the display again is left to the
    // redraw hook.
    EXPECT_EQ(port->sent(),
              "\x1b[24;1H\x1b[32;1mSysOp Shelling to DOS, Please Wait ...\x1b[24;1H\x1b[0K\x1b[37;1m");
    EXPECT_EQ(redraws, 1);
}

TEST_F(SysopKeysTest, OnlineUserUpdateChangesAccessAndLevelUnseenByTheCaller) {
    s.user.conferenceAccess[0] = 'X';
    s.user.conferenceAccess[1] = 'X';
    s.user.conferenceAccess[120] = 'X';
    // The new level 7 is above this 5, so the update must also turn the node's status to available
    // for chat.
    s.cfg.security(CommandSecurity::NodeChat) = 5;  // node chat from level 5
    int limitsApplied = 0;
    // The limits depend on the level, so the hook checks that the new one is already in the record
    // when it is called.
    s.sysop.hooks.applyLimits = [&](auto& ss) {
        ++limitsApplied;
        EXPECT_EQ(ss.user.record.securityLevel, 7);
    };
    s.screen.clear();
    showLocalText(s, "\x1b[10;1HMain Command? ");
    // The cells are copied before the key, because the update draws over this same screen.
    const auto before = s.screen.cells();
    s.display.typeAhead.push("zz");
    s.input.stackedAnswers = "Q";
    s.input.inputAnswer = "R 5";

    console.pressExtended(scan::AltU);
    // All answers are queued first, since the whole update runs inside one poll. "a b" answers the
    // first block of flags, three bare Enters pass the other blocks, and 7 is the new level.
    for (char c : std::string("a b\r\r\r\r7\r")) console.pressKey(static_cast<std::uint8_t>(c));
    EXPECT_EQ(s.pollLocalKeys(), 0);

    std::string flags(s.user.conferenceAccess.begin(), s.user.conferenceAccess.begin() + 50);
    // A letter sets a flag and a blank clears it: 'a', ' ', 'b' give X, blank, X. The X that was
    // at index 1 is gone, and the places after the answer are cleared as well.
    EXPECT_EQ(flags, "X X" + std::string(47, ' '));
    EXPECT_EQ(s.user.conferenceAccess[120], 'X');  // blocks answered with Enter keep their flags
    EXPECT_EQ(s.user.record.securityLevel, 7);
    EXPECT_EQ(limitsApplied, 1);
    // Read back from the node file, since the other nodes learn from there whether this one can
    // chat.
    EXPECT_EQ(readNodeRecord(s, ownNodeIndex(s)).value().nodeStatus, nodeAvailableForChat);

    // The caller saw the wait notice and its removal, nothing else.
    EXPECT_EQ(port->sent(), "\x1b[35;1m(Wait)" + rubouts(6) + "\x1b[37;1m");
    // Output to the caller must be on again after the update, or the rest of the call would be
    // silent on the line.
    EXPECT_FALSE(s.line.remoteOutputSuspended);
    // What the caller typed or was answering is as it was.
    EXPECT_EQ(s.display.typeAhead.text(), "zz");
    EXPECT_EQ(s.input.stackedAnswers, "Q");
    EXPECT_EQ(s.input.inputAnswer, "R 5");
    // The screen comes back, with the status lines redrawn.
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(s.screen.at(r, c), before[static_cast<std::size_t>(r * 80 + c)]);
    EXPECT_EQ(row(23).substr(0, 29), "(F1)-(F7) Change Status Lines");
    EXPECT_EQ(logTexts().back(), "Online User Update by SysOp");
}

TEST_F(SysopKeysTest, OnlineUserUpdateToLevelZeroLocksTheCallerOut) {
    console.pressExtended(scan::AltU);
    // Four bare Enters leave every block of flags alone, so only the level is answered here.
    for (char c : std::string("\r\r\r\rxy\r")) console.pressKey(static_cast<std::uint8_t>(c));
    EXPECT_EQ(s.pollLocalKeys(), 0);  // not a number: the level stays
    EXPECT_EQ(s.user.record.securityLevel, 50);

    console.pressExtended(scan::AltU);
    for (char c : std::string("\r\r\r\r0\r")) console.pressKey(static_cast<std::uint8_t>(c));
    int code = -1;
    try {
        s.pollLocalKeys();
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 0);
    // One save covers both updates: the refused level saved nothing, and the lock-out saved once.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].securityLevel, 0);
    const auto lines = logTexts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Lock Out Completed ..."), lines.end());
}

TEST_F(SysopKeysTest, OnlineUserUpdateOnlyAfterLogonAndOutsideFullScreen) {
    s.guards.fullScreenActive = true;
    press(scan::AltU);
    // Each condition is tried alone: first a full-screen display with the caller logged on, then
    // no logon without such a display.
    s.guards.fullScreenActive = false;
    s.guards.loggedOn = false;
    press(scan::AltU);
    EXPECT_TRUE(port->sent().empty());
    // An empty slot shows that the update was refused before it saved the screen, not broken off
    // halfway.
    EXPECT_FALSE(s.local.saveSlots[1].has_value());
}

TEST_F(SysopKeysTest, DosShellOnALocalLogonWithoutALineTellsNoCaller) {
    // There is no port at all here, so telling the caller, releasing the line and taking it back
    // must each be left out.
    s.port.reset();
    s.call.localLogon = true;
    s.screen.clear();
    showLocalText(s, "Command? ");
    int shells = 0;
    s.sysop.hooks.runShell = [&](auto& ) { ++shells; };
    EXPECT_EQ(pressToEnd(scan::AltJ), -1);
    EXPECT_EQ(shells, 1);
    EXPECT_EQ(row(0), "Command?");
    // The blank after "Command?" does not show in the row, but it counts for the cursor, which
    // returns to column 9.
    EXPECT_EQ(s.screen.cursorCol, 9);
}

TEST_F(SysopKeysTest, AnotherNodesDropRequestIsOnlyEverSetAndItsOwnFieldsStay) {
    NodeRecord mary;
    mary.nodeStatus = nodeAvailableForChat;
    mary.userName = "MARY SMITH";
    // The record index counts from 0, so index 2 is node 3, the one the requests below are for.
    ASSERT_TRUE(nodefix::putNodeRecord(s, 2, mary));
    toggleDropRequest(s, 3);
    // On its own node a second call takes the request back; on another node it must stay set, so
    // two calls still give 1.
    toggleDropRequest(s, 3);
    EXPECT_EQ(dropRequestOnDisk(3), 1);
    EXPECT_EQ(dropRequestOnDisk(2), 0);
    EXPECT_FALSE(s.guards.exitNextIndicator);
    const NodeRecord after = readNodeRecord(s, 2).value();
    // Setting the request must change only that field: a record written from blank values would
    // wipe the other caller's name and status.
    EXPECT_EQ(after.nodeStatus, nodeAvailableForChat);
    EXPECT_EQ(after.userName, "MARY SMITH");
    EXPECT_EQ(readNodeRecord(s, 1).value(), s.node.own) << "the own record is left as it is on disk";
}
