/*
 * Applies a caller's limits and the day's counts to a call; setCallerLimits does the lookup, and
 * its outcome decides whether the caller and the callers log hear that defaults are in use.
 */
#include "users/limits.h"

#include <algorithm>
#include <string>

#include "users/user_context.h"
#include "common/call_services.h"
#include "line/output.h"
#include "users/limits_file.h"

namespace varn {

namespace {

void logDefaultLimits(UserContext& s) {
    logCaller(s, LogFlag::Detail,
              "Security Level " + std::to_string(s.user.record.securityLevel) + " not in Limits File!");
}

}  // namespace

void tellDefaultLimits(UserContext& s) {
    newLines(s, 1);
    setColourRed(s);
    printLine(s, 2, "Security Level not found in Limits File, Using Default Time/Ratio Settings.");
}

void applyLimits(UserContext& s) {
    if (setCallerLimits(s) != LimitsOutcome::NotFound) return;
    tellDefaultLimits(s);
    logDefaultLimits(s);
}

bool applyLimitsUntold(UserContext& s) {
    if (setCallerLimits(s) != LimitsOutcome::NotFound) return false;
    logDefaultLimits(s);
    return true;
}

void startDailyCounting(UserContext& s) {
    UserRecord& r = s.user.record;
    // lastDateOn must still hold the previous call's date here, or every call would look like a
    // second one today. The record counts minutes and the call seconds: 25 minutes become 1500.
    if (r.lastDateOn == s.call.logonDate) {
        // A damaged record's negative count gives no extra time.
        s.call.usedBeforeCall = 60 * std::max<std::int32_t>(0, r.minutesUsedToday);
    } else {
        s.call.usedBeforeCall = 0;
        r.downloadKToday = 0;
    }
}

}  // namespace varn
