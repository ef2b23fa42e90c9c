// The logon dialogue from the terminal-type prompt to the command loop: a
// known caller, wrong passwords, the name rules, the quick logon, and every
// refusal of a completed logon, each run on a whole system in a temporary
// directory with a caller's line that drops when the caller stops typing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/session.h"
#include "core/call_driver.h"
#include "nodes/node_record.h"
#include "support/system_fixture.h"
#include "support/node_file_fixture.h"
#include "support/user_fixture.h"
#include "logon/logon.h"
#include "users/user_file.h"

using namespace varn;
using sysfix::exitCodeOf;
using sysfix::LogonSystem;
using sysfix::count;
using sysfix::detail;
using sysfix::hasLine;
using sysfix::mainLine;

namespace {

// The caller at the terminal-type prompt with a name and a password, and a
// key for each "Press (Any Key)".
void typeLogon(LogonSystem& sys, const std::string& name, const std::string& password) {
    // The empty answer takes the default of the terminal-type prompt, N for Non ANSI.
    sys.line->answer("");
    sys.line->answer(name);
    sys.line->answer(password);
    sys.line->type("  ");
}

}  // namespace

// The typed keys run out at the command prompt, the line drops and the call ends with code 0.
// "Dropped Carrier" in the log is therefore the ordinary end in these tests.
TEST(Logon, KnownCallerLogsOnAndReachesTheCommandLoop) {
    LogonSystem sys;
    sys.writeText("DISPLAY/WELCOME", "Welcome to the board\r\n");
    const std::int32_t number = sys.addCaller(sys.knownCaller("JOHN SMITH", "SECRET"));
    NodeRecord duringScan;
    sys.s.logon.hooks.mailScanAtLogon = [&](auto& s) {
        // Record 0 is this call's own node. It is copied inside the hook because the state wanted
        // is the one during the call; value() throws if the record cannot be read.
        duringScan = readNodeRecord(s, 0).value();
    };
    // Typed in small letters against a record in capitals: neither the name nor the password is
    // matched by case.
    typeLogon(sys, "john smith", "secret");

    EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);

    const std::string seen = sys.seen();
    EXPECT_NE(seen.find("Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI? N"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Welcome to the board\r\n"), std::string::npos);
    EXPECT_NE(seen.find("What is your full name (first and last)? "), std::string::npos);
    // Six stars for the six letters of the password, which itself must not show up anywhere on the
    // screen.
    EXPECT_NE(seen.find("Enter Password (No Echo)? ******\r\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("secret"), std::string::npos);
    EXPECT_EQ(sys.s.call.callerNameMixed, "John Smith");
    EXPECT_EQ(sys.s.call.callerFirstName, "John");

    const auto log = sys.logLines();
    // ASSERT rather than EXPECT, because log.size() - 2 below would wrap around on a log that is
    // too short.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], mainLine("12/23/26 JOHN SMITH (38400) (Non) (Sec 20)"));
    EXPECT_EQ(log[log.size() - 2], mainLine("12/23/26 JOHN SMITH Dropped Carrier"));

    EXPECT_EQ(duringScan.nodeStatus, nodeAvailableForChat);
    EXPECT_EQ(duringScan.userName, "JOHN SMITH");

    // Last on yesterday: the day starts afresh; the call is in the record.
    const UserRecord r = sys.userRecord(number);
    // The stored caller had 41 calls; this one makes 42.
    EXPECT_EQ(r.timesOn, 42);
    EXPECT_EQ(r.lastDateOn, "12/23/26");
    EXPECT_EQ(r.lastTimeOn, "12:00");
    // The record came with 7 minutes and 300 K, but from 12/22/26. The clock says 12/23/26, so
    // both start again from nothing, and this call adds no whole minute.
    EXPECT_EQ(r.minutesUsedToday, 0);
    EXPECT_EQ(r.downloadKToday, 0);
    // The record now holds this call's date and time, so the earlier ones survive in the session
    // alone. They have to be copied before the record is updated.
    EXPECT_EQ(sys.s.logon.previousDateOn, "12/22/26");
    EXPECT_EQ(sys.s.logon.previousTimeOn, "18:30");
    EXPECT_EQ(sys.s.files.newSinceDate, "12/01/26");
    // Caller number 1 as four bytes, lowest byte first.
    EXPECT_EQ(userfix::readBytes(sys.s.cfg.callerNumberFile), (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

// The previous call shown during this one ($LASTDATE$, $LASTTIME$) is what
// the record held, even a record that says it was never on; "None" is for
// the caller who registered in this call only.
TEST(Logon, ThePreviousCallIsTheStoredOne) {
    // The second and third cases hold zeros in the date, the time or both, values that could be
    // taken for "never on". They must come through unchanged.
    struct Case {
        const char* date;
        const char* time;
    } cases[] = {{"12/22/26", "18:30"}, {"00/00/00", "00:00"}, {"01/05/26", "00:00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        LogonSystem sys;
        UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
        known.lastDateOn = c.date;
        known.lastTimeOn = c.time;
        const std::int32_t number = sys.addCaller(known);
        typeLogon(sys, "JOHN SMITH", "SECRET");
        EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
        EXPECT_EQ(sys.s.logon.previousDateOn, c.date);
        EXPECT_EQ(sys.s.logon.previousTimeOn, c.time);
        // The record has moved on to today, so the dates checked above cannot have been read from
        // it after the update.
        EXPECT_EQ(sys.userRecord(number).lastDateOn, "12/23/26");
    }
}

// A stored birth date that is not a real date is asked again at logon, as a
// missing one is; a real one is not.
TEST(Logon, ABirthDateThatIsNotARealDateIsAskedAgain) {
    // Having the form of a date is not enough: 02/30/70 is asked again because February has no
    // 30th, while 02/29/72 stands because 1972 was a leap year.
    const struct {
        const char* stored;
        bool asked;
    } cases[] = {{"", true}, {"23/50/9", true}, {"14/", true}, {"90/", true}, {"2", true},
                 {"02/30/70", true}, {"05/17/70", false}, {"02/29/72", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        LogonSystem sys;
        UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
        known.birthDate = c.stored;
        const std::int32_t number = sys.addCaller(known);
        typeLogon(sys, "JOHN SMITH", "SECRET");
        // Typed in each case, asked or not. Where the stored date is real no birth-date prompt
        // takes these digits, and the record must keep its own date.
        sys.line->answer("010291");
        EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
        const std::string seen = sys.seen();
        EXPECT_EQ(seen.find("Enter Your Birth Date (MM/DD/YY)? ") != std::string::npos, c.asked) << seen;
        // Not offered again as the default.
        if (c.asked && *c.stored) {
            // Left out for the empty date, where the search text would be the bare prompt, and
            // that is on the screen.
            EXPECT_EQ(seen.find(std::string("(MM/DD/YY)? ") + c.stored), std::string::npos);
        }
        // The six digits typed without slashes are stored as MM/DD/YY.
        EXPECT_EQ(sys.userRecord(number).birthDate, c.asked ? "01/02/91" : c.stored);
    }
}

TEST(Logon, CallerWhoWasOnEarlierTodayKeepsTheMinutesUsed) {
    LogonSystem sys;
    UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
    // The same day as the clock's, which is all that differs from the caller of the first test. It
    // keeps the 7 minutes and 300 K that are cleared there.
    known.lastDateOn = "12/23/26";
    const std::int32_t number = sys.addCaller(known);
    typeLogon(sys, "JOHN SMITH", "SECRET");
    EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
    // The session counts in seconds and the record in minutes: 7 becomes 420.
    EXPECT_EQ(sys.s.call.usedBeforeCall, 7 * 60);
    const UserRecord r = sys.userRecord(number);
    EXPECT_EQ(r.minutesUsedToday, 7);
    EXPECT_EQ(r.downloadKToday, 300);
}

TEST(Logon, ThreeWrongPasswordsOfferAMessageAndLeaveTheRecordAlone) {
    for (bool leaveMessage : {false, true}) {
        LogonSystem sys;
        sys.addCaller(sys.knownCaller("JOHN SMITH", "SECRET"));
        // The whole file is compared as bytes, so a change to any field of the record would show,
        // not just one that the test thinks of.
        const auto before = userfix::readBytes(userDataFileName(sys.s.cfg.userFileBase));
        bool messageEntered = false;
        // The session holds the record of a user whose password was not given. The message is
        // therefore entered with nothing of that user's standing: level 0, 400 seconds of time
        // with none used before, and macros off.
        sys.s.logon.hooks.passwordFailureMessage = [&](auto& s) {
            messageEntered = true;
            EXPECT_EQ(s.user.record.securityLevel, 0);
            EXPECT_EQ(s.call.allowedToday, 400);
            EXPECT_EQ(s.call.usedBeforeCall, 0);
            EXPECT_TRUE(s.displayFiles.macrosDisabled);
        };
        sys.line->answer("");
        sys.line->answer("JOHN SMITH");
        sys.line->answer("guess1");
        // An empty answer counts as a wrong password, and so does the next one, which merely
        // contains the right word. With guess1 that makes three.
        sys.line->answer("");
        sys.line->answer("SECRET2 SECRET");
        // The offer has Y as its default, so the empty answer accepts it.
        sys.line->answer(leaveMessage ? "" : "n");

        EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
        EXPECT_EQ(messageEntered, leaveMessage);
        const std::string seen = sys.seen();
        EXPECT_EQ(count(seen, "\aWrong Password!\r\n"), 3u);
        EXPECT_NE(seen.find("Leave a Message to the SysOp Regarding Password Failure? Y"), std::string::npos);
        EXPECT_NE(seen.find("\r\nExcessive Password Failures, Logging You Off!\r\n"), std::string::npos);
        EXPECT_EQ(seen.find("guess1"), std::string::npos);

        const auto log = sys.logLines();
        EXPECT_EQ(std::count(log.begin(), log.end(), detail("Wrong Password!")), 3);
        EXPECT_TRUE(hasLine(log, detail("Excessive Logon Password Failures!")));
        EXPECT_TRUE(hasLine(log, mainLine("12/23/26 JOHN SMITH Forced Off")));
        for (const std::string& l : log) EXPECT_EQ(l.find("GUESS"), std::string::npos) << l;
        // While the message was entered the session's record had level 0. Had it been saved, the
        // user would be locked out at the next call.
        EXPECT_EQ(userfix::readBytes(userDataFileName(sys.s.cfg.userFileBase)), before);
    }
}

// Knowing a user's name gives nothing of that user's record: a call that
// ends at the password prompt, however it ends, leaves the user file byte for
// byte as it was and is logged as any such call; the caller sees neither the
// time-bank offer nor the limits message.
TEST(Logon, ACallThatEndsAtThePasswordPromptLeavesTheUserFileAsItWas) {
    struct Case {
        const char* what;
        int level;  // 20: 60 minutes a day; 30: no limits, the default 10
        int usedToday;
        int bank;
        // How the last log line about this caller ends: the line drops when the typing runs out,
        // or the time is found used up first.
        const char* ending;
    };
    const Case cases[] = {
        {"hangs up with time left", 20, 7, 20, "Dropped Carrier"},
        {"the time is up at the prompt, the bank waits, hangs up", 20, 60, 20, "Dropped Carrier"},
        {"the time is up at the prompt, nothing banked", 20, 60, 0, "Time Expired"},
        {"level without limits, hangs up", 30, 7, 20, "Dropped Carrier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogonSystem sys;
        UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
        known.securityLevel = static_cast<std::int16_t>(c.level);
        known.lastDateOn = "12/23/26";
        known.minutesUsedToday = static_cast<std::int16_t>(c.usedToday);
        known.timeBankMinutes = static_cast<std::int16_t>(c.bank);
        sys.addCaller(known);
        // Read after the record has been added and before the call starts, so that any later
        // difference is the call's doing.
        const auto before = userfix::readBytes(userDataFileName(sys.s.cfg.userFileBase));
        sys.line->answer("");
        sys.line->answer("JOHN SMITH");  // and nothing at the password prompt
        // Five minutes on the line by the time the password is asked (the
        // status line is drawn once the record is loaded, just before).
        bool fiveMinutes = false;
        sys.s.display.hooks.updateStatusLine = [&](Terminal& t) {
            // The status line can be drawn more than once. Without the flag each drawing would
            // take off another five minutes, and without the name check the minutes could be taken
            // before the record is loaded.
            if (fiveMinutes || sys.s.user.record.name != "JOHN SMITH") return;
            fiveMinutes = true;
            // Moves the start of the call back instead of the clock forward, so the date and time
            // in the log stay as they are. At level 20 with 7 minutes used, 7 + 5 = 12 of the 60
            // are gone and the call can go on; with 60 used nothing is left.
            t.call.callStart -= 5 * 60;
        };

        EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
        // If the hook never found the record, no time would have passed and an unchanged user file
        // would prove little.
        EXPECT_TRUE(fiveMinutes);
        // Neither the five minutes on the line nor a new last date may reach the file.
        EXPECT_EQ(userfix::readBytes(userDataFileName(sys.s.cfg.userFileBase)), before);
        const std::string seen = sys.seen();
        // A day used up with nothing banked ends the call as the prompt is
        // about to be shown, as it always did.
        EXPECT_EQ(seen.find("Enter Password (No Echo)? ") != std::string::npos, c.bank > 0 || c.usedToday < 60) << seen;
        // The offer would tell a caller who merely knows the name that this user has minutes in
        // the bank.
        EXPECT_EQ(seen.find("Time Bank"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("Limits File"), std::string::npos) << seen;
        const auto log = sys.logLines();
        // The logon line is written once the record is loaded, with the level of the user named,
        // although the password was never given.
        EXPECT_TRUE(hasLine(log, mainLine("12/23/26 JOHN SMITH (38400) (Non) (Sec " + std::to_string(c.level) + ")")));
        // The missing limits are noted in the log for the SysOp even though the caller is not
        // shown the message.
        EXPECT_EQ(hasLine(log, detail("Security Level 30 not in Limits File!")), c.level == 30);
        EXPECT_TRUE(hasLine(log, mainLine(std::string("12/23/26 JOHN SMITH ") + c.ending)));
    }
}

// The user who gives the password gets what was held back: the time-bank
// offer of a day used up, and the message of a level without limits.
TEST(Logon, TheBankOfferAndTheLimitsMessageFollowThePassword) {
    LogonSystem sys;
    UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
    known.securityLevel = 30;  // no limits: 10 minutes a day
    known.lastDateOn = "12/23/26";
    // With the default of 10 minutes a day and 10 used, none is left, so the bank offer is due as
    // soon as the password is right.
    known.minutesUsedToday = 10;
    known.timeBankMinutes = 20;
    const std::int32_t number = sys.addCaller(known);
    sys.line->answer("");
    sys.line->answer("JOHN SMITH");
    sys.line->answer("SECRET");
    sys.line->answer("");  // takes the bank
    sys.line->type("  ");

    EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
    const std::string seen = sys.seen();
    const std::size_t password = seen.find("Enter Password (No Echo)? ******\r\n");
    ASSERT_NE(password, std::string::npos) << seen;
    EXPECT_GT(seen.find("Time Expired.  30 Seconds: Remove Time from Time Bank to Stay on BBS? Y"), password);
    EXPECT_GT(seen.find("\r\nSecurity Level not found in Limits File, Using Default Time/Ratio Settings.\r\n\r\n"),
              password);
    EXPECT_NE(seen.find("Conference Command? "), std::string::npos) << "logged on";
    // The 20 banked minutes are taken out together, and the emptied bank is saved in the record.
    EXPECT_EQ(sys.userRecord(number).timeBankMinutes, 0);
}

TEST(Logon, WithoutMessageEntryThreeWrongPasswordsOfferNoMessage) {
    LogonSystem sys;
    sys.addCaller(sys.knownCaller("JOHN SMITH", "SECRET"));
    // An empty hook is what stands for message entry that is not built. If the fixture came to set
    // it, this test would no longer run the case it is about, so it stops here.
    ASSERT_FALSE(sys.s.logon.hooks.passwordFailureMessage);
    sys.line->answer("");
    sys.line->answer("JOHN SMITH");
    sys.line->answer("guess1");
    sys.line->answer("guess2");
    sys.line->answer("guess3");
    EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
    const std::string seen = sys.seen();
    EXPECT_EQ(seen.find("Regarding Password Failure"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\r\nExcessive Password Failures, Logging You Off!\r\n"), std::string::npos);
    EXPECT_NE(sys.s.user.record.securityLevel, 0) << "no message: the caller keeps the level";
    EXPECT_TRUE(hasLine(sys.logLines(), mainLine("12/23/26 JOHN SMITH Forced Off")));
}

// A logon step that only hands over to a feature not built is skipped: the
// call goes exactly as it goes with a hook that does nothing.
TEST(Logon, StepsOfUnbuiltFeaturesAreSkipped) {
    // The hooks built here do nothing, so any difference from the run without them would come from
    // the logon code treating an empty hook in its own way.
    struct Case {
        const char* what;
        void (*build)(LogonHooks&);
    };
    const Case cases[] = {
        {"mail scan", [](LogonHooks& h) { h.mailScanAtLogon = [](LogonContext&) {}; }},
        {"auto page", [](LogonHooks& h) { h.pageSysop = [](LogonContext&, bool) {}; }},
        {"logon door", [](LogonHooks& h) { h.openLogonDoor = [](LogonContext&, int) {}; }},
    };
    // Runs a whole logon and returns the screen text with the number of log lines behind it, so
    // that one comparison of strings covers both.
    const auto logOn = [](void (*build)(LogonHooks&)) {
        LogonSystem sys;
        UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
        // Together with door 3 in the limits below, this makes the page and the door due at this
        // logon. Otherwise those two steps would not be reached with or without a hook, and equal
        // results would mean nothing.
        known.autoPage = AutoPage::Visible;
        sys.addCaller(known);
        const LimitsRecord limits[] = {{20, 60, 0, 0, 3, 5000}};  // door 3 at logon
        EXPECT_TRUE(writeLimitsFile(sys.s.cfg.limitsFile, limits));
        // Null leaves the hooks as the fixture sets them, which is the run the others are measured
        // against.
        if (build) build(sys.s.logon.hooks);
        typeLogon(sys, "JOHN SMITH", "SECRET");
        EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
        return sys.seen() + "\n" + std::to_string(sys.logLines().size());
    };
    const std::string unbuilt = logOn(nullptr);
    // Calls that all broke off early would be equal too, so the first run has to be seen at the
    // command prompt.
    EXPECT_NE(unbuilt.find("Conference Command? "), std::string::npos) << "reached the command loop";
    for (const Case& c : cases) EXPECT_EQ(logOn(c.build), unbuilt) << c.what;
}

// The last case has ColorAnsi as its mode and is still logged as (7E1): the framing takes the
// place of the terminal type. A local caller has (Local) where others have the speed.
TEST(Logon, LogonLineNamesSpeedAndTerminalAnd7E1WinsOverTheChoice) {
    struct Case {
        bool local;
        bool eightN1;
        TerminalMode mode;
        const char* line;
    } cases[] = {
        {false, true, TerminalMode::NonAnsi, "12/23/26 JANE DOE (38400) (Non)"},
        {false, true, TerminalMode::BwAnsi, "12/23/26 JANE DOE (38400) (B&W)"},
        {true, true, TerminalMode::ColorAnsi, "12/23/26 JANE DOE (Local) (Color)"},
        {false, false, TerminalMode::ColorAnsi, "12/23/26 JANE DOE (38400) (7E1)"},
    };
    for (const Case& c : cases) {
        LogonSystem sys;
        sys.s.call.callerName = "JANE DOE";
        sys.s.call.localLogon = c.local;
        sys.s.call.eightN1 = c.eightN1;
        sys.s.display.terminalMode = c.mode;
        buildLogonLine(sys.s);
        EXPECT_EQ(sys.s.logon.logonLine, c.line);
    }

    // A 7E1 caller's CR (with the parity bit) at the name prompt switches the
    // line; the caller types the name again and is logged as 7E1.
    LogonSystem sys;
    sys.addCaller(sys.knownCaller("JOHN SMITH", "SECRET"));
    // Color is chosen first, so that the (7E1) in the log line below is seen to win over a real
    // choice at the prompt.
    sys.line->answer("C");
    // CR is 0D, which has three bits set. Even parity sets the eighth bit to make them four, and
    // 0D + 80 gives the 8D that arrives on a line read as 8N1.
    sys.line->type("JOHN SMITH\x8d");
    // The name has to be typed again, because the first one came in before the line was switched.
    sys.line->answer("JOHN SMITH");
    sys.line->answer("SECRET");
    EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
    EXPECT_FALSE(sys.line->framing8N1);
    // at() throws on an empty log, where an index would read past its end.
    EXPECT_EQ(sys.logLines().at(0), mainLine("12/23/26 JOHN SMITH (38400) (7E1) (Sec 20)"));
}

// A semicolon does the work of the space between the names. One word alone, two spaces in a row
// and a semicolon with nothing behind it each bring the two-word message. An empty name and ALL,
// in either case or with a semicolon, are just asked again without it.
TEST(Logon, NameRules) {
    struct Case {
        std::vector<std::string> answers;
        bool oneWordNames;
        const char* name;
        std::size_t refusals;  // "requires a two-word" messages
    } cases[] = {
        {{"john smith"}, false, "JOHN SMITH", 0},
        {{"JOHN;SMITH"}, false, "JOHN SMITH", 0},
        {{"john", "JOHN  SMITH", "JOHN;", "john smith"}, false, "JOHN SMITH", 3},
        {{"", "all", "ALL;", "Ann Lee"}, false, "ANN LEE", 0},
        {{"cher"}, true, "CHER", 0},
        {{"Mary Ann Lee"}, true, "MARY ANN LEE", 0},
    };
    for (const Case& c : cases) {
        LogonSystem sys;
        sys.s.cfg.allowOneWordNames = c.oneWordNames ? 1 : 0;
        for (const std::string& a : c.answers) sys.line->answer(a);
        askUserName(sys.s);
        EXPECT_EQ(sys.s.call.callerName, c.name);
        EXPECT_EQ(count(sys.seen(), "Sorry, this BBS requires a two-word (first and last) name!\r\n"), c.refusals)
            << c.name;
    }

    // Six attempts; the seventh prompt is never shown.
    LogonSystem sys;
    // One answer more than there are prompts. A caller who ran out of typing would also end with
    // code 0, so the seventh answer has to be waiting to show that the limit ended the call.
    for (int i = 0; i < 7; ++i) sys.line->answer("ONEWORD");
    EXPECT_EQ(exitCodeOf([&] { askUserName(sys.s); }), 0);
    EXPECT_EQ(count(sys.seen(), "What is your full name (first and last)? "), 6u);
}

TEST(Logon, QuickLogonSkipsTheScreensAndLeavesWrongQuickPasswordsOutOfTheLog) {
    LogonSystem sys;
    // The welcome file, the level screen, the mail-scan hook and the missing birth date would each
    // leave a trace in an ordinary logon. With all four in place, their absence below is the quick
    // logon's doing.
    sys.writeText("DISPLAY/WELCOME", "WELCOME SCREEN\r\n");
    sys.s.cfg.securityScreenDir = sys.path("DISPLAY/LEVELS");
    std::filesystem::create_directory(sys.s.cfg.securityScreenDir);
    sys.writeText("DISPLAY/LEVELS/20", "LEVEL TWENTY SCREEN\r\n");
    bool scanned = false;
    sys.s.logon.hooks.mailScanAtLogon = [&](auto& ) { scanned = true; };
    UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
    known.birthDate = "";
    sys.addCaller(known);

    // The = as second word starts the quick logon, which asks for a password of its own before the
    // name: here one wrong answer, then the right one. The caller's own password still follows the
    // name.
    sys.line->answer("C =");
    sys.line->answer("wrong");
    sys.line->answer("quickpass");
    sys.line->answer("JOHN SMITH");
    sys.line->answer("SECRET");
    EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);

    EXPECT_TRUE(sys.s.call.quickLogon);
    // The first word keeps its meaning: C still chooses the color terminal.
    EXPECT_EQ(sys.s.display.terminalMode, TerminalMode::ColorAnsi);
    const std::string seen = sys.seen();
    EXPECT_NE(seen.find("Enter Password (No Echo)/Other Data (Separated by ~)? *****"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("WELCOME SCREEN"), std::string::npos);
    EXPECT_EQ(seen.find("LEVEL TWENTY SCREEN"), std::string::npos);
    EXPECT_EQ(seen.find("Birth Date"), std::string::npos);
    EXPECT_EQ(seen.find("Press (Any Key)"), std::string::npos);
    EXPECT_FALSE(scanned);
    EXPECT_FALSE(hasLine(sys.logLines(), detail("Wrong Password!")));

    // Three wrong quick-logon passwords end the call at once.
    LogonSystem refused;
    refused.line->answer("C =");
    for (int i = 0; i < 3; ++i) refused.line->answer("wrong");
    // The name is on the line but stays unread, as the call ends inside showWelcome() at the third
    // wrong password.
    refused.line->answer("JOHN SMITH");
    EXPECT_EQ(exitCodeOf([&] { showWelcome(refused.s); }), 0);
    EXPECT_EQ(refused.seen().find("full name"), std::string::npos);
}

// Q skips the welcome screen only as a word of its own and only where the configuration lets the
// screen be skipped: the same "C Q" gives no screen in the first case and the full screen in the
// second. The terminal type is taken from the first letter either way, and an unknown letter gives
// Non ANSI.
TEST(Logon, TerminalTypeSecondWordAndTheWelcomeScreen) {
    struct Case {
        const char* answer;
        bool skippable;
        bool quickPassword;
        bool welcomeShown;
        TerminalMode mode;
    } cases[] = {
        {"C Q", true, true, false, TerminalMode::ColorAnsi},
        {"C Q", false, true, true, TerminalMode::ColorAnsi},
        {"b q", true, true, false, TerminalMode::BwAnsi},
        {"CQ", true, true, true, TerminalMode::ColorAnsi},  // one word: no quick start
        {"C =", true, false, true, TerminalMode::ColorAnsi},  // no quick-logon password: a plain C
        {"x", true, true, true, TerminalMode::NonAnsi},
    };
    for (const Case& c : cases) {
        LogonSystem sys;
        sys.s.cfg.welcomeSkippable = c.skippable ? 1 : 0;
        if (!c.quickPassword) sys.s.cfg.quickLogonPassword.clear();
        sys.line->answer(c.answer);
        bool breakAllowed = true;
        // Serves as a probe: the $X$ in the welcome file makes the display code call this hook
        // while the screen is being shown, the moment at which breakAllowed matters. The text is
        // handed back as it came, so that the screen can be found word for word.
        sys.s.display.hooks.expandMacros = [&](auto& s, std::string_view t) {
            breakAllowed = s.display.breakAllowed;
            return std::string(t);
        };
        sys.writeText("DISPLAY/WELCOME", "WELCOME $X$ SCREEN\r\n");
        showWelcome(sys.s);
        EXPECT_EQ(sys.seen().find("WELCOME $X$ SCREEN") != std::string::npos, c.welcomeShown) << c.answer;
        // Without the screen the probe need not have run, and breakAllowed would still hold the
        // value it started with.
        if (c.welcomeShown) {
            EXPECT_EQ(breakAllowed, c.skippable) << c.answer;
        }
        EXPECT_EQ(sys.s.display.terminalMode, c.mode) << c.answer;
        // Skipping the welcome with Q is not a quick logon; the rest of the dialogue goes on as
        // usual.
        EXPECT_FALSE(sys.s.call.quickLogon);
    }
}

// The checks of a completed logon that turn the caller away: each shows its
// message, logs its line, saves the time used and ends as forced off.
TEST(Logon, RefusedLogons) {
    struct Case {
        const char* what;
        // Called before the record is added to the user file, so changes made to it here are what
        // the logon reads. Changes to the system itself take effect at once.
        std::function<void(LogonSystem&, UserRecord&)> setup;
        const char* message;
        const char* logLine;  // empty: none
        // Whether the refusal comes after the last date and time were set in the record. In the
        // first three cases it comes before and the old 18:30 stays; in the last two the record
        // already says 12:00.
        bool datesUpdated;
    } cases[] = {
        {"on another node",
         [](LogonSystem& sys, UserRecord&) {
             NodeRecord other;
             other.nodeStatus = nodeAvailableForChat;
             other.userName = "JOHN SMITH";
             // Record 1 is another node, as this call runs on record 0. The same name on both is
             // what the logon must notice.
             nodefix::putNodeRecord(sys.s, 1, other);
         },
         "JOHN SMITH is Logged Onto Another Node!\r\n", "", false},
        {"no conference",
         [](LogonSystem&, UserRecord& r) { r.registeredConferences = {}; },
         "You have no Conference to Join!\r\n", "User has no Conference to Join!", false},
        {"conference missing",
         [](LogonSystem&, UserRecord& r) {
             r.registeredConferences = {};
             // Bit n of the first byte stands for conference n, and 1 << 5 is 20 hex. The user is
             // registered somewhere, so this passes the check of the case before and fails on the
             // conference itself.
             r.registeredConferences[0] = 0x20;  // conference 5 only
         },
         "Sorry, no Conferences are Available to You!\r\n", "No Conferences are Available to User!", false},
        {"locked out", [](LogonSystem&, UserRecord& r) { r.securityLevel = 0; },
         "You are Locked Out of this BBS!\r\n\r\n", "User is Locked Out of BBS!", true},
        {"limited node",
         [](LogonSystem& sys, UserRecord&) {
             // Above the caller's level of 20, so the node is closed to this caller.
             sys.s.cfg.limitedNodeSecurity = 50;
             sys.writeText("DISPLAY/LIMITED", "ONLY FOR FRIENDS\r\n");
         },
         "ONLY FOR FRIENDS\r\nSorry, this is a Limited Access Node!\r\n", "Sorry, this is a Limited Access Node!", true},
    };
    for (const Case& c : cases) {
        LogonSystem sys;
        UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
        // With yesterday's date the 7 minutes would be cleared, and the check of the booked time
        // below could not tell a saved record from an emptied one.
        known.lastDateOn = "12/23/26";
        c.setup(sys, known);
        const std::int32_t number = sys.addCaller(known);
        typeLogon(sys, "JOHN SMITH", "SECRET");
        EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0) << c.what;

        EXPECT_NE(sys.seen().find(c.message), std::string::npos) << c.what << "\n" << sys.seen();
        const auto log = sys.logLines();
        if (*c.logLine) {
            EXPECT_TRUE(hasLine(log, detail(c.logLine))) << c.what;
        }
        // The last line but one, as a closing line follows the one that says how the call ended.
        EXPECT_EQ(log.at(log.size() - 2), mainLine("12/23/26 JOHN SMITH Forced Off")) << c.what;
        // The logon line, the forced-off line and the closing line make three; a refusal that logs
        // its reason adds the fourth.
        EXPECT_EQ(log.size(), *c.logLine ? 4u : 3u) << c.what;

        // The time is booked (7 minutes before this call), nothing is counted.
        const UserRecord r = sys.userRecord(number);
        EXPECT_EQ(r.minutesUsedToday, 7) << c.what;
        EXPECT_EQ(r.timesOn, 41) << c.what;
        EXPECT_EQ(r.lastTimeOn, c.datesUpdated ? "12:00" : "18:30") << c.what;
        EXPECT_TRUE(userfix::readBytes(sys.s.cfg.callerNumberFile).empty()) << c.what;
    }
}

// The date itself is already expired: 12/23/26 is today and counts, 12/24/26 does not. The year 98
// is read as 1998 and not as 2098, so that date is long past, and 00/00/00 means no expiration.
TEST(Logon, ExpirationTakesTheExpiredSetAndSecurity) {
    struct Case {
        const char* date;
        bool expires;
    } cases[] = {{"12/23/26", true}, {"01/15/26", true}, {"05/01/98", true},
                 {"12/24/26", false}, {"01/01/27", false}, {"00/00/00", false}};
    for (const Case& c : cases) {
        LogonSystem sys;
        sys.writeText("DISPLAY/EXPIRED", "YOUR MEMBERSHIP HAS EXPIRED\r\n");
        UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
        known.expirationDate = c.date;
        const std::int32_t number = sys.addCaller(known);
        typeLogon(sys, "JOHN SMITH", "SECRET");
        EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);

        const UserRecord r = sys.userRecord(number);
        EXPECT_EQ(sys.seen().find("YOUR MEMBERSHIP HAS EXPIRED") != std::string::npos, c.expires) << c.date;
        // 5 is the level for expired users; a caller who has not expired keeps the 20.
        EXPECT_EQ(r.securityLevel, c.expires ? 5 : 20) << c.date;
        // The expired set has conference 0 alone, where the caller had 0 and 1: bits 01 against
        // 03.
        EXPECT_EQ(r.registeredConferences[0], c.expires ? 0x01 : 0x03) << c.date;
        // The date is cleared with the change, and as the 00/00/00 case shows, a cleared date does
        // not expire again at the next call.
        EXPECT_EQ(r.expirationDate, c.expires ? "00/00/00" : c.date);
        // An expired caller is not turned away: the call goes on and is counted, from 41 to 42.
        EXPECT_EQ(r.timesOn, 42);
    }
}

TEST(Logon, SecurityScreenAndUserLogonFileAreShownOnceAndTheLogonFileDeleted) {
    for (bool deleteIt : {false, true}) {
        LogonSystem sys;
        sys.s.cfg.deleteUserLogonFile = deleteIt ? 1 : 0;
        std::filesystem::create_directory(sys.path("DISPLAY/SECURITY"));
        sys.writeText("DISPLAY/SECURITY/20", "SCREEN FOR LEVEL 20\r\n");
        // Present to show that the file named by the level alone is the one taken; this one must
        // stay unseen.
        sys.writeText("DISPLAY/SECURITY/20.20", "LEVEL VARIANT\r\n");
        sys.writeText("DISPLAY/ONCE", "A NOTE FOR YOU\r\n");
        UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
        known.userLogonFile = sys.path("DISPLAY/ONCE");
        const std::int32_t number = sys.addCaller(known);
        typeLogon(sys, "JOHN SMITH", "SECRET");
        // One key more than typeLogon() sends, for the pause behind the logon file.
        sys.line->type(" ");
        EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);

        const std::string seen = sys.seen();
        // The two texts share one pause: the level screen runs on into the note, and the prompt to
        // press a key comes after both.
        EXPECT_NE(seen.find("SCREEN FOR LEVEL 20\r\n\r\nA NOTE FOR YOU\r\nPress (Any Key) To Continue"),
                  std::string::npos)
            << seen;
        EXPECT_EQ(seen.find("LEVEL VARIANT"), std::string::npos);
        EXPECT_TRUE(hasLine(sys.logLines(), detail("User Specific Logon File Displayed")));
        EXPECT_EQ(std::filesystem::exists(sys.path("DISPLAY/ONCE")), !deleteIt);
        // The name in the record goes together with the file. If it stayed, the next logon would
        // look for a file that is no longer there.
        EXPECT_EQ(sys.userRecord(number).userLogonFile, deleteIt ? "" : sys.path("DISPLAY/ONCE"));
    }
}

TEST(Logon, BirthDateIsAskedWhenMissingAndTheBirthdayScreenShownOnTheDay) {
    LogonSystem sys;
    UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
    known.birthDate = "";
    const std::int32_t number = sys.addCaller(known);
    typeLogon(sys, "JOHN SMITH", "SECRET");
    sys.line->answer("");  // asked again while empty
    sys.line->answer("010291");
    EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
    EXPECT_EQ(count(sys.seen(), "     Enter Your Birth Date (MM/DD/YY)? "), 2u);
    EXPECT_EQ(sys.userRecord(number).birthDate, "01/02/91");

    LogonSystem party;
    party.writeText("DISPLAY/BIRTHDAY", "HAPPY BIRTHDAY\r\n");
    // The month and the day match the clock's 12/23/26 while the year does not, so the year plays
    // no part in the birthday. The record is the one used above, now with a date, and nothing is
    // asked.
    known.birthDate = "12/23/80";
    party.addCaller(known);
    typeLogon(party, "JOHN SMITH", "SECRET");
    // The birthday screen has a pause of its own, which needs one more key.
    party.line->type(" ");
    EXPECT_EQ(exitCodeOf([&] { continueCall(party.s); }), 0);
    EXPECT_NE(party.seen().find("HAPPY BIRTHDAY\r\nPress (Any Key) To Continue"), std::string::npos);
    EXPECT_TRUE(hasLine(party.logLines(), detail("Birthday File Displayed")));
}

TEST(Logon, IntroOfTheJoinedConferenceOnTheFirstCallOfTheDayAndTheLogonDoor) {
    LogonSystem sys;
    sys.writeText("DISPLAY/INTRO1", "SECOND CONFERENCE INTRO\r\n");
    UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
    // Bit 1 without bit 0: conference 0 is closed to this caller, so the logon has to join
    // conference 1 and show the intro of that one.
    known.registeredConferences[0] = 0x02;  // conference 1 only
    sys.addCaller(known);
    // Level 20 with 60 minutes a day and door 3, the number that the hook must be given.
    const LimitsRecord limits[] = {{20, 60, 0, 0, 3, 5000}};
    ASSERT_TRUE(writeLimitsFile(sys.s.cfg.limitsFile, limits));
    int door = 0;
    sys.s.logon.hooks.openLogonDoor = [&](auto& , int n) { door = n; };
    typeLogon(sys, "JOHN SMITH", "SECRET");
    EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
    EXPECT_NE(sys.seen().find("SECOND CONFERENCE INTRO"), std::string::npos);
    EXPECT_EQ(sys.s.conference.currentConferenceNumber, 1);
    // The mark is kept by conference number, so that the intro of this conference is known to have
    // been shown in this call.
    EXPECT_EQ(sys.s.call.conferenceIntroShown[1], 'X');
    EXPECT_EQ(door, 3);
}

TEST(Logon, AutoPagePagesTheSysopInvisiblyOrVisibly) {
    for (AutoPage mode : {AutoPage::Off, AutoPage::Invisible, AutoPage::Visible}) {
        LogonSystem sys;
        UserRecord known = sys.knownCaller("JOHN SMITH", "SECRET");
        known.autoPage = mode;
        sys.addCaller(known);
        int pages = 0;
        // Stays false when the hook is not called, which is also what the last check expects for
        // Off.
        bool visible = false;
        sys.s.logon.hooks.pageSysop = [&](auto& , bool v) {
            ++pages;
            visible = v;
        };
        typeLogon(sys, "JOHN SMITH", "SECRET");
        EXPECT_EQ(exitCodeOf([&] { continueCall(sys.s); }), 0);
        EXPECT_EQ(pages, mode == AutoPage::Off ? 0 : 1);
        EXPECT_EQ(visible, mode == AutoPage::Visible);
    }
}

// Whatever bytes a caller sends, and however many, the dialogue neither
// crashes nor stores more than its fields hold; the call ends normally.
TEST(Logon, AnyBytesAtEveryPromptEndTheCallCleanly) {
    // The seed is fixed and the generator's sequence is laid down by the standard, so a round that
    // fails can be run again with the same keys.
    std::mt19937 random(20261223);
    for (int round = 0; round < 40; ++round) {
        LogonSystem sys;
        sys.addCaller(sys.knownCaller("JOHN SMITH", "SECRET"));
        std::string keys;
        // 1 to 1500 random bytes; the names and answers put in below come on top of that.
        const int length = 1 + static_cast<int>(random() % 1500);
        for (int i = 0; i < length; ++i) {
            std::uint8_t b = static_cast<std::uint8_t>(random());
            // About one byte in eight ends an answer. Without these a round would mostly pile its
            // bytes up at a single prompt.
            if (random() % 8 == 0) b = '\r';
            // A right name and password now and then let some rounds get past the logon prompts,
            // so that later ones meet the random bytes too.
            if (random() % 40 == 0) keys += "JOHN SMITH\rSECRET\r";
            // Lets a round say yes to a question, which random bytes would seldom do.
            if (random() % 50 == 0) keys += "Y\r";
            keys += static_cast<char>(b);
        }
        sys.line->type(keys);
        const int code = exitCodeOf([&] { continueCall(sys.s); });
        // Code 0 whichever way the call ended, be it a drop, a refusal or too many attempts.
        EXPECT_EQ(code, 0) << "round " << round;
        EXPECT_LE(sys.s.call.callerName.size(), 25u);
        // A round can add users of its own, so the count is read after the call and the new
        // records are checked along with the one that was there.
        const std::int32_t n = sys.userRecordCount();
        for (std::int32_t i = 0; i < n; ++i) {
            const UserRecord r = sys.userRecord(i);
            EXPECT_LE(r.name.size(), 25u);
            EXPECT_LE(r.password.size(), 20u);
            // The check for an empty name comes first, as there is no first character to test
            // without one.
            EXPECT_TRUE(!r.name.empty() && isIndexableFirstCharacter(r.name[0])) << r.name;
        }
    }
}
