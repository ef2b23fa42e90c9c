// The time bank (deposits, withdrawals, the event cut, a call that ends at
// its prompt, the offer at expiry), the limits of a security level as a call
// gets them, and the day's counting at logon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "support/system_fixture.h"
#include "call/call_guards.h"
#include "line/input.h"
#include "users/limits.h"
#include "users/limits_file.h"
#include "logon/time_bank.h"
#include "users/user_file.h"

using namespace varn;
using sysfix::exitCodeOf;
using sysfix::LogonSystem;

namespace {

// Compares whole lines, so the expected text has to include the time at the start of the log line.
bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l == text) return true;
    return false;
}

// A logged-on caller with 30 minutes a day, 5 of them used earlier today,
// and `bank` minutes in the bank: 25 minutes left.
std::int32_t loggedOnCaller(LogonSystem& sys, int bank) {
    UserRecord r = sys.knownCaller("JOHN SMITH", "SECRET");
    r.timeBankMinutes = static_cast<std::int16_t>(bank);
    r.lastDateOn = "12/23/26";
    r.minutesUsedToday = 5;
    const std::int32_t number = sys.addCaller(r);
    Session& s = sys.s;
    // The record number has to be set before loadUser, which is given only the session and finds
    // the record through it.
    s.call.userRecordNumber = number;
    EXPECT_TRUE(loadUser(s));
    s.call.callActive = true;
    s.guards.loggedOn = true;
    // The call's times are in seconds while the record counts minutes. 1800 allowed less 300 used
    // leaves 1500 seconds, and with the call starting now that is the 25 minutes the tests count
    // on.
    s.call.allowedToday = 30 * 60;
    s.call.usedBeforeCall = 5 * 60;
    s.call.callStart = s.clock.epochSeconds();
    s.cfg.timeBankMaxMinutes = 60;
    return number;
}

}  // namespace

TEST(TimeBankCommand, DepositsAreHeldToTheTimeLeftAndTheMaximum) {
    // The 10 banked minutes and the 25 left make 35 to share out, and the answer is the new
    // balance, not an addition to it. 15 leaves 20; 999 is held to 35; 30 with a maximum of 20
    // banks 20 and leaves 15. 12abc reads as 12. Negative, empty or non-numeric answers bank 0, so
    // the whole 35 goes to the call.
    struct Case {
        const char* answer;
        int maximum;
        int banked;
        int left;
    } cases[] = {
        {"15", 60, 15, 20}, {"0", 60, 0, 35}, {"", 60, 0, 35}, {"-5", 60, 0, 35},
        {"999", 60, 35, 0}, {"30", 20, 20, 15}, {"12abc", 60, 12, 23}, {"x", 60, 0, 35},
    };
    for (const Case& c : cases) {
        LogonSystem sys;
        loggedOnCaller(sys, 10);
        sys.s.cfg.timeBankMaxMinutes = static_cast<std::int16_t>(c.maximum);
        sys.line->answer(c.answer);
        timeBank(sys.s);
        EXPECT_EQ(sys.s.user.record.timeBankMinutes, c.banked) << c.answer;
        // The minutes left are worked out again from the changed times before they are compared.
        updateTimeUsed(sys.s);
        EXPECT_EQ(sys.s.guards.minutesLeft, c.left) << c.answer;
        EXPECT_TRUE(hasLine(sys.logLines(), "12:00    Minutes Now Stored in Time Bank: " + std::to_string(c.banked)))
            << c.answer;
    }

    LogonSystem sys;
    loggedOnCaller(sys, 10);
    sys.line->answer("15");
    timeBank(sys.s);
    EXPECT_NE(sys.seen().find("\r\nMaximum Minutes Storable in Time Bank: 60\r\n\r\n"
                              "       Minutes Currently in Time Bank: 10\r\n"
                              "     Minutes Unavailable Due to Event: 0\r\n"
                              "Minutes Currently Remaining on System: 25\r\n"
                              "                                       ----\r\n"
                              "       Total Minutes Available to You: 35\r\n\r\n"
                              "Out of the 35 Minutes Available, How Many Should be Placed in the Bank? 0"),
              std::string::npos)
        << sys.seen();
}

TEST(TimeBankCommand, TheEventCutIsGivenBackAndAppliedAgain) {
    LogonSystem sys;
    loggedOnCaller(sys, 10);
    Session& s = sys.s;
    // The event has to be set up before adjustCallTime, which works out the cut from it.
    s.guards.eventsEnabled = true;
    s.guards.nextEventDate = "12/23/26";
    s.guards.nextEventTime = 12 * 3600 + 15 * 60;  // in 15 minutes
    adjustCallTime(s, 0);
    // The caller has 1500 seconds left but the event comes in 900, so 600 are cut.
    ASSERT_EQ(s.guards.eventCut, 600);

    sys.line->answer("5");
    timeBank(s);
    EXPECT_NE(sys.seen().find("     Minutes Unavailable Due to Event: 10\r\n"
                              "Minutes Currently Remaining on System: 15\r\n"),
              std::string::npos)
        << sys.seen();
    // The total counts the cut minutes too: 10 in the bank, 10 cut and 15 remaining make 35. With
    // 5 banked, 30 minutes or 1800 seconds go to the call, and the event 900 seconds away now cuts
    // 900 of them.
    EXPECT_NE(sys.seen().find("Out of the 35 Minutes Available"), std::string::npos);
    EXPECT_EQ(s.user.record.timeBankMinutes, 5);
    // The deposit comes out of time the event would have cut anyway.
    EXPECT_EQ(s.guards.eventCut, 900);
    // The time left is still 15 minutes, since the event limits it before and after the deposit.
    EXPECT_EQ(checkTimeLeft(s), 15);
}

TEST(TimeBankCommand, ACallThatEndsAtThePromptKeepsTheBankAndItsMinutes) {
    LogonSystem sys;
    const std::int32_t number = loggedOnCaller(sys, 10);
    // No answer is queued, so the prompt itself ends the call. The bank must not be emptied on
    // disk before the caller has answered, or the 10 minutes would be lost here.
    EXPECT_EQ(exitCodeOf([&] { timeBank(sys.s); }), 0);  // the caller hangs up at the prompt
    const UserRecord r = sys.userRecord(number);
    EXPECT_EQ(r.timeBankMinutes, 10);
    EXPECT_EQ(r.minutesUsedToday, 5);
    EXPECT_TRUE(hasLine(sys.logLines(), "12:00 12/23/26 JOHN SMITH Dropped Carrier"));
}

TEST(TimeBankCommand, TheOfferAtExpiryKeepsADeclinedBankInTheRecord) {
    for (bool accept : {false, true}) {
        LogonSystem sys;
        const std::int32_t number = loggedOnCaller(sys, 20);
        // Time used now equals the time allowed, so the next prompt finds the call expired and
        // makes the offer before its own question.
        sys.s.call.usedBeforeCall = 30 * 60;  // nothing left today
        sys.line->answer(accept ? "" : "n");
        // This answers the Next prompt once the offer has been accepted. When the offer is
        // declined the call ends first and it is not used.
        sys.line->answer("after");
        const int code = exitCodeOf([&] { promptInput(sys.s, {.text = "Next", .maxLength = 10, .fieldWidth = 10}); });
        EXPECT_NE(sys.seen().find("Time Expired.  30 Seconds: Remove Time from Time Bank to Stay on BBS? Y"),
                  std::string::npos);
        if (accept) {
            // exitCodeOf gives -1 when the body returns without ending the call. The whole bank of
            // 20 minutes has then moved into the call.
            EXPECT_EQ(code, -1);
            EXPECT_EQ(sys.s.input.inputAnswer, "after");
            EXPECT_EQ(sys.s.user.record.timeBankMinutes, 0);
            EXPECT_EQ(checkTimeLeft(sys.s), 20);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(sys.userRecord(number).timeBankMinutes, 20);
            EXPECT_TRUE(hasLine(sys.logLines(), "12:00 12/23/26 JOHN SMITH Time Expired"));
        }
    }
}

TEST(Limits, LevelsWithoutARecordGetTheDefaultsAndAreToldUnlessLockedOut) {
    LogonSystem sys;
    // Level 20 appears twice and the first record counts, which gives 45 minutes and not 90.
    const LimitsRecord records[] = {{20, 45, 3, 2, 1, 800}, {20, 90, 0, 0, 0, 100}, {30, 10, 0, 0, 0, 1}};
    ASSERT_TRUE(writeLimitsFile(sys.s.cfg.limitsFile, records));
    Session& s = sys.s;

    s.user.record.securityLevel = 20;
    applyLimits(s);
    EXPECT_EQ(s.call.allowedToday, 45 * 60);
    EXPECT_EQ(s.user.limits.downloadKRatio, 3);
    EXPECT_EQ(s.user.limits.downloadFileRatio, 2);
    EXPECT_EQ(s.user.limits.logonDoor, 1);
    EXPECT_EQ(s.user.limits.dailyDownloadK, 800);

    // Level 0 has no record either and gets the default of 600 seconds, but silently: nothing is
    // sent and nothing is logged.
    s.user.record.securityLevel = 0;
    applyLimits(s);
    EXPECT_EQ(s.call.allowedToday, 600);
    EXPECT_EQ(sys.seen(), "");
    EXPECT_TRUE(sys.logLines().empty());

    // A missing level other than 0 gets the same defaults, and this time both the caller and the
    // log are told. The output is compared as a whole, so the message must appear just once.
    s.user.record.securityLevel = 99;
    applyLimits(s);
    EXPECT_EQ(s.call.allowedToday, 600);
    EXPECT_EQ(s.user.limits.dailyDownloadK, 9999999);
    EXPECT_EQ(s.user.limits.logonDoor, 0);
    EXPECT_EQ(sys.seen(), "\r\nSecurity Level not found in Limits File, Using Default Time/Ratio Settings.\r\n\r\n");
    EXPECT_TRUE(hasLine(sys.logLines(), "12:00    Security Level 99 not in Limits File!"));
}

TEST(Limits, DailyCountingStartsAfreshOnANewDay) {
    // Only the same date carries the day on: 7 minutes become 420 seconds and the 300 K stay. Any
    // other date starts at zero, including the same day a year earlier and the 00/00/00 of a new
    // record.
    struct Case {
        const char* lastDateOn;
        int usedBefore;
        int downloadKToday;
    } cases[] = {{"12/23/26", 7 * 60, 300}, {"12/22/26", 0, 0}, {"12/23/25", 0, 0}, {"00/00/00", 0, 0}};
    for (const Case& c : cases) {
        LogonSystem sys;
        sys.s.user.record.lastDateOn = c.lastDateOn;
        sys.s.user.record.minutesUsedToday = 7;
        sys.s.user.record.downloadKToday = 300;
        // A value left over from before, so the check shows that it is overwritten for a new day
        // as well as for the same one.
        sys.s.call.usedBeforeCall = 99;
        startDailyCounting(sys.s);
        EXPECT_EQ(sys.s.call.usedBeforeCall, c.usedBefore) << c.lastDateOn;
        EXPECT_EQ(sys.s.user.record.downloadKToday, c.downloadKToday) << c.lastDateOn;
    }
}
