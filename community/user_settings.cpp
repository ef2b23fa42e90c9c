/*
 * Shows and changes the caller's own settings, working directly on the session's user data in
 * s.user. userSettings prints the status display once, then loops on a one-letter menu whose
 * choices alter that data in memory, and calls saveUser when an empty answer ends the loop. Scan
 * marks are edited either as four rows of 50 positions or by one question per conference; both
 * ways end in the same s.user.scanSelection, where 'X' means selected and a blank means not. The
 * question method opens conferences as it goes, so it has to reopen the caller's own one
 * afterwards.
 */
#include "community/user_settings.h"

#include <cmath>
#include <string>
#include <string_view>

#include "call/callers_log.h"
#include "chat/sysop_page.h"
#include "common/names.h"
#include "community/community_context.h"
#include "files/protocol_choice.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon.h"
#include "logon/registration.h"
#include "messages/conference_join.h"
#include "platform/ascii.h"
#include "users/user_file.h"

namespace varn {

namespace {

// Fifty digits between brackets, each the last digit of a conference number in the row. The count
// must stay equal to kSlice, or the digits no longer stand above their flags.
constexpr std::string_view kRuler = "(01234567890123456789012345678901234567890123456789)";
// Conferences per row. Four rows of 50 make 200 flags, so ConferenceFlags must hold at least that
// many, and kRanges must name the same four rows.
constexpr std::size_t kSlice = 50;
constexpr const char* kRanges[] = {"000-049", "050-099", "100-149", "150-199"};

std::string wholeNumber(double k) { return std::to_string(static_cast<long long>(std::floor(k))); }

std::string terminalName(TerminalMode mode) {
    switch (mode) {
    case TerminalMode::NonAnsi: return "Non ANSI";
    case TerminalMode::BwAnsi: return "B&W ANSI";
    case TerminalMode::ColorAnsi: return "Color ANSI";
    }
    // Reached for a value outside the three enumerators, which is then shown as the plainest mode.
    return "Non ANSI";
}

// Hours wrap at 24 and odd seconds are dropped: 45296 gives 12:34, and 90000, which is 25 hours,
// gives 01:00. The input is taken to be zero or more.
std::string hhmm(int secondsOfDay) {
    const int h = secondsOfDay / 3600 % 24, m = secondsOfDay / 60 % 60;
    std::string out = (h < 10 ? "0" : "") + std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
    return out;
}

// One line of two items: the left from column 1, the right from column 41;
// trailing blanks removed.
void statusLine(CommunityContext& s, const std::string& left, const std::string& right) {
    std::string line = left;
    if (!right.empty()) {
        // A left item of 40 characters or more is not cut here, so the right one then follows it
        // directly; the joined line is cut at 79 characters.
        if (line.size() < 40) line.resize(40, ' ');
        line += right;
    }
    printPlain(s, 1, trimRight(line.substr(0, 79)));
}

// Copies one row of 50 flags; row 2 covers positions 100 to 149. The row must be 0 to 3 for a set
// of 200 flags.
std::string flagsText(const ConferenceFlags& flags, std::size_t range) {
    return std::string(flags.begin() + static_cast<std::ptrdiff_t>(range * kSlice),
                       flags.begin() + static_cast<std::ptrdiff_t>((range + 1) * kSlice));
}

void showFlagBlock(CommunityContext& s, std::string_view title, const ConferenceFlags& flags) {
    setColourMagenta(s);
    printLine(s, 1, title);
    setColourCyan(s);
    // Fourteen blanks and the ruler's opening bracket take 15 columns, the width of a label such
    // as "Confs 000-049: ", so the flags printed below fall under their digits.
    printLine(s, 1, std::string(14, ' ') + std::string(kRuler));
    setColourYellow(s);
    // The last row ends with two line ends instead of one, which leaves a blank line after the
    // block.
    for (std::size_t r = 0; r < 4; ++r)
        printPlain(s, r == 3 ? 2 : 1, std::string("Confs ") + kRanges[r] + ": " + flagsText(flags, r));
}

bool mayOrRefuse(CommunityContext& s, CommandSecurity entry) {
    // A level equal to the required one is enough: with 20 required, 20 passes and 19 is refused.
    // The message is printed here, so callers just leave the setting alone on false.
    if (s.user.record.securityLevel >= s.cfg.security(entry)) return true;
    setColourRed(s);
    printLine(s, 1, "Insufficient Security for Command!");
    return false;
}

}  // namespace

// Mixes the stored record with values of the present call. The captions are padded with leading
// blanks to 13 characters including the blank after the colon, so the values line up in both
// columns; a new pair should keep that width.
void showUserStatus(CommunityContext& s) {
    const UserRecord& r = s.user.record;
    setColourGreen(s);
    statusLine(s, "  User Name: " + s.call.callerNameMixed, " City/State: " + r.cityState);
    statusLine(s, "# Downloads: " + std::to_string(r.downloads), "  # Uploads: " + std::to_string(r.uploads));
    statusLine(s, " Download K: " + wholeNumber(r.downloadK), "   Upload K: " + wholeNumber(r.uploadK));
    statusLine(s, "Doors Entrd: " + std::to_string(r.doorsEntered), " Msgs Entrd: " + std::to_string(r.messagesEntered));
    statusLine(s, " # Times On: " + std::to_string(r.timesOn), "Expire Date: " + r.expirationDate);
    statusLine(s, "Page Length: " + std::to_string(r.pageLength), "Security Lv: " + std::to_string(r.securityLevel));
    statusLine(s, "   Terminal: " + terminalName(s.display.terminalMode),
               std::string("Expert Mode: ") + (r.expertMode != 0 ? "On" : "Off"));
    // Paging shows as Off when the page bell is off and sysopAvailable also says no; either of
    // them being true is enough for On.
    const bool pageOff = !s.node.pageBell && !sysopAvailable(s);
    // A stored 0 stands for no default protocol. The test keeps a zero character out of the
    // printed line.
    statusLine(s, std::string("  Xfer Prot: ") + (r.defaultProtocol != 0 ? std::string(1, r.defaultProtocol) : ""),
               std::string(" SysOp Page: ") + (pageOff ? "Off" : "On"));
    const char* editor = r.fullScreenEditor == EditorChoice::FullScreen   ? "Yes"
                         : r.fullScreenEditor == EditorChoice::LineEditor ? "No"
                                                                          : "Ask";
    statusLine(s, "Lst Fil Chk: " + r.lastFileCheckDate, std::string("  FS Editor: ") + editor);
    statusLine(s, "Voice Tel #: " + r.voicePhone, " Data Tel #: " + r.dataPhone);
    if (s.guards.eventsEnabled)
        statusLine(s, " Event Time: " + hhmm(s.guards.nextEventTime), " Event Date: " + s.guards.nextEventDate);
    statusLine(s, "  Cur. Date: " + s.clock.dateText(), "  Cur. Time: " + s.clock.timeText().substr(0, 5));
    // An empty previous date drops the whole line, the time with it.
    if (!s.logon.previousDateOn.empty())
        statusLine(s, "Lst Date On: " + s.logon.previousDateOn, "Lst Time On: " + s.logon.previousTimeOn);
    statusLine(s, " Logon Date: " + s.call.logonDate, " Logon Time: " + s.call.logonTime);
    statusLine(s, " Birth Date: " + r.birthDate, std::string(" Clear Scrn: ") + (r.clearScreen != 0 ? "Yes" : "No"));
    // Subtracted as signed long long, so the result can go below zero when the day's downloads
    // exceed the limit: 100 against 130 shows -30K.
    const long long dailyLeft =
        static_cast<long long>(s.user.limits.dailyDownloadK) - static_cast<long long>(r.downloadKToday);
    statusLine(s, " Caller Num: " + std::to_string(countCall(s, 0)),
               "   Daily DL: " + std::to_string(dailyLeft) + "K left for today");
}

void showConferenceSets(CommunityContext& s) {
    showFlagBlock(s, "Registered In Conferences:", s.user.conferenceAccess);
    showFlagBlock(s, "Conferences To Scan:", s.user.scanSelection);
}

void selectScanGrid(CommunityContext& s) {
    setColourMagenta(s);
    printLine(s, 2, "Place an 'X' Below a Conference # to Scan/Auto Read that Conference.");
    const std::string lead = s.display.terminalMode != TerminalMode::NonAnsi ? " " : "";
    // A reference, so a row takes effect as soon as it is answered, before the next one is asked.
    ConferenceFlags& scan = s.user.scanSelection;
    for (std::size_t r = 0; r < 4; ++r) {
        const std::string current = flagsText(scan, r);
        setColourCyan(s);
        printLine(s, 1, lead + std::string(14, ' ') + std::string(kRuler));
        setColourGreen(s);
        printPlain(s, 1, lead + std::string(14, ' ') + "(" + current + ")");
        setColourYellow(s);
        promptInput(s, {.text = std::string("Confs ") + kRanges[r], .maxLength = static_cast<int>(kSlice),
                        .fieldWidth = static_cast<int>(kSlice), .defaultAnswer = current, .raw = true,
                        .mark = true});
        // Brought to exactly 50 characters before the loop indexes it. A short answer is padded
        // with blanks, which clears the positions it did not reach. Whatever is not a blank counts
        // as a mark: a "y" at position 7 of the second row sets conference 57 to 'X'.
        std::string answer = s.input.inputAnswer.substr(0, kSlice);
        answer.resize(kSlice, ' ');
        for (std::size_t i = 0; i < kSlice; ++i) scan[r * kSlice + i] = answer[i] == ' ' ? ' ' : 'X';
    }
}

void selectScanYesNo(CommunityContext& s) {
    newLines(s, 1);
    // Kept because openConference replaces the current conference, whose name the question needs.
    // Both breaks below leave just the loop, so the caller's own conference is reopened on those
    // paths too; a new early return would leave the caller in another conference.
    const int home = s.conference.currentConferenceNumber;
    int offered = 0;
    for (int c = 0; c < kConferenceCount; ++c) {
        const auto i = static_cast<std::size_t>(c);
        if (s.user.conferenceAccess[i] != 'X') continue;
        // A conference that cannot be opened ends the walk, and it is not counted as offered.
        if (!openConference(s, c)) break;
        ++offered;
        setColourYellow(s);
        printLine(s, 0, "Scan ");
        setColourRed(s);
        printPlain(s, 0, s.conference.currentConference.name + " (" + std::to_string(c) + ")");
        setColourYellow(s);
        const bool selected = s.user.scanSelection[i] == 'X';
        promptInput(s, {.text = " Conference, (Q)uit", .maxLength = 1, .fieldWidth = 1,
                        .defaultAnswer = selected ? "Y" : "N"});
        // Tested before the flag is touched, so the conference being asked about keeps its state,
        // while answers given to earlier ones stand.
        if (!s.input.inputAnswer.empty() && asciiUpper(s.input.inputAnswer[0]) == 'Q') break;
        // Both tests use the state from before the question, so the second cannot undo the first.
        // An answer that is neither yes nor no changes nothing.
        if (selected && s.input.answerIsNo) s.user.scanSelection[i] = ' ';
        if (!selected && s.input.answerIsYes) s.user.scanSelection[i] = 'X';
    }
    (void)openConference(s, home);
    if (offered == 0) {
        setColourRed(s);
        printLine(s, 2, "There are no Conferences Available to You!");
    }
}

void scanSelectionCommand(CommunityContext& s) {
    newLines(s, 1);
    setColourCyan(s);
    promptInput(s, {.text = "Use 'Yes/No' Update Method", .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
    // Just a clear no leads to the grid; other answers take the question method, which is also the
    // default.
    if (s.input.answerIsNo)
        selectScanGrid(s);
    else
        selectScanYesNo(s);
    newLines(s, 1);
}

void userSettings(CommunityContext& s) {
    // A reference into the session, so the assignments in the cases below are what saveUser later
    // writes.
    UserRecord& r = s.user.record;
    newLines(s, 1);
    showUserStatus(s);
    for (;;) {
        newLines(s, 1);
        setColourYellow(s);
        printLine(s, 1, "(A)NSI On/Off, (C)ity/State, (V)oice Phone, (X)pert Mode On/Off, (F)S Editor,");
        printLine(s, 1, "(D)ata Phone, (B)irthdate, (L)ength, (P)assword, (M)essage Screen Clear,");
        printLine(s, 1, "Display Conference (I)nfo, (T)ransfer Protocol, (S)can Conferences");
        newLines(s, 1);
        setColourGreen(s);
        promptInput(s, {.text = "Change What, (Enter)=quit", .maxLength = 1, .fieldWidth = 1});
        newLines(s, 1);
        // Enter is the one way out of this loop, and the record is written here once for the
        // changes made during the visit.
        if (s.input.inputAnswer.empty()) {
            if (!saveUser(s)) fatalError(s, "Cannot Write User File");
            return;
        }
        switch (asciiUpper(s.input.inputAnswer[0])) {
        case 'A': askTerminalType(s, TerminalTypeAsked::ByCommand); break;
        case 'B': askBirthDate(s); break;
        case 'C': askCityState(s); break;
        case 'D': askDataPhone(s); break;
        case 'V': askVoicePhone(s); break;
        case 'F':
            setColourRed(s);
            promptInput(s, {.text = "Use Full Screen Editor: (Y)es, (N)o, (A)sk",
                            .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "A"});
            // An answer that is neither yes nor no means Ask, so the offered default "A" needs no
            // test of its own.
            r.fullScreenEditor = s.input.answerIsYes  ? EditorChoice::FullScreen
                                 : s.input.answerIsNo ? EditorChoice::LineEditor
                                                      : EditorChoice::Ask;
            break;
        case 'I': showConferenceSets(s); break;
        case 'L': askPageLength(s, PageLengthDefault::Current); break;
        case 'M':
            // A nonzero value counts as on and goes to 0; 0 goes to 1. Expert mode below toggles
            // in the same way.
            r.clearScreen = r.clearScreen != 0 ? 0 : 1;
            setColourGreen(s);
            printLine(s, 1, r.clearScreen != 0 ? "Clear Screen Before Each Message On ..."
                                               : "Clear Screen Before Each Message Off ...");
            break;
        case 'P': askNewPassword(s, PasswordChange::Optional); break;
        case 'S':
            setColourCyan(s);
            promptInput(s, {.text = "Use 'Yes/No' Update Method", .maxLength = 1, .fieldWidth = 1,
                            .defaultAnswer = "Y"});
            if (s.input.answerIsNo)
                selectScanGrid(s);
            else
                selectScanYesNo(s);
            break;
        case 'T':
            if (!mayOrRefuse(s, CommandSecurity::ResetMessagePointers)) break;
            r.defaultProtocol = chooseProtocol(s, "Default Transfer Protocol, (Enter)=no default", false);
            setColourRed(s);
            printLine(s, 1, std::string("Default Protocol Set To (") + r.defaultProtocol + ").");
            break;
        case 'X':
            if (!mayOrRefuse(s, CommandSecurity::ExpertMode)) break;
            r.expertMode = r.expertMode != 0 ? 0 : 1;
            setColourWhite(s);
            printLine(s, 1, r.expertMode != 0 ? "Expert Mode On ..." : "Expert Mode Off ...");
            break;
        default: break;
        }
    }
}

}  // namespace varn
