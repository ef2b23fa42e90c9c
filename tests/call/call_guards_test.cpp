// The call guards: the time model, the warnings, the event cut, the time-bank
// offer, the idle limit, and every way a call ends (screens, callers log,
// hang-up, modem exit string, exit code).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/program_exit.h"
#include "core/session.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "platform/signals.h"
#include "call/call_guards.h"
#include "line/input.h"
#include "line/output.h"
#include "support/node_file_fixture.h"
#include "support/user_fixture.h"
#include "users/user_file.h"
#include "users/user_record.h"

using namespace varn;

namespace {

using userfix::fileText;
using userfix::TempDir;

// Joins the rows of the screen image into one string, with trailing blanks cut and a newline after
// each row, so a test can search it as plain text.
std::string screenText(const LocalScreen& screen) {
    std::string all;
    for (int r = 0; r < LocalScreen::kRows; ++r) {
        std::string row;
        for (int c = 0; c < LocalScreen::kColumns; ++c) row += static_cast<char>(screen.at(r, c).ch);
        // For a row of nothing but blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so
        // the whole row is erased and only its newline remains.
        row.erase(row.find_last_not_of(' ') + 1);
        all += row + "\n";
    }
    return all;
}

// A console without a terminal that keeps what the SysOp last saw.
class WatchedConsole final : public Console {
public:
    // No terminal is attached and no key ever waits, so in these tests input comes from the port
    // and the console serves as an observer.
    bool attached() const override { return false; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    // A blank screen reduces to newlines alone and is skipped. Text put up just before the screen
    // is cleared therefore stays in lastShown, where a test can look for it after the call has
    // ended.
    void render(const LocalScreen& screen) override {
        const std::string text = screenText(screen);
        if (text.find_first_not_of('\n') != std::string::npos) lastShown = text;
    }
    bool keyWaiting() override { return false; }
    PcKey readKey() override { return {}; }
    int inputFd() const override { return -1; }
    void sound(int) override {}
    void noSound() override {}
    void suspend() override {}
    void resume() override {}

    std::string lastShown;  // the last non-blank screen rendered
};

// A line on which keys arrive at given moments of the virtual clock and
// every byte sent is stamped with the moment it was sent.
class TimedPort final : public Port {
public:
    // The port keeps a reference to the clock, so the clock must outlive it. GuardedCall ensures
    // this by declaring its clock ahead of the session that will own the port.
    explicit TimedPort(const Clock& clock) : clock_(clock) {}
    bool init() override { return true; }
    void release() override {}
    void setSpeed(std::int32_t, bool) override {}
    void setFlowControl(bool) override {}
    void setWatchdog(bool) override {}
    void send(std::string_view bytes) override {
        text.append(bytes);
        // One stamp is added for each byte, so stamps and text stay the same length and a position
        // in text is also the index of its send time.
        stamps.insert(stamps.end(), bytes.size(), clock_.monotonicMs());
    }
    void flush() override {}
    // Asking whether data waits also delivers it: arrivals whose moment has come move into input
    // first. Only the front entry is examined, so keysAt must be called in order of time; a later
    // entry queued first would hold back an earlier one.
    bool dataWaiting() override {
        while (!arrivals.empty() && arrivals.front().first <= clock_.monotonicMs()) {
            input += arrivals.front().second;
            arrivals.erase(arrivals.begin());
        }
        return !input.empty();
    }
    std::uint8_t receive() override {
        // Going through dataWaiting picks up keys that have just come due, even if the caller did
        // not ask first. With nothing there the result is 0 rather than a wait.
        if (!dataWaiting()) return 0;
        auto c = static_cast<std::uint8_t>(input.front());
        input.erase(0, 1);
        return c;
    }
    bool carrier() override { return true; }
    bool transmitterEmpty() override { return true; }
    // Drops what has already been delivered. Keys still in arrivals belong to a later moment and
    // survive the purge.
    void purgeInput() override { input.clear(); }
    void setDtr(bool) override {}
    int waitFd() const override { return -1; }

    void keysAt(std::int64_t ms, std::string keys) { arrivals.emplace_back(ms, std::move(keys)); }
    // When the first byte of `needle` went out; -1 when it never did.
    std::int64_t sentAt(std::string_view needle) const {
        const std::size_t at = text.find(needle);
        return at == std::string::npos ? -1 : stamps[at];
    }

    std::string text;
    std::vector<std::int64_t> stamps;
    std::string input;
    std::vector<std::pair<std::int64_t, std::string>> arrivals;

private:
    const Clock& clock_;
};

// A logged-on remote caller at 12:00 on 12/23/26, with the callers log open:
// an hour allowed today, 10 minutes used before this call.
struct GuardedCall {
    // Declaration order matters here: the session is built from the clock and the console, so both
    // must come before it, and members are destroyed in reverse, so the session goes before either
    // of them and before the directory holding its log.
    TempDir dir;
    VirtualClock clock{TimeOfDay{2026, 12, 23, 12, 0, 0, 3}};
    WatchedConsole console;
    Session s{clock, console};
    // Borrowed from the session, which owns the port. It stays null when the fixture is built
    // without a FakePort, so sent() and called() must not be used then.
    FakePort* port = nullptr;
    std::vector<int> saves;  // minutes handed to the caller's record
    int goodbyes = 0;
    // An alias into the session's user record: setting it gives the caller banked minutes, and
    // reading it after a check shows what the guards left there.
    std::int16_t& bank = s.user.record.timeBankMinutes;

    // Pass false when the test installs a TimedPort of its own. It can only do so afterwards,
    // because that port needs the fixture's clock.
    explicit GuardedCall(bool withFakePort = true) {
        if (withFakePort) {
            auto p = std::make_unique<FakePort>();
            port = p.get();
            s.port = std::move(p);
        }
        s.cfg.keyboardIdleLimit = 240;
        s.cfg.modemExitString = "ATZ";
        // The name has to be set before openCallersLog is called on the next line; the same path
        // is read back by logLine and logLines.
        s.cfg.callersLogName = dir.file("CALLERS1");
        openCallersLog(s);
        s.call.callActive = true;
        s.call.callerName = "JOHN DOE";
        s.call.callStart = clock.epochSeconds();
        // With 600 seconds used out of 3600, a new call starts with 3000 seconds, or 50 minutes,
        // which is the starting point for the figures in the tests that don't change it.
        s.call.usedBeforeCall = 600;
        s.call.allowedToday = 3600;
        s.guards.loggedOn = true;
        CallGuardHooks& h = s.guards.hooks;
        // The hooks stand in for the real record writer and goodbye screen. They capture this, so
        // the fixture must stay at the address where it was built while the session can still call
        // them.
        h.saveCallerRecord = [this](auto& , int minutes) { saves.push_back(minutes); };
        h.showGoodbyeFile = [this](auto& s) {
            ++goodbyes;
            printLine(s, 1, "Goodbye file");
        };
    }
    std::string sent() const { return port->sent(); }
    // The text of callers-log line n (after "HH:MM ").
    std::string logLine(int n) const {
        const std::string all = fileText(s.cfg.callersLogName);
        if (all.size() < static_cast<std::size_t>(n + 1) * 79) return "";
        std::string line = all.substr(static_cast<std::size_t>(n) * 79 + 6, 71);
        line.erase(line.find_last_not_of(' ') + 1);
        return line;
    }
    int logLines() const { return static_cast<int>(fileText(s.cfg.callersLogName).size() / 79); }
    bool called(const std::string& what) const {
        return std::find(port->calls.begin(), port->calls.end(), what) != port->calls.end();
    }
    // Minutes the caller has left, with checkTimeLeft's own arithmetic.
    void setMinutesLeft(int seconds) {
        // The argument is in seconds. The start is moved back by whatever must already have
        // elapsed: for 210 seconds left that is 3600 - 600 - 210 = 2790 seconds ago. The sum
        // leaves out the event cut, so it holds while that is 0.
        s.call.callStart = clock.epochSeconds() - (s.call.allowedToday - s.call.usedBeforeCall - seconds);
    }
};

// A call ends by throwing ProgramExit, which is caught here so that the test can go on to inspect
// the session. If f returns normally the test is marked failed and -1 is returned, which matches
// none of the expected codes.
int exitCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const ProgramExit& e) {
        return e.code;
    }
    ADD_FAILURE() << "the call did not end";
    return -1;
}

const std::string kStars(71, '*');  // what of the 85 asterisks fits the line

}  // namespace

// The time model -----------------------------------------------------------

TEST(TimeModel, SecondsUsedAndMinutesLeftFollowTheClock) {
    GuardedCall call;
    call.clock.advanceMs(5 * 60 * 1000 + 59 * 1000);
    EXPECT_EQ(checkTimeLeft(call.s), 44);  // 3600 - 600 - 359 = 2641 seconds
    // Time used today includes the time from before the call: 600 + 359 = 959.
    EXPECT_EQ(call.s.guards.secondsUsed, 959);
    EXPECT_EQ(call.sent(), "");
}

TEST(TimeModel, AdjustingMovesTheStartOfTheCall) {
    GuardedCall call;
    // A positive step moves the start later and so gives time: 3000 + 300 = 3300 seconds, 55
    // minutes. The step of -600 that follows leaves 2700 seconds, 45 minutes, and brings the used
    // time to 3600 - 2700 = 900.
    adjustCallTime(call.s, 300);
    EXPECT_EQ(checkTimeLeft(call.s), 55);
    adjustCallTime(call.s, -600);
    EXPECT_EQ(checkTimeLeft(call.s), 45);
    EXPECT_EQ(call.s.guards.secondsUsed, 900);
    EXPECT_EQ(call.s.guards.eventCut, 0);
}

TEST(TimeModel, WarningsOnceAtEachOfTheLastThreeMinutes) {
    GuardedCall call;
    // The half minute keeps the count at 3 even after the warning itself has taken a second: 210
    // seconds become 209, and both divide down to 3.
    call.setMinutesLeft(3 * 60 + 30);
    EXPECT_EQ(checkTimeLeft(call.s), 3);
    std::string rubout;
    // The warning is 21 characters long, and each is removed by a backspace, a space and another
    // backspace, so the caller's line is left as it was.
    for (int i = 0; i < 21; ++i) rubout += "\b \b";
    EXPECT_EQ(call.sent(), "Time Up in 3 Minutes!" + rubout);
    EXPECT_EQ(call.clock.monotonicMs(), 1000) << "shown for one second";

    call.port->clearSent();
    checkTimeLeft(call.s);
    call.clock.advanceMs(20 * 1000);
    checkTimeLeft(call.s);
    EXPECT_EQ(call.sent(), "") << "not again at every prompt";

    // 189 seconds were left after the quiet checks, so a minute brings 129 and the warning for 2.
    // That warning uses a second, and the next minute brings 68 and the warning for 1.
    call.clock.advanceMs(60 * 1000);
    checkTimeLeft(call.s);
    call.clock.advanceMs(60 * 1000);
    checkTimeLeft(call.s);
    EXPECT_EQ(call.sent(), "Time Up in 2 Minutes!" + rubout + "Time Up in 1 Minutes!" + rubout);
}

TEST(TimeModel, NoWarningsBeforeLogonOrOverAFullScreen) {
    GuardedCall call;
    // At 150 seconds the warning for 2 minutes is due, so silence has to come from the flag. Each
    // of the three is set while the other two are back in their normal state, which shows that it
    // suppresses the warning by itself.
    call.setMinutesLeft(2 * 60 + 30);
    call.s.guards.loggedOn = false;
    checkTimeLeft(call.s);
    call.s.guards.loggedOn = true;
    call.s.guards.fullScreenActive = true;
    checkTimeLeft(call.s);
    call.s.guards.fullScreenActive = false;
    call.s.guards.suspendTimeChecks = true;
    checkTimeLeft(call.s);
    EXPECT_EQ(call.sent(), "");
}

TEST(TimeModel, ExpiryEndsTheCallWithItsScreenAndLogLines) {
    GuardedCall call;
    // Less than a whole minute counts as 0 minutes left, so the call ends with 59 seconds still on
    // the clock.
    call.setMinutesLeft(59);
    EXPECT_EQ(exitCode([&] { checkTimeLeft(call.s); }), 0);
    EXPECT_NE(call.sent().find("\r\n\r\nDaily Time Limit Exceeded ...\r\n\r\nGoodbye file\r\n"), std::string::npos);
    EXPECT_EQ(call.saves, std::vector<int>{59});  // 3600 - 59 seconds used today
    EXPECT_EQ(call.logLine(0), "12/23/26 JOHN DOE Time Expired");
    EXPECT_EQ(call.logLine(1), kStars);
    EXPECT_TRUE(call.called("dtr low"));
}

// The line printer checks the time before every line; within one second of
// the run clock it may answer from its last check, but never once the time
// or a flag the check depends on changed between two lines (the clock stands
// still here, so every change below comes within the same second).
TEST(TimeModel, TheLinePrinterActsOnEveryChangeBetweenTwoLines) {
    std::string rubout;
    for (int i = 0; i < 21; ++i) rubout += "\b \b";
    // One change made between two printed lines, with the warning that must come ahead of the next
    // line. The text in what also selects the starting flags further down.
    struct Case {
        const char* what;
        std::function<void(GuardedCall&)> change;
        std::string warning;  // "": the call ends at the next line
    };
    // Each run starts with 630 seconds left. Taking 8 minutes leaves 150 and warns for 2, taking 9
    // leaves 90 and warns for 1, and taking 11 leaves -30, which ends the call. Adding 630 to the
    // time used before leaves exactly 0, which ends it too.
    const std::vector<Case> cases = {
        {"time taken", [](GuardedCall& c) { c.s.call.callStart -= 8 * 60; }, "Time Up in 2 Minutes!"},
        {"time taken through the SysOp's step", [](GuardedCall& c) { adjustCallTime(c.s, -9 * 60); },
         "Time Up in 1 Minutes!"},
        {"all of it taken", [](GuardedCall& c) { c.s.call.callStart -= 11 * 60; }, ""},
        {"a smaller limit", [](GuardedCall& c) { c.s.call.allowedToday -= 8 * 60; }, "Time Up in 2 Minutes!"},
        {"more used before", [](GuardedCall& c) { c.s.call.usedBeforeCall += 10 * 60 + 30; }, ""},
        {"checks no longer suspended",
         [](GuardedCall& c) {
             // The flag and the time change together. If the answer from the suspended check were
             // reused, the caller would get another line with 30 seconds overdrawn.
             c.s.guards.suspendTimeChecks = false;
             c.s.call.callStart -= 11 * 60;
         },
         ""},
        {"chat over",
         [](GuardedCall& c) {
             c.s.input.chatMode = false;
             c.setMinutesLeft(2 * 60 + 30);
         },
         "Time Up in 2 Minutes!"},
        {"logged on",
         [](GuardedCall& c) {
             c.s.guards.loggedOn = true;
             c.setMinutesLeft(90);
         },
         "Time Up in 1 Minutes!"},
    };
    for (const Case& k : cases) {
        GuardedCall call;
        call.setMinutesLeft(10 * 60 + 30);
        // The states the check starts from, for the flags' cases.
        if (std::string_view(k.what) == "checks no longer suspended") call.s.guards.suspendTimeChecks = true;
        // These starting states are picked by comparing the case's text, so rewording a case above
        // without its counterpart here would run it without its flag.
        if (std::string_view(k.what) == "chat over") call.s.input.chatMode = true;
        if (std::string_view(k.what) == "logged on") call.s.guards.loggedOn = false;
        // Two lines are printed before the change so that there is a recent check whose answer
        // could be reused. With 10 minutes left neither line brings a warning.
        printLine(call.s, 1, "the first line");
        printLine(call.s, 1, "the second line");
        EXPECT_EQ(call.sent(), "the first line\r\nthe second line\r\n") << k.what;
        call.port->clearSent();
        k.change(call);
        if (k.warning.empty()) {
            EXPECT_EQ(exitCode([&] { printLine(call.s, 1, "the third line"); }), 0) << k.what;
            EXPECT_EQ(call.logLine(0), "12/23/26 JOHN DOE Time Expired") << k.what;
            // The time is checked before the text goes out, so the line that finds the time gone
            // is not sent at all.
            EXPECT_EQ(call.sent().find("the third line"), std::string::npos) << k.what;
        } else {
            printLine(call.s, 1, "the third line");
            EXPECT_EQ(call.sent(), k.warning + rubout + "the third line\r\n") << k.what;
        }
    }
}

// The event cut ----------------------------------------------------------------

TEST(EventCut, ACallEndsWhenTheEventIsDueAndTheBankIsNotOffered) {
    GuardedCall call;
    call.s.call.usedBeforeCall = 0;
    call.s.call.allowedToday = 600;  // 10 minutes
    call.bank = 5;
    call.s.guards.eventsEnabled = true;
    call.s.guards.nextEventDate = "12/23/26";
    // The event is 240 seconds away while 600 are allowed, so the cut comes to 600 - 240 = 360
    // seconds and 4 minutes remain.
    call.s.guards.nextEventTime = 12 * 3600 + 4 * 60;  // in 4 minutes
    adjustCallTime(call.s, 0);
    EXPECT_EQ(call.sent(), "Time Adjusted for this Call, due to Daily Event.  \r\n\r\n");
    EXPECT_EQ(call.s.guards.eventCut, 360);
    EXPECT_EQ(checkTimeLeft(call.s), 4);
    EXPECT_EQ(call.s.guards.secondsUsed, 0) << "the cut is not counted as used";

    call.s.guards.loggedOn = false;  // no warnings in the way
    // Now 240 seconds are used and 360 are cut, which leaves 0 of the 600. Because the cut is what
    // brought the end forward, the event screen is shown, and the banked 5 minutes are neither
    // offered nor touched.
    call.clock.advanceMs(4 * 60 * 1000);
    EXPECT_EQ(exitCode([&] { checkTimeLeft(call.s); }), 0);
    EXPECT_NE(call.sent().find("\r\n\r\nTime for Daily Event!  Call Back Later ...\r\n\r\n"), std::string::npos);
    EXPECT_EQ(call.sent().find("Time Bank"), std::string::npos);
    EXPECT_EQ(call.bank, 5);
    // The saved minutes count the time really spent: 240 seconds make 4, without the 360 that were
    // cut.
    EXPECT_EQ(call.saves, std::vector<int>{4});
    EXPECT_EQ(call.logLine(0), "12/23/26 JOHN DOE Event Time");
}

TEST(EventCut, TheEventDateDecidesHowFarAwayItIs) {
    // nextEventTime is given in seconds since midnight, so 2 * 60 stands for 00:02. The cut is the
    // part of the 600 allowed seconds that lies beyond the event: all of it when the event is
    // past, none when the event comes after the time runs out.
    struct Case {
        TimeOfDay now;
        const char* date;
        int eventTime;
        int cut;
    };
    const Case cases[] = {
        {{2026, 12, 23, 23, 58, 0, 3}, "12/24/26", 2 * 60, 600 - 240},  // tomorrow, 4 minutes away
        {{2026, 12, 23, 12, 0, 0, 3}, "12/25/26", 12 * 3600, 0},         // further off: no cut
        {{2026, 12, 23, 12, 0, 0, 3}, "12/22/26", 13 * 3600, 600},       // overdue: no time at all
        {{2026, 12, 23, 12, 0, 0, 3}, "12/23/26", 11 * 3600, 600},       // passed today
    };
    for (const Case& c : cases) {
        GuardedCall call;
        call.clock.set(c.now);
        // The constructor took callStart from the clock before it was set to this case's time, so
        // it has to be taken again or the difference would count as time used.
        call.s.call.callStart = call.clock.epochSeconds();
        call.s.call.usedBeforeCall = 0;
        call.s.call.allowedToday = 600;
        call.s.guards.eventsEnabled = true;
        call.s.guards.nextEventDate = c.date;
        call.s.guards.nextEventTime = c.eventTime;
        call.s.guards.loggedOn = false;
        // Sent before the time check that may end the call.
        try {
            // A cut of the full 600 seconds leaves no time, so this call may throw. The exit is
            // swallowed, since the cut stays in the session and can still be read.
            adjustCallTime(call.s, 0);
        } catch (const ProgramExit&) {
        }
        EXPECT_EQ(call.s.guards.eventCut, c.cut) << c.date;
    }
}

TEST(EventCut, GivenTimeGoesIntoTheCutAndTakenTimeUsesItUp) {
    GuardedCall call;
    call.s.call.usedBeforeCall = 0;
    call.s.call.allowedToday = 1200;
    call.s.guards.eventsEnabled = true;
    call.s.guards.nextEventDate = "12/23/26";
    call.s.guards.nextEventTime = 12 * 3600 + 4 * 60;
    call.s.guards.loggedOn = false;  // no warnings in the way
    adjustCallTime(call.s, 0);
    // Of 1200 seconds, the 240 before the event are kept and 960 are cut.
    ASSERT_EQ(call.s.guards.eventCut, 960);

    adjustCallTime(call.s, 300);  // the SysOp's chat given back
    // The 300 seconds given are added to the cut, 960 + 300 = 1260. The start of the call also
    // moves 300 seconds into the future, so the used time reads -300, and 1200 + 300 - 1260 still
    // leaves 240.
    EXPECT_EQ(call.s.guards.eventCut, 1260);
    EXPECT_EQ(checkTimeLeft(call.s), 4) << "the event still ends the call";
    EXPECT_EQ(call.s.guards.secondsUsed, -300);

    adjustCallTime(call.s, -300);
    // The step before has brought the cut back to 960, and taking 1000 exceeds it, so it stops at
    // 0 instead of going negative. The 200 seconds that remain run out before the event 240
    // seconds away, so no cut is needed any more.
    adjustCallTime(call.s, -1000);  // more than the cut holds
    EXPECT_EQ(call.s.guards.eventCut, 0);
    EXPECT_EQ(checkTimeLeft(call.s), 3);  // 200 seconds of the 1200 remain
    EXPECT_EQ(call.s.guards.secondsUsed, 1000);
}

TEST(EventCut, AnUploadKeepsTheNoticeOnItsLine) {
    GuardedCall call;
    call.s.call.usedBeforeCall = 0;
    call.s.call.allowedToday = 600;
    call.s.guards.eventsEnabled = true;
    call.s.guards.nextEventDate = "12/23/26";
    call.s.guards.nextEventTime = 12 * 3600 + 4 * 60;
    // During an upload the notice begins with a line break and a space and has no line breaks
    // after it, the reverse of the normal form, which ends with a blank line.
    call.s.guards.uploadInProgress = true;
    adjustCallTime(call.s, 0);
    EXPECT_EQ(call.sent(), "\r\n Time Adjusted for this Call, due to Daily Event.  ");
}

// The time-bank offer --------------------------------------------------------

TEST(TimeBank, EnterKeepsTheCallerOnWithTheBankedMinutes) {
    GuardedCall call;
    call.bank = 20;
    // The offer is made even when the caller is not marked as logged on; that flag silences the
    // warnings, not the expiry.
    call.s.guards.loggedOn = false;
    call.setMinutesLeft(10);
    // A command in progress keeps its words.
    call.s.input.inputAnswer = "R 3";
    call.s.input.answerWords[0] = "R";
    call.s.input.answerWords[1] = "3";
    call.s.input.answerWordCount = 2;
    // An empty answer takes the default, Y. The 20 minutes move from the bank to the call: 10 +
    // 1200 = 1210 seconds, which is reported as 20 minutes.
    call.port->type("\r");
    EXPECT_EQ(checkTimeLeft(call.s), 20);
    EXPECT_EQ(call.bank, 0);
    EXPECT_NE(call.sent().find("\r\nTime Expired.  30 Seconds: Remove Time from Time Bank to Stay on BBS? Y"),
              std::string::npos);
    EXPECT_EQ(call.s.input.inputAnswer, "R 3");
    EXPECT_EQ(call.s.input.answerWordCount, 2);
    // A deadline of 0 means that no offer is open. It must be cleared after the answer, along with
    // the restored words, so that the interrupted command carries on as if nothing had been asked.
    EXPECT_EQ(call.s.guards.bankOfferDeadline, 0);

    // A prompt the offer interrupts keeps its own flags: after the offer the
    // date prompt still supplies its slashes.
    {
        GuardedCall dated;
        dated.bank = 20;
        dated.s.guards.loggedOn = false;
        dated.setMinutesLeft(10);
        // The first Enter answers the offer that breaks into the prompt, and the six digits with
        // the second Enter go to the date prompt, which puts in the slashes to make 8 characters.
        dated.port->type("\r010291\r");
        promptInput(dated.s, {.text = "Birth Date", .maxLength = 8, .date = true});
        EXPECT_NE(dated.sent().find("Stay on BBS? Y\r\nBirth Date? 01/02/91\r\n"), std::string::npos)
            << dated.sent();
        EXPECT_EQ(dated.s.input.inputAnswer, "01/02/91");
    }

    // Asked once per expiry: with the bank empty the next expiry ends the call.
    call.clock.advanceMs(21 * 60 * 1000);
    EXPECT_EQ(exitCode([&] { checkTimeLeft(call.s); }), 0);
    EXPECT_EQ(call.logLine(0), "12/23/26 JOHN DOE Time Expired");
}

TEST(TimeBank, NoOrNoAnswerWithinThirtySecondsEndsTheCall) {
    {
        GuardedCall call;
        call.bank = 20;
        call.setMinutesLeft(0);
        call.port->type("n\r");
        // A refusal ends the call as an ordinary expiry and leaves the 20 minutes in the bank for
        // another day.
        EXPECT_EQ(exitCode([&] { checkTimeLeft(call.s); }), 0);
        EXPECT_NE(call.sent().find("Daily Time Limit Exceeded ..."), std::string::npos);
        EXPECT_EQ(call.bank, 20);
    }
    {
        GuardedCall call(false);
        auto p = std::make_unique<TimedPort>(call.clock);
        TimedPort& port = *p;
        call.s.port = std::move(p);
        call.bank = 20;
        // No key is queued on this port, so nothing but the deadline can end the offer.
        call.setMinutesLeft(0);
        EXPECT_EQ(exitCode([&] { checkTimeLeft(call.s); }), 0);
        const std::int64_t asked = port.sentAt("Time Expired.");
        const std::int64_t ended = port.sentAt("Daily Time Limit Exceeded");
        // The span is measured from the first byte of the question to the first byte of the final
        // screen: not less than the promised 30 seconds, with 1.1 seconds allowed on top.
        EXPECT_GE(ended - asked, 30000);
        EXPECT_LE(ended - asked, 31100);
        EXPECT_EQ(call.bank, 20);
    }
}

TEST(TimeBank, AFullScreenIsClearedForTheOfferOnce) {
    GuardedCall call;
    int redraws = 0;
    // The count shows that clearing the screen for the caller is followed by one redraw of the
    // SysOp's status line.
    call.s.display.hooks.updateStatusLine = [&](auto& ) { ++redraws; };
    call.s.guards.fullScreenActive = true;
    call.bank = 5;
    call.setMinutesLeft(0);
    call.port->type("y\r");
    EXPECT_EQ(checkTimeLeft(call.s), 5);
    const std::string out = call.sent();
    // The clear sequence ends in J and no other text sent here contains a capital J, so counting
    // that letter counts the clears. The position check that follows puts the clear ahead of the
    // question.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'J'), 1);
    EXPECT_EQ(out.find("\x1b[2J"), 0u);
    EXPECT_EQ(redraws, 1);
}

TEST(TimeBank, AFullScreenIsClearedBeforeTheLastScreensWhenNoOfferIsMade) {
    GuardedCall call;
    int redraws = 0;
    call.s.display.hooks.updateStatusLine = [&](auto& ) { ++redraws; };
    call.s.guards.fullScreenActive = true;
    // An empty bank means there is nothing to offer, so the clear has to come from the path that
    // ends the call.
    call.bank = 0;
    call.setMinutesLeft(0);
    EXPECT_EQ(exitCode([&] { checkTimeLeft(call.s); }), 0);
    const std::string out = call.sent();
    EXPECT_EQ(out.find("\x1b[2J"), 0u);
    EXPECT_LT(out.find("\x1b[2J"), out.find("Daily Time Limit Exceeded ..."));
    EXPECT_EQ(redraws, 1);
}

// The idle limit -------------------------------------------------------------

TEST(IdleLimit, BellThirtySecondsBeforeAndTheEndAtTheLimitInEveryWaitLoop) {
    // The places where a caller can be waited for. The idle limit has to work in all three, so a
    // new wait loop belongs in this list as well.
    const std::vector<std::pair<const char*, std::function<void(Session&)>>> loops = {
        {"prompt", [](auto& s) { promptInput(s, {.text = "Q", .maxLength = 10}); }},
        {"key", [](auto& s) { getKey(s); }},
        {"line", [](auto& s) { readWrappedLine(s, 1); }},
    };
    for (const auto& [name, wait] : loops) {
        GuardedCall call(false);
        auto p = std::make_unique<TimedPort>(call.clock);
        TimedPort& port = *p;
        call.s.port = std::move(p);
        call.s.guards.loggedOn = false;
        port.keysAt(100000, "k");  // a key restarts the limit
        EXPECT_EQ(exitCode([&] {
                      // getKey returns with the k, so a second wait is needed to reach the limit.
                      // The prompt and the line reader get no Enter, so they keep waiting and the
                      // call ends inside their first wait.
                      wait(call.s);
                      wait(call.s);
                  }),
                  0)
            << name;
        EXPECT_EQ(std::count(port.text.begin(), port.text.end(), '\a'), 1) << name;
        const std::int64_t bell = port.sentAt("\a");
        // The limit of 240 seconds is counted from the key at 100 seconds: the bell is due at 310
        // and the end at 340. The 100 ms above each bound leave room for the step in which the
        // loop looks at the clock.
        EXPECT_GT(bell, 100000 + 210000) << name;
        EXPECT_LE(bell, 100000 + 210100) << name;
        const std::int64_t end = port.sentAt("Keyboard Idle Time Exceeded ...");
        EXPECT_GT(end, 100000 + 240000) << name;
        EXPECT_LE(end, 100000 + 240100) << name;
        EXPECT_NE(port.text.find("\r\n\r\nKeyboard Idle Time Exceeded ...\r\n\r\nGoodbye file"), std::string::npos);
        EXPECT_EQ(call.logLine(0), "12/23/26 JOHN DOE Idle Time Up") << name;
        EXPECT_EQ(call.saves.size(), 1u) << name;
    }
}

TEST(IdleLimit, ALimitOfZeroIsNoLimit) {
    GuardedCall call(false);
    auto p = std::make_unique<TimedPort>(call.clock);
    TimedPort& port = *p;
    call.s.port = std::move(p);
    call.s.cfg.keyboardIdleLimit = 0;
    // 1000 seconds is far beyond the usual limit of 240 but within the 3000 the caller still has,
    // so a time expiry can't hide the result.
    port.keysAt(1000 * 1000, "k");
    EXPECT_EQ(getKey(call.s), 'k');
    EXPECT_EQ(port.text.find('\a'), std::string::npos);
}

TEST(IdleLimit, TheSysOpChatHasNone) {
    GuardedCall call(false);
    auto p = std::make_unique<TimedPort>(call.clock);
    TimedPort& port = *p;
    call.s.port = std::move(p);
    call.s.input.chatMode = true;
    call.setMinutesLeft(0);  // and no time checks either
    // An hour of silence with no minutes left would end a normal wait for two reasons. In chat
    // mode just the echo of the two letters goes out, with no bell or warning, and Escape ends the
    // line.
    port.keysAt(3600 * 1000, "hi\x1b");
    EXPECT_EQ(readWrappedLine(call.s, 0), WrappedLineEnd::ChatEscape);
    EXPECT_EQ(port.text, "hi");
}

// The end of a call ----------------------------------------------------------

struct EndCase {
    EndReason reason;
    const char* shownRemote;  // after the screens, before the modem exit string
    const char* logged;
    int exitCode;
    int goodbyes;
};

// Found by GoogleTest when it prints a parameter; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os) { *os << "reason " << static_cast<int>(c.reason); }

class EndOfCall : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndOfCall, ScreensLogLinesHangUpAndExitCode) {
    const EndCase& c = GetParam();
    GuardedCall call;
    EXPECT_EQ(exitCode([&] { endCall(call.s, c.reason); }), c.exitCode);
    // The comparison covers everything sent, so a screen shown for the wrong reason fails as well.
    // The modem exit string comes last and is followed by a carriage return.
    EXPECT_EQ(call.sent(), std::string(c.shownRemote) + "ATZ\r");
    EXPECT_EQ(call.goodbyes, c.goodbyes);
    EXPECT_EQ(call.logLine(0), std::string("12/23/26 JOHN DOE ") + c.logged);
    EXPECT_EQ(call.logLine(1), kStars);
    EXPECT_EQ(call.logLines(), 2);
    // The 4 seconds for the text to drain, then the hang-up.
    const std::vector<std::string> hangUp = {"dtr low", "dtr high"};
    // The search asks for the two entries side by side, so no other recorded port call may come
    // between dropping the line and raising it again.
    EXPECT_TRUE(std::search(call.port->calls.begin(), call.port->calls.end(), hangUp.begin(), hangUp.end()) !=
                call.port->calls.end());
    EXPECT_GE(call.clock.monotonicMs(), 4000 + 2500);
    EXPECT_TRUE(call.s.guards.endingCall);
}

// The first number is the exit code and the second the count of goodbye files shown. Only leaving
// with exit gives 4; a forced end and a lost carrier show the caller nothing. The lambda builds
// test names from the reason's number, so two entries with the same reason would clash.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EndOfCall,
    ::testing::Values(EndCase{EndReason::ForcedOff, "", "Forced Off", 0, 0},
                      EndCase{EndReason::LoggedOff, "Goodbye file\r\n", "Logged Off", 0, 1},
                      EndCase{EndReason::DroppedCarrier, "", "Dropped Carrier", 0, 0},
                      EndCase{EndReason::TimeExpired, "\r\n\r\nDaily Time Limit Exceeded ...\r\n\r\nGoodbye file\r\n",
                              "Time Expired", 0, 1},
                      EndCase{EndReason::Idle, "\r\n\r\nKeyboard Idle Time Exceeded ...\r\n\r\nGoodbye file\r\n",
                              "Idle Time Up", 0, 1},
                      EndCase{EndReason::LoggedOffExit, "\r\nGoodbye file\r\n", "Logged Off & Exited", 4, 1}),
    [](const auto& info) { return "reason" + std::to_string(static_cast<int>(info.param.reason)); });

TEST(EndCall, CarrierLostIsShownOnlyLocally) {
    GuardedCall call;
    // With the carrier gone, the wait for a key ends the call by itself; the test never names a
    // reason.
    call.port->carrierOn = false;
    EXPECT_EQ(exitCode([&] { getKey(call.s); }), 0);
    EXPECT_EQ(call.sent().find("Carrier Lost"), std::string::npos);
    EXPECT_NE(call.console.lastShown.find("Carrier Lost ..."), std::string::npos);
    EXPECT_EQ(call.logLine(0), "12/23/26 JOHN DOE Dropped Carrier");
    EXPECT_EQ(call.saves.size(), 1u);
}

TEST(EndCall, LogOffScreensThatLoseTheCarrierEndOnceWithoutASecondScreen) {
    GuardedCall call;
    // The carrier drops while the log-off is already running, so the end of the call is entered a
    // second time from inside its own goodbye screen.
    call.s.guards.hooks.showGoodbyeFile = [&](auto& s) {
        call.port->carrierOn = false;
        printLine(s, 1, "Goodbye file");
        printLine(s, 1, "never shown");
    };
    EXPECT_EQ(exitCode([&] { endCall(call.s, EndReason::LoggedOff); }), 0);
    EXPECT_EQ(call.logLines(), 2);
    // The later reason is the one logged, and the total of two lines shows that the nested ending
    // did not add a second entry to the first.
    EXPECT_EQ(call.logLine(0), "12/23/26 JOHN DOE Dropped Carrier");
    EXPECT_EQ(call.sent().find("never shown"), std::string::npos);
    EXPECT_EQ(call.console.lastShown.find("Carrier Lost"), std::string::npos);
}

TEST(EndCall, LocalSnoopNoModemAndCallsNotYetActive) {
    {
        GuardedCall call;  // local logon: no hang-up, but the modem is still told
        call.s.call.localLogon = true;
        EXPECT_EQ(exitCode([&] { endCall(call.s, EndReason::LoggedOff); }), 0);
        // On a local logon the goodbye text does not go to the port, so the exit string is all
        // that is sent.
        EXPECT_EQ(call.sent(), "ATZ\r");
        EXPECT_FALSE(call.called("dtr low"));
    }
    {
        GuardedCall call;  // snoop logon: the modem stays as it is
        call.s.call.localLogon = true;
        call.s.call.snoopLogon = true;
        EXPECT_EQ(exitCode([&] { endCall(call.s, EndReason::LoggedOff); }), 0);
        EXPECT_EQ(call.sent(), "");
    }
    {
        GuardedCall call;  // a node without a modem
        call.s.cfg.noModem = true;
        call.s.call.localLogon = true;
        EXPECT_EQ(exitCode([&] { endCall(call.s, EndReason::ForcedOff); }), 0);
        EXPECT_EQ(call.sent(), "");
    }
    {
        GuardedCall call;  // the name prompt was not answered yet: nothing logged
        // Without an active call there is no caller to name, so not even the line of asterisks is
        // written.
        call.s.call.callActive = false;
        EXPECT_EQ(exitCode([&] { endCall(call.s, EndReason::DroppedCarrier); }), 0);
        EXPECT_EQ(call.logLines(), 0);
    }
}

TEST(EndCall, ADropRequestInTheNodeRecordStopsTheNode) {
    GuardedCall call;
    call.s.cfg.nodeInfoFile = call.dir.file("NODES.DAT");
    call.s.cfg.nodeNumber = 1;
    openNodeFile(call.s);
    NodeRecord posted = call.s.node.own;
    posted.dropRequest = 1;  // as another node's Alt-X posts it
    // The request is written straight to the file while the session's own copy stays without it,
    // so the exit code can only come from reading the record again at the end. A normal log-off
    // would give 0 instead of 4.
    ASSERT_TRUE(nodefix::putNodeRecord(call.s, 0, posted));
    EXPECT_EQ(exitCode([&] { endCall(call.s, EndReason::LoggedOff); }), 4);

    GuardedCall other;
    other.s.guards.dropRequested = true;  // no node file: the last copy counts
    EXPECT_EQ(exitCode([&] { endCall(other.s, EndReason::ForcedOff); }), 4);
}

TEST(EndCall, StopSignalsCountAsALostCarrier) {
    GuardedCall call;
    // The handlers must be in place before the signal is raised, since the default action of
    // SIGTERM would end the whole test program.
    installSignalHandlers();
    ::raise(SIGTERM);
    const int code = exitCode([&] { getKey(call.s); });
    // The request and the handlers are not part of the session and would carry over into later
    // tests. exitCode has caught the exit by now, so both are cleaned up before anything is
    // checked.
    clearHangupRequest();
    restoreSignalHandlers();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(call.logLine(0), "12/23/26 JOHN DOE Dropped Carrier");
    EXPECT_EQ(call.saves.size(), 1u);
}

TEST(Goodbye, GXStopsTheNodeOnlyWithEnoughSecurity) {
    struct Case {
        std::vector<std::string> words;
        int security;
        int exitCode;
        const char* logged;
    };
    // The limit is inclusive: 100 is enough and 99 is not. The second word counts when it begins
    // with x in either case, as xit shows, and a refused or unknown word still logs the caller off
    // normally.
    const Case cases[] = {
        {{"G"}, 100, 0, "Logged Off"},
        {{"G", "X"}, 100, 4, "Logged Off & Exited"},
        {{"g", "xit"}, 200, 4, "Logged Off & Exited"},
        {{"G", "X"}, 99, 0, "Logged Off"},
        {{"G", "Y"}, 100, 0, "Logged Off"},
    };
    for (const Case& c : cases) {
        GuardedCall call;
        call.s.cfg.logoffExitSecurity = 100;
        call.s.user.record.securityLevel = static_cast<std::int16_t>(c.security);
        call.clock.advanceMs(125 * 1000);
        // The words are put in place as if the command line had already been split: the command at
        // index 0 and its option at index 1, with the count set to match.
        for (std::size_t i = 0; i < c.words.size(); ++i) call.s.input.answerWords[i] = c.words[i];
        call.s.input.answerWordCount = static_cast<int>(c.words.size());
        EXPECT_EQ(exitCode([&] { goodbyeCommand(call.s); }), c.exitCode);
        EXPECT_EQ(call.logLine(0), std::string("12/23/26 JOHN DOE ") + c.logged);
        EXPECT_EQ(call.saves, std::vector<int>{12});  // 600 + 125 seconds
        EXPECT_EQ(call.goodbyes, 1);
    }
}

TEST(Goodbye, TheCallersRecordIsWrittenWithTheMinutesUsedToday) {
    GuardedCall call;
    // Replaces the recording hook with the real writer, so the minutes are followed all the way
    // into the file.
    call.s.guards.hooks.saveCallerRecord = storeMinutesAndSaveUser;
    const std::string base = call.dir.file("USERS");
    userfix::writeUserFiles(base, {"JOHN DOE"});
    call.s.cfg.userFileBase = base;
    ASSERT_TRUE(openUserFile(call.s));
    // The steps depend on each other: the file must be open before the name can be found, and the
    // record found before it is loaded. Each is asserted because the log-off would otherwise have
    // no record to write to.
    ASSERT_TRUE(findUser(call.s, "JOHN DOE"));
    ASSERT_TRUE(loadUser(call.s));
    call.clock.advanceMs(125 * 1000);
    EXPECT_EQ(exitCode([&] { goodbyeCommand(call.s); }), 0);
    const std::vector<std::uint8_t> bytes = userfix::readBytes(base + ".DAT");
    // The file must hold exactly one record. The assertion also protects the next line, where a
    // span of fixed size is built from the raw bytes without a check of its own.
    ASSERT_EQ(bytes.size(), kUserRecordSize);
    const UserRecord stored = decodeUserRecord(std::span<const std::uint8_t, kUserRecordSize>(bytes.data(), kUserRecordSize));
    EXPECT_EQ(stored.minutesUsedToday, 12);  // 600 + 125 seconds
}

TEST(Goodbye, LogOffAfterATransfer) {
    GuardedCall call;
    EXPECT_EQ(exitCode([&] { logOffAfterTransfer(call.s); }), 0);
    // Two line breaks come before the goodbye file here, unlike a plain log-off, which starts with
    // the file itself; the log entry is the same for both.
    EXPECT_EQ(call.sent(), "\r\n\r\nGoodbye file\r\nATZ\r");
    EXPECT_EQ(call.logLine(0), "12/23/26 JOHN DOE Logged Off");
    EXPECT_EQ(call.saves.size(), 1u);
}
