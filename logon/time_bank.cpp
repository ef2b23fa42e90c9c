// The time bank keeps minutes in the caller's record. Giving them back to
// the call and taking the new deposit off it happen together once the caller
// has answered, so the record never holds a bank that is also counted as
// time of this call, and a call that ends at the prompt loses nothing.
#include "logon/time_bank.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "logon/logon_context.h"
#include "common/leading_number.h"
#include "call/callers_log.h"
#include "call/call_guards.h"
#include "line/input.h"
#include "line/output.h"

namespace varn {

namespace {

void showFigure(LogonContext& s, std::string_view label, int value, int newlineCount) {
    setColourRed(s);
    printLine(s, 0, label);
    setColourCyan(s);
    printLine(s, newlineCount, std::to_string(value));
}

// Minutes left once the event cut and the banked minutes are given back.
int minutesAvailable(LogonContext& s) {
    const std::int64_t counted = s.clock.epochSeconds() - s.call.callStart + s.call.usedBeforeCall;
    const std::int64_t given = std::int64_t{s.guards.eventCut} + std::int64_t{s.user.record.timeBankMinutes} * 60;
    return static_cast<int>((std::int64_t{s.call.allowedToday} - (counted - given)) / 60);
}

}  // namespace

void timeBank(LogonContext& s) {
    UserRecord& r = s.user.record;
    newLines(s, 1);
    showFigure(s, "Maximum Minutes Storable in Time Bank: ", s.cfg.timeBankMaxMinutes, 2);
    showFigure(s, "       Minutes Currently in Time Bank: ", r.timeBankMinutes, 1);
    showFigure(s, "     Minutes Unavailable Due to Event: ", s.guards.eventCut / 60, 1);
    showFigure(s, "Minutes Currently Remaining on System: ", checkTimeLeft(s), 1);
    setColourRed(s);
    printLine(s, 1, "                                       ----");

    const int available = minutesAvailable(s);
    setColourRed(s);
    printLine(s, 0, "       Total Minutes Available to You: ");
    setColourGreen(s);
    printLine(s, 2, std::to_string(available));

    setColourYellow(s);
    promptInput(s, {.text = "Out of the " + std::to_string(available) +
                            " Minutes Available, How Many Should be Placed in the Bank",
                    .maxLength = 3, .fieldWidth = 3, .defaultAnswer = "0"});
    newLines(s, 1);

    // Everything goes back to the call now: the cut for the event (it is
    // applied again below) and what the bank holds (the offer at expiry may
    // have emptied it while the prompt waited).
    s.call.callStart += s.guards.eventCut;
    s.guards.eventCut = 0;
    s.call.callStart += std::int64_t{r.timeBankMinutes} * 60;
    r.timeBankMinutes = 0;
    updateTimeUsed(s);
    const int left = s.guards.minutesLeft;

    // Held far beyond any minute count instead of overflowing.
    int n = leadingInteger(s.input.inputAnswer, -100000, 100000);
    if (n < 0) n = 0;
    if (n > left) n = left;
    if (n > s.cfg.timeBankMaxMinutes) n = s.cfg.timeBankMaxMinutes;
    if (n < 0) n = 0;  // no time left, or no bank allowed: nothing is banked

    r.timeBankMinutes = static_cast<std::int16_t>(n);
    s.call.callStart -= std::int64_t{n} * 60;
    adjustCallTime(s, 0);
    logCaller(s, LogFlag::Detail, "Minutes Now Stored in Time Bank: " + std::to_string(n));
}

}  // namespace varn
