/*
 * Paints the console display shown between calls and turns the SysOp's keys there into a program
 * exit or a local logon. drawWaitingScreen lays down the fixed image first and the changing fields
 * over it; afterwards waitingFieldsStale tells whether updateWaitingFields has something new to
 * draw. Both keep their last drawn values in s.wait, along with the window position that
 * modemWindowPut advances byte by byte. Drawing only changes cells of s.screen: setWaitingStatus
 * alone also renders them, so other callers must see to that themselves.
 */
#include "call/waiting_screen.h"

#include <algorithm>
#include <string>

#include "call/call.h"
#include "call/exit_program.h"
#include "line/local_console.h"
#include "line/serial.h"

namespace varn {

namespace {

// Attributes.
constexpr std::uint8_t kBlank = 0x07;
constexpr std::uint8_t kLine = 0x03;       // cyan
constexpr std::uint8_t kLabel = 0x0E;      // yellow
constexpr std::uint8_t kTitle = 0x0A;      // light green
constexpr std::uint8_t kKey = 0x0B;        // light cyan
constexpr std::uint8_t kCentre = 0x0C;     // light red
constexpr std::uint8_t kText = 0x07;       // the words after a command key
constexpr std::uint8_t kField = 0x0F;      // bright white
constexpr std::uint8_t kWindow = 0x0F;

// Code page 437 line drawing: double tops and bottoms, single sides.
constexpr std::uint8_t kHorizontal = 0xCD;  // ═
constexpr std::uint8_t kVertical = 0xB3;    // │
constexpr std::uint8_t kTopLeft = 0xD5;     // ╒
constexpr std::uint8_t kTopRight = 0xB8;    // ╕
constexpr std::uint8_t kBottomLeft = 0xD4;  // ╘
constexpr std::uint8_t kBottomRight = 0xBE; // ╛
constexpr std::uint8_t kUpJoin = 0xCF;      // ╧ a side meeting a top line from above
constexpr std::uint8_t kLeftJoin = 0xB5;    // ╡ a bottom line meeting a side from the left

constexpr std::string_view kBanner = "Varnelle v2.09  -  Multi-Node Bulletin Board System";

// Rows and columns are 1-based here, as the layout is given.
void putChar(Call& s, int row, int col, std::uint8_t ch, std::uint8_t attr) {
    // Positions off the screen are dropped here, so the helpers below can pass text that runs past
    // column 80: it is clipped, not wrapped. The cells themselves are 0-based, hence the -1 on
    // both.
    if (row < 1 || row > LocalScreen::kRows || col < 1 || col > LocalScreen::kColumns) return;
    s.screen.at(row - 1, col - 1) = Cell{ch, attr};
}

void putText(Call& s, int row, int col, std::string_view text, std::uint8_t attr) {
    for (std::size_t i = 0; i < text.size(); ++i)
        putChar(s, row, col + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attr);
}

// A field of fixed width: the text cut to it, the rest blanked, so a shorter
// value never leaves the end of a longer one behind.
void putField(Call& s, int row, int col, std::string_view text, int width, std::uint8_t attr = kField) {
    // "Time Out!" in the 14-column status field gets five blanks after it, which wipe the tail of
    // a longer status such as "Initializing".
    std::string shown(text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(width))));
    shown.resize(static_cast<std::size_t>(width), ' ');
    // Bytes from files (a damaged node record) show as glyphs, but a NUL as a blank.
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    putText(s, row, col, shown, attr);
}

void putCentred(Call& s, int row, int col, int width, std::string_view text, std::uint8_t attr) {
    // The whole width is blanked first, because a shorter text starts further right and would
    // leave both ends of a longer one standing. The text is cut before centring so that the offset
    // cannot go negative: "F O R" in 24 columns from 32 starts at 32 + (24 - 5) / 2 = 41.
    putField(s, row, col, "", width, kBlank);
    if (text.size() > static_cast<std::size_t>(width)) text = text.substr(0, static_cast<std::size_t>(width));
    putText(s, row, col + (width - static_cast<int>(text.size())) / 2, text, attr);
}

void horizontalLine(Call& s, int row, int left, int right, std::uint8_t first, std::uint8_t last) {
    putChar(s, row, left, first, kLine);
    for (int c = left + 1; c < right; ++c) putChar(s, row, c, kHorizontal, kLine);
    putChar(s, row, right, last, kLine);
}

// Both end rows are included, so callers pass the rows between the corners.
void side(Call& s, int col, int top, int bottom) {
    for (int r = top; r <= bottom; ++r) putChar(s, r, col, kVertical, kLine);
}

// Written over a line that is already there, so it must come after horizontalLine. The text is not
// cut to the span.
void title(Call& s, int row, int left, int right, std::string_view text) {
    const int width = right - left + 1;
    putText(s, row, left + (width - static_cast<int>(text.size())) / 2, text, kTitle);
}

// All four edges belong to the frame, and the inside is left as it was. An empty name leaves the
// top line unbroken.
void box(Call& s, int top, int left, int bottom, int right, std::string_view name) {
    horizontalLine(s, top, left, right, kTopLeft, kTopRight);
    side(s, left, top + 1, bottom - 1);
    side(s, right, top + 1, bottom - 1);
    horizontalLine(s, bottom, left, right, kBottomLeft, kBottomRight);
    title(s, top, left, right, name);
}

// lastCol is the column of the last character: "Date:" with lastCol 13 fills columns 9 to 13.
void rightAligned(Call& s, int row, int lastCol, std::string_view text, std::uint8_t attr) {
    putText(s, row, lastCol - static_cast<int>(text.size()) + 1, text, attr);
}

void command(Call& s, int row, std::string_view key, std::string_view words) {
    constexpr int kCol = 58;
    putText(s, row, kCol, key, kKey);
    putText(s, row, kCol + static_cast<int>(key.size()) + 1, words, kText);
}

void drawImage(Call& s) {
    s.screen.clear(kBlank);

    box(s, 1, 2, 5, 78, "( BBS Information )");

    // System Status: its right side meets the Modem Session box, which also
    // closes it below row 12.
    horizontalLine(s, 6, 1, 31, kTopLeft, kTopRight);
    // The left side runs two rows further down than the right one, because in rows 12 and 13 the
    // Modem Session frame at column 27 closes the box.
    side(s, 1, 7, 13);
    side(s, 31, 7, 11);
    horizontalLine(s, 14, 1, 27, kBottomLeft, kLeftJoin);
    title(s, 6, 1, 31, "( System Status )");
    const std::string_view labels[] = {"Date:", "Time:", "Status:", "Beeps:", "Page Bell:", "BPS Rate:",
                                       "Idle Time:"};
    // Labels end in column 13 and the fields start in column 15, leaving one blank between them.
    for (int i = 0; i < 7; ++i) rightAligned(s, 7 + i, 13, labels[i], kLabel);

    box(s, 12, 27, 25, 54, "");
    putChar(s, 12, 31, kUpJoin, kLine);
    title(s, 12, 32, 54, "( Modem Session )");  // clear of the join
    // The side of the Modem Session box has just overwritten the join that ended the System Status
    // bottom line, so it is put back.
    putChar(s, 14, 27, kLeftJoin, kLine);

    const std::string_view centre[] = {"W A I T I N G", "F O R", "C A L L S"};
    for (int i = 0; i < 3; ++i) putCentred(s, 7 + i, 32, 24, centre[i], kCentre);

    box(s, 6, 56, 13, 79, "( Available Commands )");
    command(s, 7, "(Esc)", "Exit BBS");
    command(s, 8, "(L)", "Local Logon");
    command(s, 9, "(S)", "Snoop Logon");
    command(s, 10, "(Alt-J)", "DOS Shell");
    command(s, 11, "(Alt-P)", "Page Bell");
    command(s, 12, "(Alt-B)", "Beeps");

    box(s, 16, 56, 21, 80, "( Events )");
    const std::string_view eventLabels[] = {"Last Date:", "Last Time:", "Next Date:", "Next Time:"};
    for (int i = 0; i < 4; ++i) rightAligned(s, 17 + i, 68, eventLabels[i], kLabel);
}

std::string onOff(bool on) { return on ? "On " : "Off"; }

// The idle minutes count from the start of the run.
std::int64_t idleMinutes(Call& s) {
    // A negative start means not yet set. Minutes are whole ones, rounded down: 119999 ms is still
    // 1.
    if (s.wait.programStartMs < 0) s.wait.programStartMs = s.clock.monotonicMs();
    return (s.clock.monotonicMs() - s.wait.programStartMs) / 60000;
}

void scrollWindow(Call& s) {
    // Rows are copied from the top down, so each is read before it is overwritten. The window
    // constants are 1-based, so kModemWindowTop + r is already the 0-based row below the one being
    // filled. Only cells inside the frame move.
    for (int r = 0; r + 1 < kModemWindowRows; ++r)
        for (int c = 0; c < kModemWindowColumns; ++c)
            s.screen.at(kModemWindowTop - 1 + r, kModemWindowLeft - 1 + c) =
                s.screen.at(kModemWindowTop + r, kModemWindowLeft - 1 + c);
    for (int c = 0; c < kModemWindowColumns; ++c)
        s.screen.at(kModemWindowTop - 1 + kModemWindowRows - 1, kModemWindowLeft - 1 + c) = Cell{' ', kBlank};
}

void nextWindowRow(Call& s) {
    WaitState& w = s.wait;
    // windowRow stays within 0 to 11: a step to 12 scrolls the text up and stays on the last row.
    if (++w.windowRow >= kModemWindowRows) {
        scrollWindow(s);
        w.windowRow = kModemWindowRows - 1;
    }
}

void sendExitString(Call& s) {
    sendRemoteText(s, s.cfg.modemExitString);
    sendRemoteChar(s, '\r');
    // s.port can be null, so it is tested before use.
    if (s.port && !s.cfg.noModem) s.port->flush();
}

}  // namespace

void drawWaitingScreen(Call& s) {
    if (s.wait.programStartMs < 0) s.wait.programStartMs = s.clock.monotonicMs();
    s.screen.cursorVisible = false;
    // The image clears the whole screen, so the fields have to be written after it.
    drawImage(s);
    s.wait.screenUp = true;
    // The hook keeps a reference to the Call, which must outlive it.
    s.line.modemWindowEcho = [&s](std::uint8_t c) { modemWindowPut(s, c); };
    updateWaitingFields(s);
}

bool waitingFieldsStale(Call& s) {
    // Idle minutes, date and event fields are not compared; a change in them shows with the next
    // second.
    const WaitState& w = s.wait;
    return s.clock.epochSeconds() != w.fieldsSecond || w.status != w.fieldsStatus ||
           s.local.localSound != w.fieldsSound || s.node.pageBell != w.fieldsPageBell;
}

void updateWaitingFields(Call& s) {
    const Config& c = s.cfg;
    WaitState& w = s.wait;
    // The values are noted before anything is drawn. If the second turns during the drawing, the
    // next check finds the fields stale and draws them again.
    w.fieldsSecond = s.clock.epochSeconds();
    w.fieldsStatus = w.status;
    w.fieldsSound = s.local.localSound;
    w.fieldsPageBell = s.node.pageBell;
    putCentred(s, 2, 10, 62, c.bbsName + " (Node " + c.nodeNumberText + ")", kField);
    putCentred(s, 3, 10, 62, kBanner, kKey);

    putField(s, 7, 15, s.clock.dateText(), 8);
    putField(s, 8, 15, s.clock.timeText().substr(0, 5), 5);
    putField(s, 9, 15, s.wait.status, 14);
    putField(s, 10, 15, onOff(s.local.localSound), 3);
    putField(s, 11, 15, onOff(s.node.pageBell), 3);
    // Twelve columns from 15 end at 26, just short of the Modem Session frame in column 27; the
    // idle time below has the same limit.
    putField(s, 12, 15, c.noModem ? std::string("Local") : std::to_string(c.lockedBaudRate), 12);
    putField(s, 13, 15, std::to_string(idleMinutes(s)) + " mins", 12);

    // With events off the four fields are blanked, not left with old values.
    const bool events = s.guards.eventsEnabled;
    const NodeRecord& own = s.node.own;
    putField(s, 17, 70, events ? own.lastEventDate : "", 8);
    putField(s, 18, 70, events ? own.lastEventTime : "", 8);
    putField(s, 19, 70, events ? s.guards.nextEventDate : "", 8);
    putField(s, 20, 70, events ? s.wait.events.nextEventTimeText : "", 8);
}

void setWaitingStatus(Call& s, std::string_view text) {
    s.wait.status = std::string(text);
    // The text is kept even while the screen is down, and the next drawWaitingScreen shows it.
    if (!s.wait.screenUp) return;
    updateWaitingFields(s);
    renderLocalScreen(s);
}

void modemWindowPut(Call& s, std::uint8_t c) {
    WaitState& w = s.wait;
    if (c == '\r') {
        w.windowCol = 0;
        return;
    }
    if (c == '\n') {
        nextWindowRow(s);
        return;
    }
    // The wrap waits for the next glyph. After 26 characters the column is 26, and a CR LF then
    // moves down one row only; wrapping at once would leave an empty row.
    if (w.windowCol >= kModemWindowColumns) {
        w.windowCol = 0;
        nextWindowRow(s);
    }
    s.screen.at(kModemWindowTop - 1 + w.windowRow, kModemWindowLeft - 1 + w.windowCol) = Cell{c, kWindow};
    ++w.windowCol;
}

WaitingCommand waitingCommand(std::uint8_t key) {
    switch (key) {
        case kEscKey: return WaitingCommand::Exit;
        case 'L': case 'l': return WaitingCommand::LocalLogon;
        case 'S': case 's': return WaitingCommand::SnoopLogon;
        // Key 0, which pollWaitingKeys gives when there is nothing to return, ends up here too.
        default: return WaitingCommand::None;
    }
}

std::uint8_t pollWaitingKeys(Call& s) { return s.pollLocalKeys(); }

void exitFromWaitingScreen(Call& s) {
    sendExitString(s);
    exitProgram(s, 4);
}

void takeLocalLogon(Call& s, bool snoop) {
    // The snoop test comes first, so S sends nothing to the modem, whatever noModem says.
    if (snoop)
        s.call.snoopLogon = true;
    else if (!s.cfg.noModem)
        sendExitString(s);
    s.call.eightN1 = true;
    s.call.localLogon = true;
    // No CONNECT line is read for a console logon, so the configured locked rate stands in for
    // both speeds.
    s.call.connectSpeed = s.cfg.lockedBaudRate;
    s.call.portSpeed = s.cfg.lockedBaudRate;
    closeWaitingScreen(s);
}

void closeWaitingScreen(Call& s) {
    s.line.modemScreenMode = false;
    // From here on setWaitingStatus only stores its text and no longer draws over the call's
    // screen.
    s.wait.screenUp = false;
    s.screen.clear();
    s.screen.cursorVisible = true;
}

}  // namespace varn
