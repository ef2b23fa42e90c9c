// The waiting-for-calls screen as the cells hold it: the boxes where they
// belong with their joins, labels and fields in their columns, the status
// and toggles, the events, and the modem window's wrap and scroll.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "line/serial.h"
#include "call/waiting_screen.h"

using namespace varn;

namespace {

class WaitingScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        s.cfg.bbsName = "Test Board";
        s.cfg.nodeNumberText = "1";
        s.cfg.lockedBaudRate = 38400;
        s.node.pageBell = true;
        s.local.localSound = false;
    }
    // Text on a row (1-based) from a column, of a length, as CP437 bytes.
    std::string text(int row, int col, int length) const {
        std::string t;
        for (int c = col; c < col + length; ++c) t += static_cast<char>(s.screen.at(row - 1, c - 1).ch);
        return t;
    }
    std::uint8_t ch(int row, int col) const { return s.screen.at(row - 1, col - 1).ch; }
    std::uint8_t attr(int row, int col) const { return s.screen.at(row - 1, col - 1).attr; }

    VirtualClock clock{TimeOfDay{2026, 12, 23, 9, 5, 0, 3}};
    HeadlessConsole console;
    Session s{clock, console};
};

}  // namespace

TEST_F(WaitingScreenTest, BoxesSitWhereTheLayoutPutsThemWithTheirJoins) {
    drawWaitingScreen(s);
    struct Corner {
        int row, col;
        std::uint8_t glyph;
    };
    const Corner corners[] = {
        {1, 2, 0xD5},   {1, 78, 0xB8},  {5, 2, 0xD4},   {5, 78, 0xBE},   // BBS Information
        {6, 1, 0xD5},   {6, 31, 0xB8},  {14, 1, 0xD4},  {14, 27, 0xB5},  // System Status, closed by the modem box
        {12, 27, 0xD5}, {12, 31, 0xCF}, {12, 54, 0xB8}, {25, 27, 0xD4}, {25, 54, 0xBE},  // Modem Session
        {6, 56, 0xD5},  {6, 79, 0xB8},  {13, 56, 0xD4}, {13, 79, 0xBE},  // Available Commands
        {16, 56, 0xD5}, {16, 80, 0xB8}, {21, 56, 0xD4}, {21, 80, 0xBE},  // Events
    };
    for (const Corner& c : corners) {
        EXPECT_EQ(ch(c.row, c.col), c.glyph) << c.row << "," << c.col;
        EXPECT_EQ(attr(c.row, c.col), 0x03) << c.row << "," << c.col;
    }
    // Double tops and bottoms, single sides.
    EXPECT_EQ(ch(1, 3), 0xCD);
    EXPECT_EQ(ch(25, 40), 0xCD);
    EXPECT_EQ(ch(3, 2), 0xB3);
    EXPECT_EQ(ch(11, 31), 0xB3);
    EXPECT_EQ(ch(13, 27), 0xB3);
    EXPECT_EQ(ch(24, 54), 0xB3);
    EXPECT_EQ(ch(13, 31), ' ');  // the status box's side stops at the modem box

    // Titles in light green on their top lines.
    const std::string top = text(1, 1, 80);
    const std::size_t at = top.find("( BBS Information )");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(attr(1, static_cast<int>(at) + 1), 0x0A);
    EXPECT_NE(text(12, 27, 28).find("( Modem Session )"), std::string::npos);
    EXPECT_NE(text(6, 56, 24).find("( Available Commands )"), std::string::npos);
    EXPECT_NE(text(16, 56, 25).find("( Events )"), std::string::npos);

    // Labels right-aligned to column 13 in yellow; the centre text's letters in light red.
    EXPECT_EQ(text(7, 9, 5), "Date:");
    EXPECT_EQ(text(9, 7, 7), "Status:");
    EXPECT_EQ(text(13, 4, 10), "Idle Time:");
    EXPECT_EQ(attr(13, 13), 0x0E);
    EXPECT_NE(text(7, 32, 24).find("W A I T I N G"), std::string::npos);
    EXPECT_NE(text(9, 32, 24).find("C A L L S"), std::string::npos);
    EXPECT_EQ(attr(7, 32 + static_cast<int>(text(7, 32, 24).find('W'))), 0x0C);
    EXPECT_NE(text(7, 57, 22).find("(Esc) Exit BBS"), std::string::npos);
    EXPECT_NE(text(12, 57, 22).find("(Alt-B) Beeps"), std::string::npos);
    EXPECT_EQ(text(20, 59, 10), "Next Time:");
    EXPECT_FALSE(s.screen.cursorVisible);
}

TEST_F(WaitingScreenTest, FieldsShowTheStateAndAShorterValueLeavesNothingBehind) {
    drawWaitingScreen(s);
    // "Test Board (Node 1)" centred in the 62 columns from column 10.
    EXPECT_EQ(text(2, 10 + (62 - 19) / 2, 19), "Test Board (Node 1)");
    EXPECT_NE(text(3, 10, 62).find("Varnelle v2.09"), std::string::npos);
    EXPECT_EQ(text(7, 15, 8), "12/23/26");
    EXPECT_EQ(text(8, 15, 5), "09:05");
    EXPECT_EQ(text(10, 15, 3), "Off");
    EXPECT_EQ(text(11, 15, 3), "On ");
    EXPECT_EQ(text(12, 15, 5), "38400");
    EXPECT_EQ(text(13, 15, 7), "0 mins ");
    EXPECT_EQ(attr(7, 15), 0x0F);

    setWaitingStatus(s, kStatusInitializing);
    EXPECT_EQ(text(9, 15, 14), "Initializing  ");
    setWaitingStatus(s, kStatusTimeOut);
    EXPECT_EQ(text(9, 15, 14), "Time Out!     ");

    // Time passes, the toggles change, the node has no modem.
    clock.advanceMs(61 * 60 * 1000);
    s.local.localSound = true;
    s.node.pageBell = false;
    s.cfg.noModem = true;
    updateWaitingFields(s);
    EXPECT_EQ(text(8, 15, 5), "10:06");
    EXPECT_EQ(text(10, 15, 3), "On ");
    EXPECT_EQ(text(11, 15, 3), "Off");
    EXPECT_EQ(text(12, 15, 12), "Local       ");
    EXPECT_EQ(text(13, 15, 12), "61 mins     ");
    EXPECT_EQ(ch(12, 27), 0xD5);  // the fields stop short of the modem box
}

TEST_F(WaitingScreenTest, EventFieldsOnlyWhenEventsAreEnabled) {
    s.node.own.lastEventDate = "12/22/26";
    s.node.own.lastEventTime = "04:00";
    s.guards.nextEventDate = "12/24/26";
    s.wait.events.nextEventTimeText = "04:00";
    drawWaitingScreen(s);
    EXPECT_EQ(text(17, 70, 8), "        ");
    EXPECT_EQ(text(19, 70, 8), "        ");

    s.guards.eventsEnabled = true;
    updateWaitingFields(s);
    EXPECT_EQ(text(17, 70, 8), "12/22/26");
    EXPECT_EQ(text(18, 70, 5), "04:00");
    EXPECT_EQ(text(19, 70, 8), "12/24/26");
    EXPECT_EQ(text(20, 70, 5), "04:00");
    EXPECT_EQ(ch(17, 80), 0xB3);  // within the box
}

TEST_F(WaitingScreenTest, ModemWindowWrapsAtItsRightEdgeAndScrollsInsideTheBox) {
    drawWaitingScreen(s);
    for (char c : std::string("RING\r\n")) modemWindowPut(s, static_cast<std::uint8_t>(c));
    EXPECT_EQ(text(13, 28, 4), "RING");
    EXPECT_EQ(attr(13, 28), 0x0F);

    // 30 characters without a CR: 26 on row 14, the rest on row 15.
    const std::string longLine = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    for (char c : longLine) modemWindowPut(s, static_cast<std::uint8_t>(c));
    EXPECT_EQ(text(14, 28, 26), longLine.substr(0, 26));
    EXPECT_EQ(text(15, 28, 4), "0123");
    EXPECT_EQ(ch(14, 54), 0xB3);  // the box side is untouched

    // Twenty more lines: the window scrolls, the last line on row 24.
    for (int i = 0; i < 20; ++i) {
        const std::string l = "\r\nLINE " + std::to_string(i);
        for (char c : l) modemWindowPut(s, static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(text(24, 28, 7), "LINE 19");
    EXPECT_EQ(text(13, 28, 7), "LINE 8 ");
    EXPECT_EQ(ch(25, 28), 0xCD);  // the bottom line stays
    EXPECT_EQ(ch(12, 28), 0xCD);  // and the top line
    EXPECT_EQ(ch(24, 27), 0xB3);

    // The port's bytes reach it while the screen talks to the modem.
    auto port = std::make_unique<FakePort>();
    port->type("OK");
    s.port = std::move(port);
    s.line.modemScreenMode = true;
    readRemoteKey(s);
    readRemoteKey(s);
    EXPECT_EQ(text(24, 35, 2), "OK");
}

// The wait redraws the fields only when they would change: a new second, the
// status, Beeps or the Page Bell; a slice of the same second leaves them.
TEST_F(WaitingScreenTest, FieldsAreStaleOnlyWhenWhatTheyShowChanged) {
    drawWaitingScreen(s);
    EXPECT_FALSE(waitingFieldsStale(s));
    clock.advanceMs(50);
    EXPECT_FALSE(waitingFieldsStale(s));

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a new second", [&] { clock.advanceMs(1000); }},
        {"the status", [&] { s.wait.status = "Ring - 20    "; }},
        {"Beeps", [&] { s.local.localSound = !s.local.localSound; }},
        {"Page Bell", [&] { s.node.pageBell = !s.node.pageBell; }},
    };
    for (const Change& c : changes) {
        c.make();
        EXPECT_TRUE(waitingFieldsStale(s)) << c.what;
        updateWaitingFields(s);
        EXPECT_FALSE(waitingFieldsStale(s)) << c.what;
    }
    EXPECT_EQ(text(10, 15, 3), "On ");
    EXPECT_EQ(text(11, 15, 3), "Off");
}
