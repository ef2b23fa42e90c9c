// The limits of the caller's security level as they are applied to a call,
// and the day's counting of time and downloads at logon.
#pragma once

namespace varn {

class UserContext;

// Loads the limits of the caller's level into the call (allowedToday, ratios,
// daily download allowance, logon door). A level without a record (or no
// limits file) gets the defaults, and the caller is told so, except at level 0.
void applyLimits(UserContext& s);
// applyLimits in two halves, for the logon, where the caller is told only
// once the password is given: the limits (or the defaults) applied and the
// detail line of a level without limits logged, true when the caller is to be
// told; and the telling.
[[nodiscard]] bool applyLimitsUntold(UserContext& s);
void tellDefaultLimits(UserContext& s);

// The day's counting at logon: a caller who was on earlier today starts with
// the minutes recorded then; the first call of a new day starts with none and
// with nothing downloaded today.
void startDailyCounting(UserContext& s);

}  // namespace varn
