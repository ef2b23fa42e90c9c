/*
 * Carries out the extended keys the SysOp presses at the local console. handleSysopKey is the
 * entry: function keys pick a status page, Alt keys run one action and then redraw the status
 * line, and a code it does not know is left in lastExtendedKey for others to read. Actions on a
 * caller are skipped while the waiting screen is up. Some of them finish in saveAndEndCall and
 * never return to the key handler. The online user update runs prompts in the middle of whatever
 * was interrupted, so it sets the input and screen aside and brings them back afterwards.
 */
#include "console/sysop_keys.h"

#include <array>
#include <cstdlib>
#include <random>
#include <string>

#include "console/console_context.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "console/node_requests.h"
#include "call/call_guards.h"
#include "console/dos_shell.h"
#include "line/input.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "platform/ascii.h"
#include "console/status_lines.h"
#include "users/limits_file.h"
#include "users/user_file.h"

namespace varn {

namespace {

constexpr int kBigTimeStep = 300;    // seconds, with more than 15 minutes left
constexpr int kSmallTimeStep = 60;
constexpr int kBigStepAboveMinutes = 15;
constexpr int kConfsPerBlock = 50;
constexpr int kMaxSecurityLevel = 255;

constexpr std::string_view kLockedOut = "You have been Locked Out!";

// The count is refreshed first so that the step fits the time left now: 16 minutes give 300
// seconds, 15 give 60.
int timeStep(ConsoleContext& s) {
    updateTimeUsed(s);
    return s.guards.minutesLeft > kBigStepAboveMinutes ? kBigTimeStep : kSmallTimeStep;
}

// Alt-=: five more minutes, or one when no more than 15 are left. The time
// goes through the call's time model, so an event still ends the call on time.
void giveTime(ConsoleContext& s) { adjustCallTime(s, timeStep(s)); }

// Alt--: five (or one) minutes less.
void takeTime(ConsoleContext& s) { s.call.callStart -= timeStep(s); }

[[noreturn]] void lockOut(ConsoleContext& s) {
    logCaller(s, LogFlag::Detail, "Lock Out Completed ...");
    setColourRed(s);
    newLines(s, 2);
    printLine(s, 2, kLockedOut);
    // Has to be set before saveAndEndCall, which does not return, for the record to be saved with
    // level 0.
    s.user.record.securityLevel = 0;
    saveAndEndCall(s, EndReason::ForcedOff);
}

[[noreturn]] void hangUpBySysop(ConsoleContext& s) {
    logCaller(s, LogFlag::Detail, "(Alt-H) Log Off by SysOp");
    saveAndEndCall(s, EndReason::ForcedOff);
}

// Alt-N: the caller goes as if the line had failed: some random bytes, then
// the end of the call.
[[noreturn]] void noiseLogOff(ConsoleContext& s) {
    logCaller(s, LogFlag::Detail, "(Alt-N) Log Off by SysOp");
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(s.clock.epochSeconds()));
    // The mask gives 0 to 32767, so the noise is 0 to 819 bytes long; a draw of 20000 gives 500.
    const int count = static_cast<int>(random() & 0x7FFF) / 40;
    std::string noise;
    for (int i = 0; i < count; ++i) noise += static_cast<char>(random() & 0xFF);
    showBoth(s, noise);
    saveAndEndCall(s, EndReason::ForcedOff);
}

void restartIdleDeadline(ConsoleContext& s) {
    // The limit is in seconds and is widened to 64 bits before it is multiplied: 300 becomes
    // 300000 ms.
    s.input.idleDeadline = s.clock.monotonicMs() + std::int64_t{s.cfg.keyboardIdleLimit} * 1000;
    s.input.idleWarned = false;
}

void sysopChatKey(ConsoleContext& s) {
    if (s.input.chatMode || !s.sysop.hooks.sysopChat) return;
    s.sysop.hooks.sysopChat(s);
    // Counted afresh from the end of the chat, so the time spent in it is not held against the
    // caller as idle time.
    restartIdleDeadline(s);
}

void remoteKeyboardKey(ConsoleContext& s) {
    bool& locked = s.line.remoteKeyboardLocked;
    locked = !locked;
    // What the caller typed meanwhile is thrown away.
    if (!locked) purgeInput(s);
}

// During a chat the update is open only with a NonAnsi terminal. The userUpdateActive test stops a
// second Alt-U, pressed at one of the update's own prompts, from starting another update inside
// the first.
bool userUpdateAllowed(const ConsoleContext& s) {
    return s.guards.loggedOn && !s.guards.fullScreenActive &&
           !(s.input.chatMode && s.display.terminalMode != TerminalMode::NonAnsi) && !s.sysop.userUpdateActive;
}

// ---- The online user update ----

// What the interrupted routine had read or been given: the update's own
// prompts must neither take the caller's stacked answers or typed-ahead keys
// nor leave their answers behind.
struct SavedInput {
    // The copies are made in the initialiser list, before the body empties the live stacked
    // answers and typed-ahead keys.
    explicit SavedInput(ConsoleContext& s)
        : s(s),
          answer(s.input),
          stacked(s.input.stackedAnswers),
          typeAhead(s.display.typeAhead),
          defaultShown(s.input.defaultShown) {
        s.input.stackedAnswers.clear();
        s.display.typeAhead.clear();
    }
    // Runs on every way out of the scope, also when an exception passes through it.
    ~SavedInput() {
        s.input.stackedAnswers = stacked;
        s.display.typeAhead = typeAhead;
        s.input.defaultShown = defaultShown;
    }
    ConsoleContext& s;
    SavedAnswer answer;
    std::string stacked;
    TypeAhead typeAhead;
    bool defaultShown;
};

std::string blockPrompt(int first) {
    const auto three = [](int n) {
        std::string t = std::to_string(n);
        // Pads to three digits: 50 becomes "050" and the prompt "Confs 050-099". The number must
        // not exceed 999, or the unsigned subtraction would wrap.
        return std::string(3 - t.size(), '0') + t;
    };
    return "Confs " + three(first) + "-" + three(first + kConfsPerBlock - 1);
}

// Edits the flags from first to first + 49, which must all lie inside conferenceAccess.
void editConferenceBlock(ConsoleContext& s, int first) {
    ConferenceFlags& access = s.user.conferenceAccess;
    std::string flags(access.begin() + first, access.begin() + first + kConfsPerBlock);
    std::string ruler;
    for (int i = 0; i < kConfsPerBlock; ++i) ruler += static_cast<char>('0' + i % 10);
    // The ruler and the flags stand over the answer field, which starts
    // after the prompt and its "? ".
    const std::string prompt = blockPrompt(first);
    // For the 13 characters of "Confs 000-049" this puts the bracket in column 15, so the ruler's
    // first digit and the first flag both stand in column 16.
    printPlain(s, 1, std::string(prompt.size() + 1, ' ') + "(" + ruler + ")");
    printPlain(s, 1, std::string(prompt.size() + 2, ' ') + flags);

    setColourYellow(s);
    promptInput(s, {.text = prompt, .maxLength = kConfsPerBlock, .fieldWidth = kConfsPerBlock,
                    .defaultAnswer = flags.c_str(), .raw = true, .mark = true});
    if (s.input.inputAnswer.empty()) return;
    std::string answer = s.input.inputAnswer;
    // A short answer is filled up with blanks, so flags beyond what was typed are cleared: ten
    // characters blank the other forty. Only an empty answer leaves the block untouched.
    answer.resize(kConfsPerBlock, ' ');
    for (int i = 0; i < kConfsPerBlock; ++i) access[static_cast<std::size_t>(first + i)] = asciiUpper(answer[i]);
}

// The level typed at " Security Lvl": a whole number, at most 255; false for
// an answer that is no number (the level then stays as it is).
bool typedLevel(const std::string& answer, int& level) {
    const char* text = answer.c_str();
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return false;
    // Limits the value before it is narrowed to int: 300 becomes 255 and -40 becomes -1. Text
    // after the digits is ignored, so "12x" gives 12.
    level = value > kMaxSecurityLevel ? kMaxSecurityLevel : static_cast<int>(value < -1 ? -1 : value);
    return true;
}

void editSecurityLevel(ConsoleContext& s) {
    newLines(s, 1);
    setColourYellow(s);
    const std::string current = std::to_string(s.user.record.securityLevel);
    promptInput(s, {.text = " Security Lvl", .maxLength = 3, .fieldWidth = 3, .defaultAnswer = current.c_str()});
    int level = 0;
    if (s.input.inputAnswer.empty() || !typedLevel(s.input.inputAnswer, level)) return;
    // Zero and negative levels lock the caller out and end the call here, so the code below only
    // sees 1 to 255.
    if (level < 1) {
        s.user.record.securityLevel = 0;
        setColourRed(s);
        newLines(s, 1);
        logCaller(s, LogFlag::Detail, "Lock Out Completed ...");
        printLine(s, 1, kLockedOut);
        saveAndEndCall(s, EndReason::ForcedOff);
    }
    s.user.record.securityLevel = static_cast<std::int16_t>(level);
    // Called after the new level is in the record, so that the limits are worked out from it.
    s.sysop.hooks.applyLimits(s);
    std::uint8_t& status = s.node.own.nodeStatus;
    // Only a node in one of the two chat states gets a new letter; any other status is kept and
    // the node record is not written.
    if (status == nodeAvailableForChat || status == nodeUnavailableForChat) {
        status = static_cast<std::uint8_t>(chatStatusLetter(s));
        writeOwnNodeRecord(s, /*whole=*/false);
    }
}

}  // namespace

// A level without limits takes the defaults; the SysOp's change shows the
// caller no refusal.
void SysopConsoleHooks::defaultApplyLimits(ConsoleContext& s) { (void)setCallerLimits(s); }

bool waitingScreenUp(const ConsoleContext& s) { return s.wait.screenUp; }

void onlineUserUpdate(ConsoleContext& s) {
    SysopConsoleState& c = s.sysop;
    c.userUpdateActive = true;
    // Clears the flag however the function is left; if it stayed set, Alt-U would be refused from
    // then on.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{c.userUpdateActive};

    SavedInput saved(s);
    const bool remote = !s.call.localLogon;
    if (remote) {
        sendRemoteColour(s, "\x1b[35;1m");
        sendRemoteText(s, "(Wait)");
    }
    // Set after "(Wait)" has gone out and before the first prompt, so the caller sees the notice
    // but none of the editing.
    s.line.remoteOutputSuspended = true;
    saveScreen(s, 1);
    newLines(s, 1);
    logCaller(s, LogFlag::Detail, "Online User Update by SysOp");

    // The blocks start at 0, 50, 100 and so on, so kConferenceCount has to be a multiple of 50 for
    // the last one to fit.
    for (int first = 0; first < kConferenceCount; first += kConfsPerBlock) editConferenceBlock(s, first);
    editSecurityLevel(s);

    s.line.remoteOutputSuspended = false;
    if (remote) {
        std::string rubout;
        // One round for each of the six characters of "(Wait)": step back, overwrite with a blank,
        // step back again.
        for (int i = 0; i < 6; ++i) rubout += "\b \b";
        sendRemoteText(s, rubout);
        sendRemoteColour(s, "\x1b[37;1m");
    }
    restoreScreen(s, 1);
    updateStatusLine(s);
}

std::uint8_t handleSysopKey(ConsoleContext& s, std::uint8_t scanCode) {
    const bool call = !waitingScreenUp(s);
    // Cleared first, so that after this call it is non-zero only for a key that was not acted on.
    s.local.lastExtendedKey = 0;
    if (scanCode >= scan::F1 && scanCode <= scan::F7) {
        // F1 gives page 0 and F7 page 6. Every press sets a new deadline, so the hold time starts
        // over.
        s.sysop.statusPage = scanCode - scan::F1;
        s.sysop.statusPageDeadline = s.clock.monotonicMs() + kStatusPageHoldMs;
        updateStatusLine(s);
        return 0;
    }
    switch (scanCode) {
    case scan::AltEquals:
        if (call) giveTime(s);
        break;
    case scan::AltMinus:
        if (call) takeTime(s);
        break;
    case scan::AltL:
        if (call && s.guards.loggedOn) lockOut(s);
        break;
    case scan::AltP:
        s.node.pageBell = !s.node.pageBell;
        break;
    case scan::AltJ:
        sysopDosShell(s);
        break;
    case scan::AltB:
        s.local.localSound = !s.local.localSound;
        break;
    case scan::AltH:
        if (call) hangUpBySysop(s);
        break;
    case scan::AltC:
        if (call) sysopChatKey(s);
        break;
    case scan::AltX:
        // Passing the own node number makes this a toggle: a second Alt-X withdraws the request.
        if (call) toggleDropRequest(s, s.cfg.nodeNumber);
        break;
    case scan::AltK:
        if (call) remoteKeyboardKey(s);
        break;
    case scan::AltN:
        if (call) noiseLogOff(s);
        break;
    case scan::AltU:
        if (call && userUpdateAllowed(s)) onlineUserUpdate(s);
        break;
    default:
        s.local.lastExtendedKey = scanCode;
        return 0;
    }
    // Reached after each Alt key whose action returns, since several change a flag shown on page
    // 1. On the waiting screen the call draws nothing.
    updateStatusLine(s);
    return 0;
}

}  // namespace varn
