// The call guards: time left, warnings, the event cut, and the end of a call.
#pragma once

#include "common/call_services.h"

namespace varn {

class Call;

// Shows the reason, logs the end of the call, hangs up and ends the program.
[[noreturn]] void endCall(Call& s, EndReason reason);
// Minutes the caller has left; ends the call when none are left.
int checkTimeLeft(Call& s);
// The same as of coarseMs on the cheap run clock, for the line printer:
// within the run-clock second of the last check that gave the minutes
// without acting (no warning due, no expiry, no offer), and with every
// value that answer came from as it was (the call's start, the time allowed
// and used before, the minutes and the warning last given, the flags that
// suspend or silence the checks), the answer is that check's. Time given or
// taken, an event's cut, a new limit or a flag changed between two lines
// changes one of them, so the next line checks in full.
int checkTimeLeftAt(Call& s, std::int64_t coarseMs);
// Gives (positive) or takes (negative) seconds of this call and re-applies the
// cut for the next event.
void adjustCallTime(Call& s, int seconds);

// Recomputes secondsUsed and minutesLeft only: no warnings, no expiry.
void updateTimeUsed(Call& s);
// Updates the time used, stores the minutes used today in the caller's record,
// saves it and ends the call: the way every forced end that keeps the
// caller's time goes (carrier, idle, time, SysOp keys, refused logons).
[[noreturn]] void saveAndEndCall(Call& s, EndReason reason);

// Command G: "G X" (second word starting with X) from a caller with at least
// logoffExitSecurity logs off and stops the node; otherwise a plain good-bye.
[[noreturn]] void goodbyeCommand(Call& s);
// The caller asked to be logged off once a transfer is over.
[[noreturn]] void logOffAfterTransfer(Call& s);

}  // namespace varn
