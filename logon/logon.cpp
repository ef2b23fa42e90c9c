/*
 * Leads a caller through the logon: the terminal type and welcome screen, the name, the password
 * and its failure, and then the checks and screens that turn a loaded user record into a running
 * session. The steps are separate routines that pass their results on in s.call, s.logon and
 * s.user.record; completeLogon comes last and needs the caller's record loaded. A refusal ends the
 * call on the spot and does not return to the step that found it. The quick logon, set at the
 * terminal-type prompt, skips the screens and pauses but not the checks of security and
 * conferences.
 */
#include "logon/logon.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/dates.h"
#include "common/names.h"
#include "logon/logon_context.h"
#include "call/callers_log.h"
#include "platform/ascii.h"
#include "users/password_check.h"
#include "messages/conference_join.h"
#include "nodes/node_record.h"
#include "platform/dos_path.h"
#include "call/call_guards.h"
#include "displays/display_file.h"
#include "line/input.h"
#include "line/output.h"
#include "users/limits.h"
#include "logon/registration.h"
#include "users/user_file.h"

namespace varn {

namespace {

constexpr int kNameAttempts = 6;

// A refusal of the completed logon: its red message and its detail line (if
// it has one);
// then the time used is booked and the call ends.
[[noreturn]] void refuseLogon(LogonContext& s, std::string_view message, int newlineCount, std::string_view logLine) {
    setColourRed(s);
    printPlain(s, newlineCount, message);
    if (!logLine.empty()) logCaller(s, LogFlag::Detail, logLine);
    endRefusedLogon(s);
}

// The caller's name on another node that is in use.
bool onAnotherNode(LogonContext& s) {
    const int own = ownNodeIndex(s);
    const int nodes = std::min<int>(s.cfg.nodeCount, kNodeFileRecords);
    bool found = false;
    for (int index = 0; index < nodes && !found; ++index) {
        // The caller's own node is passed over, since it may already carry this name and would
        // refuse every logon.
        if (index == own) continue;
        const std::optional<NodeRecord> r = readNodeRecord(s, index);
        // A record that cannot be read counts as a node not in use.
        found = r && r->nodeStatus != nodeInactive && r->userName == s.call.callerName;
    }
    return found;
}

void writeOwnNodeStatus(LogonContext& s) {
    s.node.own.nodeStatus = static_cast<std::uint8_t>(chatStatusLetter(s));
    writeOwnNodeRecord(s, /*whole=*/false);
}

// The screen of the caller's security level, shown without its variants,
// without abort and with the time checks held until the display ends.
bool showSecurityScreen(LogonContext& s) {
    const std::string base = s.cfg.securityScreenDir + "\\" + std::to_string(s.user.record.securityLevel);
    // Set before the look for the file, so that the look and the display go by the same plain
    // name. When there is no file, no display follows and the flag is taken back here.
    s.display.noSecurityVariants = true;
    const bool exists = displayFileExists(s, base);
    if (!exists) {
        s.display.noSecurityVariants = false;
        return false;
    }
    s.display.breakAllowed = false;
    s.guards.suspendTimeChecks = true;
    showDisplayFile(s, base);
    return true;
}

// The display file the SysOp left for this caller's next logon.
bool showUserLogonFile(LogonContext& s) {
    UserRecord& r = s.user.record;
    if (r.userLogonFile.empty()) return false;
    s.display.noSecurityVariants = true;
    if (!displayFileExists(s, r.userLogonFile)) {
        s.display.noSecurityVariants = false;
        return false;
    }
    showDisplayFile(s, r.userLogonFile);
    logCaller(s, LogFlag::Detail, "User Specific Logon File Displayed");
    if (s.cfg.deleteUserLogonFile != 0) {
        // What is deleted is the file the display last noted, turned from its DOS path into one of
        // the host. The name in the record is cleared even when the removal fails, so the next
        // logon does not show the file again.
        PathResult shown = resolveDosPath(s.displayFiles.lastDisplayFile);
        if (shown.ok() && !shown.path.empty()) std::remove(shown.path.c_str());
        r.userLogonFile.clear();
    }
    return true;
}

// The intro file of the conference joined at logon; it counts as shown for
// the rest of the call.
void showConferenceIntro(LogonContext& s) {
    const ConferenceState& c = s.conference;
    const std::string& intro = c.currentConference.introFile;
    if (intro.empty() || !displayFileExists(s, intro)) return;
    showDisplayFile(s, intro);
    const int n = c.currentConferenceNumber;
    // Conference 0 may show its intro but is not marked; the range test also keeps the index
    // inside the array.
    if (n > 0 && n < kConferenceCount) s.call.conferenceIntroShown[static_cast<std::size_t>(n)] = 'X';
}

void checkExpiration(LogonContext& s) {
    UserRecord& r = s.user.record;
    const std::int32_t expires = dateOrderKey(r.expirationDate);
    // A key of 0 means no expiration. The day itself already counts as expired: with 03/10/95 in
    // the record, a logon on 03/10/95 goes on to the lines below.
    if (expires == 0 || dateOrderKey(s.call.logonDate) < expires) return;
    if (!s.call.quickLogon) showDisplayFile(s, s.cfg.expiredFile);
    s.user.conferenceAccess = s.user.expiredAccess;
    // The lower level must be in the record before the limits are applied and the status letter is
    // worked out again.
    r.securityLevel = r.expirationSecurity;
    applyLimits(s);
    s.node.own.nodeStatus = static_cast<std::uint8_t>(chatStatusLetter(s));
    // With the old date gone the change is made once; completeLogon saves it with the record.
    r.expirationDate = "00/00/00";
}

void birthdayCheck(LogonContext& s) {
    UserRecord& r = s.user.record;
    // A birth date that is not a real one is asked again, as a missing one is.
    if (!isRealDate(r.birthDate)) {
        askBirthDate(s);
        newLines(s, 1);
        return;
    }
    // Only month and day are compared: 07/04/61 and a logon on 07/04/95 both begin with "07/04".
    // The length tests keep short dates from matching.
    if (r.birthDate.size() < 5 || s.call.logonDate.size() < 5 ||
        r.birthDate.compare(0, 5, s.call.logonDate, 0, 5) != 0)
        return;
    logCaller(s, LogFlag::Detail, "Birthday File Displayed");
    showDisplayFile(s, s.cfg.birthdayFile);
    pressAnyKey(s);
    newLines(s, 1);
}

}  // namespace

bool askTerminalType(LogonContext& s, TerminalTypeAsked where) {
    InputState& in = s.input;
    promptInput(s, {.text = "Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI",
                    .maxLength = 3, .fieldWidth = 3, .defaultAnswer = "N"});
    const char first = in.inputAnswer.empty() ? 'N' : asciiUpper(in.inputAnswer[0]);
    // Only the first letter counts, and whatever is not B or C, an empty answer included, gives
    // Non ANSI.
    s.display.terminalMode = first == 'B' ? TerminalMode::BwAnsi : first == 'C' ? TerminalMode::ColorAnsi : TerminalMode::NonAnsi;
    if (where == TerminalTypeAsked::ByCommand || in.answerWordCount <= 1) return false;

    // The third character is the first after a one-letter type and a blank: "C Q" gives colour and
    // asks to skip the welcome, "C =" starts the quick logon.
    const char third = in.inputAnswer.size() > 2 ? in.inputAnswer[2] : '\0';
    if (third == '=' && !s.cfg.quickLogonPassword.empty()) {
        // Set before the password is asked, because wrong tries at the quick-logon password are
        // not to be logged.
        s.call.quickLogon = true;
        // checkPassword reads this from the logon state, so it is on only around this one check
        // and off again before the caller's own password is asked.
        s.logon.passwordWithData = true;
        if (!checkPassword(s, 3, s.cfg.quickLogonPassword)) {
            newLines(s, 1);
            endCall(s, EndReason::ForcedOff);
        }
        s.logon.passwordWithData = false;
        newLines(s, 1);
        return true;
    }
    return third == 'Q' || third == 'q';
}

void showWelcome(LogonContext& s) {
    const bool quick = askTerminalType(s, TerminalTypeAsked::AtLogon);
    // A typed Q counts only where the configuration lets the welcome be skipped; a quick logon
    // skips it in any case.
    if ((quick && s.cfg.welcomeSkippable != 0) || s.call.quickLogon) return;
    s.display.nonStop = true;
    s.display.breakAllowed = s.cfg.welcomeSkippable != 0;
    showDisplayFile(s, s.cfg.welcomeFile);
}

void askUserName(LogonContext& s) {
    InputState& in = s.input;
    for (;;) {
        // The count goes up before the question, so six questions are asked and the seventh pass
        // ends the call. Empty and refused answers use up a try as well.
        if (++s.logon.nameAttempts > kNameAttempts) {
            newLines(s, 1);
            endCall(s, EndReason::ForcedOff);
        }
        newLines(s, 1);
        setColourYellow(s);
        promptInput(s, {.text = "What is your full name (first and last)",
                        .maxLength = 25, .fieldWidth = 25, .sevenE1Check = true});
        if (in.inputAnswer.empty()) continue;

        std::string name = toUpper(in.inputAnswer);
        std::replace(name.begin(), name.end(), ';', ' ');
        // Blanks at the ends (a ';' typed there) are no part of the name and
        // would let a one-word name pass as two words.
        name = trimBlanks(name);
        if (name.empty() || name == "ALL") continue;
        // Exactly one blank is required: "JOHN SMITH" passes, while "JOHN" and "JOHN VAN DYKE" are
        // both asked again.
        if (s.cfg.allowOneWordNames == 0 && std::count(name.begin(), name.end(), ' ') != 1) {
            newLines(s, 1);
            // The next pass begins with the newline that ends this line.
            setColourRed(s);
            printLine(s, 0, "Sorry, this BBS requires a two-word (first and last) name!");
            continue;
        }
        s.call.callerName = name;
        s.call.callerNameMixed = mixedCase(name);
        // For a one-word name find gives npos, and the whole name becomes the first name.
        s.call.callerFirstName = s.call.callerNameMixed.substr(0, s.call.callerNameMixed.find(' '));
        return;
    }
}

const char* logonTerminalText(const LogonContext& s) {
    // A 7E1 line is reported as such whatever terminal type was chosen.
    if (!s.call.eightN1) return "7E1";
    switch (s.display.terminalMode) {
    case TerminalMode::BwAnsi: return "B&W";
    case TerminalMode::ColorAnsi: return "Color";
    default: return "Non";
    }
}

// Needs the name, the terminal type and the connect speed to be known. A remote colour caller
// gives, for example, "03/10/95 JOHN SMITH (9600) (Color)".
void buildLogonLine(LogonContext& s) {
    s.call.speedText = s.call.localLogon ? std::string("Local") : std::to_string(s.call.connectSpeed);
    s.logon.logonLine = s.call.logonDate + " " + s.call.callerName + " (" + s.call.speedText + ") (" +
                        logonTerminalText(s) + ")";
}

bool checkPassword(LogonContext& s, int tries, std::string_view password) {
    return askPassword(s, tries, password, s.logon.passwordWithData);
}

void handlePasswordFailure(LogonContext& s) {
    // The caller has not proved to be the owner of the loaded record, so the call is cut loose
    // from it before anything else happens.
    s.call.userRecordNumber = -1;
    s.call.recordClaim = RecordClaim::Refused;
    setColourRed(s);
    newLines(s, 1);
    // Conference 0 has to be open before the message is offered; without it the call ends here.
    if (!openConference(s, 0)) {
        printLine(s, 1, "Sorry, Cannot Join Conference # 0!");
        logCaller(s, LogFlag::Detail, "Conference # 0 Not Available!");
        endCall(s, EndReason::ForcedOff);
    }
    s.displayFiles.macrosDisabled = true;
    // The message is offered only where message entry can take it.
    if (s.logon.hooks.passwordFailureMessage) {
        promptInput(s, {.text = "Leave a Message to the SysOp Regarding Password Failure",
                        .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
        if (!s.input.answerIsNo) {
            // The message gets a budget of its own: 400 seconds, with the time the record's owner
            // used earlier today left out, and security level 0 in place of the owner's.
            s.call.usedBeforeCall = 0;
            s.call.allowedToday = 400;
            s.user.record.securityLevel = 0;
            s.logon.hooks.passwordFailureMessage(s);
        }
    }
    setColourRed(s);
    newLines(s, 1);
    printLine(s, 1, "Excessive Password Failures, Logging You Off!");
    logCaller(s, LogFlag::Detail, "Excessive Logon Password Failures!");
    // Ends without storing the minutes used, unlike endRefusedLogon: this time must not be charged
    // to the owner of the name.
    endCall(s, EndReason::ForcedOff);
}

// Used for callers whose logon was otherwise complete, so the minutes go into their own record.
void endRefusedLogon(LogonContext& s) { saveAndEndCall(s, EndReason::ForcedOff); }

void completeLogon(LogonContext& s) {
    UserRecord& r = s.user.record;
    LogonState& logon = s.logon;
    const bool quick = s.call.quickLogon;

    s.guards.loggedOn = true;
    resetDisplayState(s);
    if (s.display.hooks.updateStatusLine) s.display.hooks.updateStatusLine(s);
    newLines(s, 1);

    if (onAnotherNode(s)) refuseLogon(s, s.call.callerName + " is Logged Onto Another Node!", 1, {});

    // The two refusals need no break, because refuseLogon does not return.
    switch (joinLowestConference(s)) {
    case FirstConference::Joined:
        break;
    case FirstConference::NoneAllowed:
        refuseLogon(s, "You have no Conference to Join!", 1, "User has no Conference to Join!");
    case FirstConference::NotAvailable:
        refuseLogon(s, "Sorry, no Conferences are Available to You!", 1, "No Conferences are Available to User!");
    }

    // The previous logon as the record holds it; a caller who registered in
    // this call keeps the "None" registration gave.
    if (!logon.registeredThisCall) {
        logon.previousDateOn = r.lastDateOn;
        logon.previousTimeOn = r.lastTimeOn;
    }
    r.lastDateOn = s.call.logonDate;
    r.lastTimeOn = s.call.logonTime;

    if (!quick) {
        bool shown = showSecurityScreen(s);
        newLines(s, 1);
        // The call stands on the left of the || so that it runs even when the security screen was
        // shown; the other way round it would be skipped.
        shown = showUserLogonFile(s) || shown;
        if (shown) pressAnyKey(s);
    }

    // Checked after the screens, so a caller at level 0 still sees the screen for that level
    // before being refused. A quick logon is checked too.
    if (r.securityLevel < 1) refuseLogon(s, "You are Locked Out of this BBS!", 2, "User is Locked Out of BBS!");

    writeOwnNodeStatus(s);
    checkExpiration(s);

    // Comes after checkExpiration, so an expired caller is measured by the lowered level.
    if (r.securityLevel < s.cfg.limitedNodeSecurity) {
        showDisplayFile(s, s.cfg.limitedNodeFile);
        refuseLogon(s, "Sorry, this is a Limited Access Node!", 1, "Sorry, this is a Limited Access Node!");
    }

    if (!quick) {
        if (logon.hooks.mailScanAtLogon && r.securityLevel >= s.cfg.security(CommandSecurity::MailScan)) logon.hooks.mailScanAtLogon(s);
        if (logon.previousDateOn != s.call.logonDate) showConferenceIntro(s);
        pressAnyKey(s);
    }

    ++r.timesOn;
    countCall(s, 1);
    // The record holds the call from here on, whatever ends it.
    updateTimeUsed(s);
    s.guards.hooks.saveCallerRecord(s, s.guards.secondsUsed / 60);

    // Only a remote caller pages the SysOp, and only after the save, so a call that ends during
    // the page is already in the record.
    if (!s.call.localLogon && logon.hooks.pageSysop) {
        if (r.autoPage == AutoPage::Invisible) logon.hooks.pageSysop(s, false);
        if (r.autoPage == AutoPage::Visible) logon.hooks.pageSysop(s, true);
    }

    newLines(s, 1);
    adjustCallTime(s, 0);

    if (!quick) birthdayCheck(s);

    s.files.newSinceDate = r.lastFileCheckDate;
    // Door 0 means none. It opens as the last step, with the record saved and the file date for
    // the session set.
    const int door = s.user.limits.logonDoor;
    if (door != 0 && logon.hooks.openLogonDoor) logon.hooks.openLogonDoor(s, door);
}

}  // namespace varn
