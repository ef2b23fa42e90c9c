/*
 * Composes the status pages and paints them into the bottom two rows of the local screen.
 * updateStatusLine is the usual path: it takes the page number from the session, has
 * statusLineText build both rows from the user, call and node state, and passes them to
 * drawStatusRows. That function borrows the screen's cursor and colour and puts them back, so the
 * caller's output goes on where it stood. expireStatusPage uses the same path after resetting the
 * page.
 */
#include "console/status_lines.h"

#include <array>
#include <cstdio>

#include "console/console_context.h"
#include "common/codec.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "line/ansi_interpreter.h"
#include "call/call_guards.h"
#include "console/sysop_keys.h"

namespace varn {

namespace {

constexpr int kFirstStatusRow = 23;  // 0-based: rows 24 and 25

std::string onOff(bool on) { return on ? " On" : " Off"; }

// Drops the fraction: 12.9 is shown as 12.
std::string wholeNumber(double kilobytes) {
    return std::to_string(static_cast<long long>(kilobytes));
}

std::string callerName(const ConsoleContext& s) {
    return s.call.callerNameMixed.empty() ? s.call.callerName : s.call.callerNameMixed;
}

std::string hhmm(int secondsSinceMidnight) {
    char text[16];
    // 45000 seconds give 45000 / 3600 = 12 and 750 % 60 = 30, shown as 12:30. The remainder by 100
    // keeps the hours to two digits.
    std::snprintf(text, sizeof text, "%02d:%02d", (secondsSinceMidnight / 3600) % 100,
                  (secondsSinceMidnight / 60) % 60);
    return text;
}

// The system's call total from the caller number file; 0 while the file
// cannot be read (the status line never stops a call).
std::uint32_t callerNumber(ConsoleContext& s) {
    const PathResult path = resolveDosPath(s.cfg.callerNumberFile);
    if (!path.ok()) return 0;
    auto file = SharedFile::open(path.path, Access::Read, Sharing::DenyNone, /*create=*/false);
    if (!file) return 0;
    // Only a negative read result counts as a failure, so the bytes start at 0 and those a short
    // read does not fill stay 0 in the number.
    std::array<std::uint8_t, 4> bytes{};
    if (file->read(0, bytes) < 0) return 0;
    return getU32(bytes, 0);
}

// The caller's minutes left, counted without acting on them.
int minutesLeftNow(ConsoleContext& s) {
    // Must run first: it refreshes the minutesLeft that is returned.
    updateTimeUsed(s);
    return s.guards.minutesLeft;
}

// Always writes the full width, so nothing of a longer earlier text remains. It leaves the cursor
// moved; drawStatusRows restores it after both rows.
void writeRow(ConsoleContext& s, int row, std::string_view text) {
    LocalScreen& screen = s.screen;
    screen.cursorRow = row;
    screen.cursorCol = 0;
    for (int col = 0; col < LocalScreen::kColumns; ++col) {
        std::uint8_t c = col < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[col]) : ' ';
        // CR, LF, BS and BEL would move the cursor or ring instead of showing.
        if (c == '\r' || c == '\n' || c == '\b' || c == 7) c = ' ';
        writeLocalGlyph(screen, s.local.ansi, c);
    }
}

}  // namespace

// Building a page can do work: page 1 recounts the time used and page 2 opens the caller number
// file, so each redraw of these pages repeats it.
StatusText statusLineText(ConsoleContext& s, int page) {
    const UserRecord& u = s.user.record;
    const CallGuardState& g = s.guards;
    StatusText t;
    switch (page) {
    case 0:
        t.row24 = "(F1)-(F7) Change Status Lines                              Varnelle v2.09";
        t.row25 = "Current Date: " + s.clock.dateText() + "  Current Time: " + s.clock.timeText().substr(0, 5) +
                  "  User: " + callerName(s);
        break;
    case 1:
        t.row24 = "Security Level: " + std::to_string(u.securityLevel) + "  Minutes Left: " +
                  std::to_string(minutesLeftNow(s)) + "  BPS Rate: " +
                  (s.call.localLogon ? std::string("Local") : std::to_string(s.call.connectSpeed));
        t.row25 = "Node: " + std::to_string(s.cfg.nodeNumber) + "  Page Bell" + onOff(s.node.pageBell) + "  Beeps" +
                  onOff(s.local.localSound);
        // Shown only for a remote call, as a local logon has no remote keyboard to lock.
        if (!s.call.localLogon) t.row25 += "  Disable Remote" + onOff(s.line.remoteKeyboardLocked);
        t.row25 += "  Exit Next" + onOff(s.guards.exitNextIndicator);
        break;
    case 2:
        t.row24 = "Data Phone: " + u.dataPhone + "  Voice Phone: " + u.voicePhone + "  Caller Number: " +
                  std::to_string(callerNumber(s));
        t.row25 = "Log On Date: " + s.call.logonDate + "  Log On Time: " + s.call.logonTime + "  Password: " +
                  u.password;
        break;
    case 3:
        t.row24 = "City: " + u.cityState + "  Birthdate: " + u.birthDate + "  Times On: " + std::to_string(u.timesOn);
        t.row25 = "Downloads: " + std::to_string(u.downloads) + "  Uploads: " + std::to_string(u.uploads) +
                  "  Download K: " + wholeNumber(u.downloadK) + "  Upload K: " + wholeNumber(u.uploadK);
        break;
    case 4:
        t.row24 = "SysOp Comment: " + u.sysopComment;
        t.row25 = "Doors Entered: " + std::to_string(u.doorsEntered) + "  Messages Entered: " +
                  std::to_string(u.messagesEntered) + "  Expiration Date: " + u.expirationDate;
        break;
    case 5: {
        // With events off, the dates and times in the records are not shown and "None" stands in
        // for them.
        const bool events = g.eventsEnabled;
        const NodeRecord& own = s.node.own;
        t.row24 = "Last Event Date: " + (events ? own.lastEventDate : std::string("None")) +
                  "  Last Event Time: " + (events ? own.lastEventTime : std::string("None")) +
                  "  Daily Download K Left:";
        // The subtraction is signed, so a caller over the limit gets a negative figure: 500
        // allowed and 620 used shows -120. The number closes row 25 although its label closes row
        // 24.
        const long long kLeft =
            static_cast<long long>(s.user.limits.dailyDownloadK) - static_cast<long long>(u.downloadKToday);
        t.row25 = "Next Event Date: " + (events ? g.nextEventDate : std::string("None")) +
                  "  Next Event Time: " + (events ? hhmm(g.nextEventTime) : std::string("None")) + "   " +
                  std::to_string(kLeft);
        break;
    }
    // Page 6 is drawn here, as is any number without a case of its own.
    default:
        t.row24 = "(Alt) Keys: N=Noise Log Off/L=Lock Out/P=Page Bell/J=DOS Jump/H=Hang Up/B=Beeps ";
        t.row25 = "(Alt) Keys: -+=Change Time/K=Remote Keyboard/U=User Rec/C=Chat Mode/X=Exit Next ";
        break;
    }
    return t;
}

void drawStatusRows(ConsoleContext& s, std::string_view row24, std::string_view row25, std::uint8_t attribute) {
    LocalScreen& screen = s.screen;
    AnsiState& ansi = s.local.ansi.state();
    const int row = screen.cursorRow;
    const int col = screen.cursorCol;
    const std::uint8_t colour = screen.attribute;
    // The earlier value is put back afterwards instead of false, so a call made while the flag is
    // already set leaves it set.
    const bool drawing = ansi.statusLineDrawing;

    ansi.statusLineDrawing = true;
    screen.attribute = attribute;
    writeRow(s, kFirstStatusRow, row24);
    writeRow(s, kFirstStatusRow + 1, row25);

    ansi.statusLineDrawing = drawing;
    screen.attribute = colour;
    screen.cursorRow = row;
    screen.cursorCol = col;
}

void updateStatusLine(ConsoleContext& s) {
    if (waitingScreenUp(s)) return;
    int page = s.sysop.statusPage;
    // A page number out of range is drawn as page 0, but the stored number is left as it is.
    if (page < 0 || page >= kStatusPages) page = 0;
    const StatusText t = statusLineText(s, page);
    drawStatusRows(s, t.row24, t.row25, kStatusLineAttribute);
}

void expireStatusPage(ConsoleContext& s) {
    SysopConsoleState& c = s.sysop;
    // On page 0 the test stops before the clock is read, which keeps the frequent keyboard polls
    // cheap. The deadline is set by handleSysopKey on the same monotonic clock.
    if (c.statusPage != 0 && s.clock.monotonicMs() >= c.statusPageDeadline) {
        // Reset before the redraw, because updateStatusLine reads the page from here.
        c.statusPage = 0;
        updateStatusLine(s);
    }
}

}  // namespace varn
