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
void adjustCallTime(Session& s, int minutes);

}  // namespace varn
