// The console's status lines: the seven pages in rows 24-25, their colours,
// the return to page 0, and what they leave alone.
#include <gtest/gtest.h>

#include <string>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "support/user_fixture.h"
#include "line/local_console.h"
#include "line/output.h"
#include "console/status_lines.h"
#include "console/sysop_keys.h"

using namespace varn;

namespace {

// The clock and the caller's data are fixed, so each value on a page can be worked out by hand.
// Tests change the session, draw by a key press or by updateStatusLine, and then read the rows
// back from the screen.
struct StatusLinesTest : ::testing::Test {
    VirtualClock clock{{2026, 12, 23, 14, 5, 0, 3}};
    HeadlessConsole console;
    // The clock and the console are declared before the session because it is built from them, and
    // members are constructed in the order they are declared.
    Session s{clock, console};
    userfix::TempDir dir;

    StatusLinesTest() {
        s.cfg.nodeNumber = 3;
        s.cfg.callerNumberFile = dir.file("CALLERS.NUM");
        // The lowest byte comes first: 0x39 + 0x30 * 256 = 57 + 12288.
        userfix::writeBytes(s.cfg.callerNumberFile, {0x39, 0x30, 0x00, 0x00});  // 12345
        s.call.callerName = "JOHN Q PUBLIC";
        s.call.callerNameMixed = "John Q Public";
        s.call.connectSpeed = 14400;
        s.call.logonDate = "12/23/26";
        s.call.logonTime = "13:55";
        s.call.callStart = clock.epochSeconds() - 600;  // ten minutes on
        // 3600 seconds allowed less the 600 used leave 3000, shown as 50 minutes.
        s.call.allowedToday = 3600;
        UserRecord& u = s.user.record;
        u.securityLevel = 20;
        u.password = "SECRET";
        u.dataPhone = "555-1234";
        u.voicePhone = "555-9876";
        u.cityState = "SPRINGFIELD, IL";
        u.birthDate = "01/02/70";
        u.timesOn = 42;
        u.downloads = 7;
        u.uploads = 3;
        // The fraction checks that the page cuts and does not round: 1536.9 is shown as 1536.
        u.downloadK = 1536.9;
        u.uploadK = 0;
        // The carriage return inside the comment has to come out as a blank, or it would break up
        // the status row.
        u.sysopComment = "Owes a\rpostcard";
        u.doorsEntered = 5;
        u.messagesEntered = 11;
        u.expirationDate = "00/00/00";
        u.downloadKToday = 100;
        // 1000 allowed less the 100 already taken today gives the 900 on the event page.
        s.user.limits.dailyDownloadK = 1000;
        s.node.pageBell = true;
        s.local.localSound = false;
    }

    std::string row(int r) const {
        std::string t;
        for (int c = 0; c < LocalScreen::kColumns; ++c) t += static_cast<char>(s.screen.at(r, c).ch);
        return t;
    }
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased and the result is empty.
    std::string trimmed(int r) const {
        std::string t = row(r);
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    }
    // The key is only queued by the console; the poll is what acts on it, so the page changes
    // inside pollLocalKeys.
    void press(std::uint8_t scan) {
        console.pressExtended(scan);
        EXPECT_EQ(s.pollLocalKeys(), 0);
    }
};

}  // namespace

TEST_F(StatusLinesTest, EachFunctionKeyShowsItsPageInWhiteOnBlue) {
    struct Page {
        std::uint8_t key;
        const char* row24;
        const char* row25;
    };
    // The scan codes 0x3B to 0x41 are F1 to F7 and select pages 0 to 6 in that order, so F3 is
    // page 2.
    const Page pages[] = {
        {0x3B, "(F1)-(F7) Change Status Lines                              Varnelle v2.09",
         "Current Date: 12/23/26  Current Time: 14:05  User: John Q Public"},
        {0x3C, "Security Level: 20  Minutes Left: 50  BPS Rate: 14400",
         "Node: 3  Page Bell On  Beeps Off  Disable Remote Off  Exit Next Off"},
        {0x3D, "Data Phone: 555-1234  Voice Phone: 555-9876  Caller Number: 12345",
         "Log On Date: 12/23/26  Log On Time: 13:55  Password: SECRET"},
        {0x3E, "City: SPRINGFIELD, IL  Birthdate: 01/02/70  Times On: 42",
         "Downloads: 7  Uploads: 3  Download K: 1536  Upload K: 0"},
        {0x3F, "SysOp Comment: Owes a postcard",
         "Doors Entered: 5  Messages Entered: 11  Expiration Date: 00/00/00"},
        {0x40, "Last Event Date: None  Last Event Time: None  Daily Download K Left:",
         "Next Event Date: None  Next Event Time: None   900"},
        {0x41, "(Alt) Keys: N=Noise Log Off/L=Lock Out/P=Page Bell/J=DOS Jump/H=Hang Up/B=Beeps",
         "(Alt) Keys: -+=Change Time/K=Remote Keyboard/U=User Rec/C=Chat Mode/X=Exit Next"},
    };
    s.screen.clear();
    // Escape positions count from 1, so 5;10 is cell (4, 9), and the six letters leave the cursor
    // at column 15. The colour is changed as well, so that a page which failed to restore it would
    // be noticed.
    showLocalText(s, "\x1b[5;10H\x1b[33mcaller");
    const int cursorRow = s.screen.cursorRow;
    const int cursorCol = s.screen.cursorCol;
    const std::uint8_t colour = s.screen.attribute;
    for (const Page& p : pages) {
        SCOPED_TRACE(p.row24);
        press(p.key);
        EXPECT_EQ(trimmed(23), p.row24);
        EXPECT_EQ(trimmed(24), p.row25);
        // The blanks after the text are checked too, since trimmed() would hide padding that had
        // kept an old colour.
        for (int r = 23; r < 25; ++r)
            for (int c = 0; c < LocalScreen::kColumns; ++c) ASSERT_EQ(s.screen.at(r, c).attr, 0x1F);
        // The caller's area, cursor and colour are left as they were.
        EXPECT_EQ(s.screen.cursorRow, cursorRow);
        EXPECT_EQ(s.screen.cursorCol, cursorCol);
        EXPECT_EQ(s.screen.attribute, colour);
        EXPECT_EQ(trimmed(4), "         caller");
    }
}

TEST_F(StatusLinesTest, NodePageForALocalLogonAndWithTheTogglesOn) {
    s.call.localLogon = true;
    s.node.pageBell = false;
    s.local.localSound = true;
    s.guards.exitNextIndicator = true;
    // The page is set directly here, so only updateStatusLine is under test and no key is
    // involved.
    s.sysop.statusPage = 1;
    updateStatusLine(s);
    // A local logon has no line speed, so the page says Local, and the row below leaves out
    // Disable Remote.
    EXPECT_EQ(trimmed(23), "Security Level: 20  Minutes Left: 50  BPS Rate: Local");
    EXPECT_EQ(trimmed(24), "Node: 3  Page Bell Off  Beeps On  Exit Next On");

    s.call.localLogon = false;
    s.line.remoteKeyboardLocked = true;
    updateStatusLine(s);
    EXPECT_EQ(trimmed(24), "Node: 3  Page Bell Off  Beeps On  Disable Remote On  Exit Next On");
}

TEST_F(StatusLinesTest, EventPageWithEventsAndTheMinutesLeftNeverEndTheCall) {
    s.guards.eventsEnabled = true;
    s.node.own.lastEventDate = "12/22/26";
    s.node.own.lastEventTime = "04:00";
    s.guards.nextEventDate = "12/24/26";
    // 4 * 3600 + 30 * 60 = 16200 seconds after midnight, shown as 04:30.
    s.guards.nextEventTime = 4 * 3600 + 30 * 60;
    s.sysop.statusPage = 5;
    updateStatusLine(s);
    EXPECT_EQ(trimmed(23), "Last Event Date: 12/22/26  Last Event Time: 04:00  Daily Download K Left:");
    EXPECT_EQ(trimmed(24), "Next Event Date: 12/24/26  Next Event Time: 04:30   900");

    // Time already up: the page shows it and the call goes on.
    s.call.callStart = clock.epochSeconds() - 4000;
    // With the caller logged on, running out of time is a real case. A ProgramExit thrown from
    // updateStatusLine would fail the test.
    s.guards.loggedOn = true;
    s.sysop.statusPage = 1;
    updateStatusLine(s);
    // 3600 - 4000 = -400 seconds, and the division by 60 cuts towards zero, giving -6 and not -7.
    EXPECT_EQ(trimmed(23), "Security Level: 20  Minutes Left: -6  BPS Rate: 14400");
}

TEST_F(StatusLinesTest, APageFallsBackToPageZeroThirtySecondsAfterTheLastFunctionKey) {
    press(0x3D);  // F3: the password is on show
    EXPECT_NE(trimmed(24).find("Password: SECRET"), std::string::npos);
    clock.advanceMs(20'000);
    press(0x3D);  // pressed again: thirty seconds from now
    // The clock is now 49,999 ms past the first press but only 29,999 ms past the second. If the
    // first press still counted, the page would already have gone at 30,000 ms.
    clock.advanceMs(29'999);
    s.pollLocalKeys();
    EXPECT_EQ(s.sysop.statusPage, 2);
    EXPECT_NE(trimmed(24).find("Password"), std::string::npos);
    clock.advanceMs(1);
    s.pollLocalKeys();
    EXPECT_EQ(s.sysop.statusPage, 0);
    // Only 50 seconds have passed since 14:05:00, so the minute shown is the same.
    EXPECT_EQ(trimmed(24), "Current Date: 12/23/26  Current Time: 14:05  User: John Q Public");
}

TEST_F(StatusLinesTest, NothingIsDrawnWhileTheWaitingScreenIsUp) {
    s.screen.clear();
    s.wait.screenUp = true;
    updateStatusLine(s);
    press(0x3C);
    EXPECT_EQ(trimmed(23), "");
    // Besides the empty text, the colour must still be the one clear() gave the cell: a blank
    // status line would have left 0x1F.
    EXPECT_EQ(s.screen.at(23, 0).attr, 7);
}

TEST_F(StatusLinesTest, TheLinePrinterRefreshesThemAndCallerOutputNeverReachesThem) {
    // The session takes ownership through reset(), so the test must not delete the port.
    FakePort* port = new FakePort;
    s.port.reset(port);
    s.screen.clear();
    // No key is pressed and updateStatusLine is not called here, so the status rows can only have
    // been drawn by printLine once these six seconds have passed.
    clock.advanceMs(6'000);
    printLine(s, 1, "hello");
    EXPECT_EQ(trimmed(23).substr(0, 29), "(F1)-(F7) Change Status Lines");
    // Forty lines are more than the 23 rows above the status lines, so the text has to scroll. The
    // last line ends up on index 21 and the cursor waits on the blank row at 22.
    for (int i = 0; i < 40; ++i) printLine(s, 1, "scrolling caller text");
    EXPECT_EQ(trimmed(22), "");
    EXPECT_EQ(trimmed(21), "scrolling caller text");
    EXPECT_EQ(trimmed(23).substr(0, 29), "(F1)-(F7) Change Status Lines");
    EXPECT_NE(trimmed(24).find("User: John Q Public"), std::string::npos);
}
