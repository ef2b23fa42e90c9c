// The call guards: time left, warnings, the event cut, and the end of a call.
#pragma once

namespace varn {

struct Session;

// Reasons for endCall.
constexpr int endForcedOff = 0;
constexpr int endLoggedOff = 1;
constexpr int endDroppedCarrier = 2;
constexpr int endTimeExpired = 3;
constexpr int endIdle = 4;
constexpr int endLoggedOffExit = 5;

// Shows the reason, logs the end of the call, hangs up and ends the program.
[[noreturn]] void endCall(Session& s, int reason);
// Minutes the caller has left; ends the call when none are left.
int checkTimeLeft(Session& s);
// Gives (positive) or takes (negative) seconds of this call and re-applies the
// cut for the next event.
void adjustCallTime(Session& s, int seconds);

// Recomputes secondsUsed and minutesLeft only: no warnings, no expiry.
void updateTimeUsed(Session& s);
// Updates the time used, stores the minutes used today in the caller's record,
// saves it and ends the call: the way every forced end that keeps the
// caller's time goes (carrier, idle, time, SysOp keys, refused logons).
[[noreturn]] void saveAndEndCall(Session& s, int reason);

// Command G: "G X" (second word starting with X) from a caller with at least
// logoffExitSecurity logs off and stops the node; otherwise a plain good-bye.
[[noreturn]] void goodbyeCommand(Session& s);
// The caller asked to be logged off once a transfer is over.
[[noreturn]] void logOffAfterTransfer(Session& s);

}  // namespace varn
