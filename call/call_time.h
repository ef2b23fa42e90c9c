// The time model of a call (time used, minutes left, the cut for the next
// event, the time-bank offer, the last-minutes warnings) and what the end of
// a call needs from the features above it. The record and the time bank
// have their own routines; the other hooks are empty until the feature that
// owns them fills them, and an empty one is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace varn {

class Call;

// What the hooks below do unless a test replaces them (call_guards.cpp):
// the minutes go into the caller's record, which saveUser writes back (it
// writes nothing while no record is loaded); the time bank is the record's.
void storeMinutesAndSaveUser(Call& s, int minutesUsedToday);
int callerTimeBankMinutes(Call& s);
void emptyCallerTimeBank(Call& s);

struct CallGuardHooks {
    // Stores the minutes used today in the caller's record and writes the
    // record back.
    std::function<void(Call&, int minutesUsedToday)> saveCallerRecord = storeMinutesAndSaveUser;
    // The caller's time bank: the minutes in it, and emptying it.
    std::function<int(Call&)> timeBankMinutes = callerTimeBankMinutes;
    std::function<void(Call&)> emptyTimeBank = emptyCallerTimeBank;
    // Shows the good-bye display file (goodbyeFile).
    std::function<void(Call&)> showGoodbyeFile;
    // Appends the leave record to the node chat file when the caller is in
    // node chat; nothing otherwise.
    std::function<void(Call&)> leaveNodeChat;
};

// What the last full time check that only gave the minutes saw: the run
// clock's second and every value its answer came from (checkTimeLeftAt).
struct TimeCheckMemo {
    bool valid = false;
    std::int64_t runSecond = 0;
    std::int64_t callStart = 0;
    std::int32_t allowedToday = 0;
    std::int32_t usedBeforeCall = 0;
    std::int32_t eventCut = 0;
    int minutesLeft = 0;
    int lastWarnedMinutes = 0;
    bool suspendTimeChecks = false;
    bool chatMode = false;
    bool loggedOn = false;
    bool fullScreenActive = false;
};

struct CallGuardState {
    // Seconds cut off this call because of the next event; 0 = no cut.
    std::int32_t eventCut = 0;
    // Recomputed by every time check: now - callStart + usedBeforeCall - eventCut.
    std::int32_t secondsUsed = 0;
    // (allowedToday - (now - callStart + usedBeforeCall)) / 60.
    int minutesLeft = 0;
    int lastWarnedMinutes = 0;  // 0 = no warning shown yet
    // Epoch seconds until which the time-bank offer is open; 0 = none open.
    std::int64_t bankOfferDeadline = 0;
    bool suspendTimeChecks = false;  // recompute only (the log-off screens run)
    bool fullScreenActive = false;   // the full-screen editor or split chat owns the screen
    bool loggedOn = false;           // logon is complete: warnings only then
    bool uploadInProgress = false;   // the event notice then stays on its line
    // This node's drop-to-DOS request, as last read from the node record.
    bool dropRequested = false;
    // This node's drop request as the status line shows it ("Exit Next").
    bool exitNextIndicator = false;

    // The next event, filled in by the event schedule.
    bool eventsEnabled = false;
    int nextEventTime = 0;        // seconds since midnight
    std::string nextEventDate;    // MM/DD/YY

    // The end of the call has begun; a second end (carrier lost while the
    // log-off screens run) skips the screens.
    bool endingCall = false;

    TimeCheckMemo timeCheckMemo;

    CallGuardHooks hooks;
};

}  // namespace varn
