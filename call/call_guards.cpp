// The time model of a call and the one way a call ends.
//
// Time is counted in wall-clock seconds from callStart: giving time moves
// callStart later, taking it moves callStart earlier. The cut for the next
// event is time taken off this call so that it ends when the event is due;
// it is not counted as used.
#include "call/call_guards.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/dates.h"
#include "call/call.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "call/exit_program.h"
#include "line/input.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "users/user_file.h"

namespace varn {

namespace {

constexpr int kWarnFromMinutes = 3;
constexpr std::int64_t kBankOfferSeconds = 30;
constexpr std::int64_t kEndDrainMs = 4000;
constexpr int kSecondsPerDay = 86400;

constexpr std::string_view kEventNotice = "Time Adjusted for this Call, due to Daily Event.  ";
constexpr std::string_view kBankOffer = "Time Expired.  30 Seconds: Remove Time from Time Bank to Stay on BBS";

void flushPort(Call& s) {
    if (s.port) s.port->flush();
}

void printEventNotice(Call& s) {
    setColourRed(s);
    if (s.guards.uploadInProgress) {
        newLines(s, 1);
        printLine(s, 0, std::string(" ") + std::string(kEventNotice));
    } else {
        printLine(s, 2, kEventNotice);
    }
}

[[noreturn]] void expire(Call& s) {
    s.guards.hooks.saveCallerRecord(s, s.guards.secondsUsed / 60);
    endCall(s, EndReason::TimeExpired);
}

// "Time Up in N Minutes!" for one second, once at each of the last minutes.
void warnLastMinutes(Call& s) {
    CallGuardState& g = s.guards;
    if (g.minutesLeft > kWarnFromMinutes || !g.loggedOn || g.fullScreenActive) {
        g.lastWarnedMinutes = 0;
        return;
    }
    if (g.minutesLeft == g.lastWarnedMinutes) return;
    g.lastWarnedMinutes = g.minutesLeft;
    showBoth(s, "Time Up in " + std::to_string(g.minutesLeft) + " Minutes!");
    flushPort(s);
    s.clock.sleepMs(1000);
    std::string rubout;
    for (int i = 0; i < 21; ++i) rubout += "\b \b";
    showBoth(s, rubout);
}

// Seconds from now to the next event, or -1 when it is further away than tomorrow.
std::int64_t secondsToEvent(Call& s) {
    const CallGuardState& g = s.guards;
    const std::string today = s.clock.dateText();
    const std::int64_t now = s.clock.secondsSinceMidnight();
    if (g.nextEventDate == today) return std::max<std::int64_t>(0, g.nextEventTime - now);
    if (g.nextEventDate == dayAfter(today)) return g.nextEventTime - now + kSecondsPerDay;
    if (compareDates(g.nextEventDate, today) < 0) return 0;
    return -1;
}

void showEndScreens(Call& s, EndReason reason) {
    CallGuardState& g = s.guards;
    switch (reason) {
    case EndReason::LoggedOff:
        g.suspendTimeChecks = true;
        s.display.nonStop = true;
        if (g.hooks.showGoodbyeFile) g.hooks.showGoodbyeFile(s);
        break;
    case EndReason::DroppedCarrier:
        // Only the SysOp can still see it.
        showLocalText(s, "\r\n\r\n");
        showLocalText(s, "\x1b[31;1m");
        showLocalText(s, "Carrier Lost ...\r\n");
        break;
    case EndReason::TimeExpired:
    case EndReason::Idle:
        g.suspendTimeChecks = true;
        s.display.nonStop = true;
        setColourRed(s);
        newLines(s, 2);
        if (reason == EndReason::Idle)
            printLine(s, 2, "Keyboard Idle Time Exceeded ...");
        else if (g.eventCut != 0)
            printLine(s, 2, "Time for Daily Event!  Call Back Later ...");
        else
            printLine(s, 2, "Daily Time Limit Exceeded ...");
        if (g.hooks.showGoodbyeFile) g.hooks.showGoodbyeFile(s);
        break;
    case EndReason::LoggedOffExit:
        g.suspendTimeChecks = true;
        newLines(s, 1);
        if (g.hooks.showGoodbyeFile) g.hooks.showGoodbyeFile(s);
        break;
    default:
        break;
    }
}

}  // namespace

void storeMinutesAndSaveUser(Call& s, int minutesUsedToday) {
    s.user.record.minutesUsedToday = static_cast<std::int16_t>(std::clamp(minutesUsedToday, -32768, 32767));
    // A record the file does not take keeps its old state there; the call,
    // or its end, goes on all the same.
    (void)saveUser(s);
}

int callerTimeBankMinutes(Call& s) { return s.user.record.timeBankMinutes; }

void emptyCallerTimeBank(Call& s) { s.user.record.timeBankMinutes = 0; }

void updateTimeUsed(Call& s) {
    CallGuardState& g = s.guards;
    const std::int64_t counted = s.clock.epochSeconds() - s.call.callStart + s.call.usedBeforeCall;
    g.secondsUsed = static_cast<std::int32_t>(counted - g.eventCut);
    g.minutesLeft = static_cast<int>((s.call.allowedToday - counted) / 60);
}

namespace {

// The time check; `plain` is set when it only gave the minutes (a warning
// of the last minutes aside, which it gives once): the same values and the
// same second give the same answer and nothing more to do.
int fullTimeCheck(Call& s, bool& plain) {
    CallGuardState& g = s.guards;
    plain = false;
    for (;;) {
        updateTimeUsed(s);
        if (g.suspendTimeChecks || s.input.chatMode) {
            plain = true;
            return g.minutesLeft;
        }
        if (g.minutesLeft >= 1) {
            warnLastMinutes(s);
            plain = true;
            return g.minutesLeft;
        }

        // Time is up.
        const int bank = g.hooks.timeBankMinutes(s);
        const RecordClaim claim = s.call.recordClaim;
        // A bank is offered only to the caller who gave the record's password:
        // before that, the offer waits for it; after a wrong one, there is none.
        if (claim == RecordClaim::Unproven && g.eventCut == 0 && bank > 0) return g.minutesLeft;
        const bool offerPossible = claim == RecordClaim::Proven && g.eventCut == 0 && bank > 0;
        const std::int64_t now = s.clock.epochSeconds();
        // Reached from inside the offer's own prompt (its screen is cleared already).
        if (offerPossible && g.bankOfferDeadline != 0 && now < g.bankOfferDeadline) return g.minutesLeft;

        // A full screen gives way to the offer or to the last screens.
        if (g.fullScreenActive) {
            showBoth(s, "\x1b[2J");
            if (s.display.hooks.updateStatusLine) s.display.hooks.updateStatusLine(s);
        }
        if (!offerPossible) expire(s);
        if (g.bankOfferDeadline != 0) expire(s);  // the offer's 30 seconds are over

        g.bankOfferDeadline = now + kBankOfferSeconds;
        newLines(s, 1);
        setColourRed(s);
        bool declined;
        {
            SavedAnswer saved(s.input);  // the answer of a command in progress survives the offer
            promptInput(s, {.text = kBankOffer, .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
            declined = s.input.answerIsNo;
        }
        g.bankOfferDeadline = 0;
        if (declined) expire(s);
        adjustCallTime(s, bank * 60);
        g.hooks.emptyTimeBank(s);
    }
}

TimeCheckMemo memoOf(const Call& s) {
    const CallGuardState& g = s.guards;
    return {.valid = true,
            .runSecond = 0,
            .callStart = s.call.callStart,
            .allowedToday = s.call.allowedToday,
            .usedBeforeCall = s.call.usedBeforeCall,
            .eventCut = g.eventCut,
            .minutesLeft = g.minutesLeft,
            .lastWarnedMinutes = g.lastWarnedMinutes,
            .suspendTimeChecks = g.suspendTimeChecks,
            .chatMode = s.input.chatMode,
            .loggedOn = g.loggedOn,
            .fullScreenActive = g.fullScreenActive};
}

bool memoHolds(const TimeCheckMemo& m, const Call& s, std::int64_t runSecond) {
    const CallGuardState& g = s.guards;
    return m.valid && m.runSecond == runSecond && m.callStart == s.call.callStart &&
           m.allowedToday == s.call.allowedToday && m.usedBeforeCall == s.call.usedBeforeCall &&
           m.eventCut == g.eventCut && m.minutesLeft == g.minutesLeft &&
           m.lastWarnedMinutes == g.lastWarnedMinutes && m.suspendTimeChecks == g.suspendTimeChecks &&
           m.chatMode == s.input.chatMode && m.loggedOn == g.loggedOn && m.fullScreenActive == g.fullScreenActive;
}

}  // namespace

int checkTimeLeft(Call& s) {
    bool plain = false;
    return fullTimeCheck(s, plain);
}

namespace {

// The full check of checkTimeLeftAt, apart so that the memo's answer costs
// no more than its compares.
[[gnu::noinline]] int timeCheckAt(Call& s, std::int64_t runSecond) {
    CallGuardState& g = s.guards;
    bool plain = false;
    const int left = fullTimeCheck(s, plain);
    g.timeCheckMemo = memoOf(s);
    g.timeCheckMemo.valid = plain;
    g.timeCheckMemo.runSecond = runSecond;
    return left;
}

}  // namespace

int checkTimeLeftAt(Call& s, std::int64_t coarseMs) {
    const std::int64_t runSecond = coarseMs / 1000;
    if (memoHolds(s.guards.timeCheckMemo, s, runSecond)) return s.guards.minutesLeft;
    return timeCheckAt(s, runSecond);
}

void adjustCallTime(Call& s, int seconds) {
    CallGuardState& g = s.guards;
    if (g.eventCut != 0) {
        if (g.eventCut + seconds > 0) {
            // The event still ends the call at the same moment.
            g.eventCut += seconds;
            printEventNotice(s);
            return;
        }
        // More time is taken than the cut held: the cut is used up and the
        // rest comes off the call itself.
        seconds += g.eventCut;
        g.eventCut = 0;
    }
    s.call.callStart += seconds;
    if (!g.eventsEnabled) return;

    const std::int64_t secondsLeft = std::int64_t{checkTimeLeft(s)} * 60;
    const std::int64_t toEvent = secondsToEvent(s);
    if (toEvent >= 0 && toEvent < secondsLeft) {
        g.eventCut = static_cast<std::int32_t>(secondsLeft - toEvent);
        printEventNotice(s);
        s.call.callStart -= g.eventCut;
    }
}

void endCall(Call& s, EndReason reason) {
    CallGuardState& g = s.guards;
    const bool again = g.endingCall;
    g.endingCall = true;
    if (!again) {
        if (g.hooks.leaveNodeChat) g.hooks.leaveNodeChat(s);
        showEndScreens(s, reason);
    }
    if (s.call.callActive) logCallEnd(s, reason);

    // Lets the last text drain to the caller; the SysOp sees it meanwhile.
    flushPort(s);
    renderLocalScreen(s);
    if (realModemLine(s)) s.clock.sleepMs(kEndDrainMs);  // otherwise the hang-up drains what is left
    if (!s.call.localLogon) hangUp(s);
    if (!s.cfg.noModem && !s.call.snoopLogon) {
        sendRemoteText(s, s.cfg.modemExitString);
        sendRemoteChar(s, '\r');
        flushPort(s);
    }
    if (reason == EndReason::LoggedOffExit) exitProgram(s, 4);
    if (rereadOwnNodeRecord(s)) g.dropRequested = s.node.own.dropRequest != 0;
    exitProgram(s, g.dropRequested ? 4 : 0);
}

void saveAndEndCall(Call& s, EndReason reason) {
    updateTimeUsed(s);
    s.guards.hooks.saveCallerRecord(s, s.guards.secondsUsed / 60);
    endCall(s, reason);
}

void goodbyeCommand(Call& s) {
    const InputState& in = s.input;
    const int securityLevel = s.user.record.securityLevel;
    const bool exitNode = in.answerWordCount >= 2 && !in.answerWords[1].empty() &&
                          (in.answerWords[1][0] == 'X' || in.answerWords[1][0] == 'x') &&
                          securityLevel >= s.cfg.logoffExitSecurity;
    saveAndEndCall(s, exitNode ? EndReason::LoggedOffExit : EndReason::LoggedOff);
}

void logOffAfterTransfer(Call& s) {
    newLines(s, 2);
    saveAndEndCall(s, EndReason::LoggedOff);
}

}  // namespace varn
