// The daily events: which comes next and when (sort, wrap past midnight, the
// day after across months and years), when one is due, and running one from
// the wait (node record, callers log, exit code, the next start's schedule).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/program_exit.h"
#include "core/session.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "support/config_fixture.h"
#include "support/node_file_fixture.h"
#include "call/events.h"
#include "call/modem.h"
#include "support/user_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

// Times of day are seconds since midnight, so 4 * H is 04:00 or 14400. kOff marks a disabled event
// and can't be 0, which is midnight.
constexpr int H = 3600;
constexpr int M = 60;
constexpr int kOff = kNoEventSeconds;

using userfix::fileText;

}  // namespace

TEST(EventChoice, SortWrapAndTheDateOfTheNextEvent) {
    // Inputs are the three configured times, the time and date of the last run, and today's date
    // and time; the last three fields are the expected event. The number is the position in times
    // counted from 1, so the settings' order survives the sorting.
    struct Case {
        const char* what;
        std::array<int, 3> times;
        int last;
        const char* lastDate;
        const char* today;
        int now;
        int number;
        int seconds;
        const char* date;
    };
    // The search starts from the last run, not from the present time. With times 3:00, 1:00 and
    // 2:00 and a last run at 1:30, the next is 2:00, event 3. When no time is later it wraps to
    // the earliest, dated tomorrow only if the last run was today. That is why the third case
    // gives 02:00 today although it is already 03:00: the event is overdue, not skipped.
    const Case cases[] = {
        {"the first time after the last run, in any order of the settings", {3 * H, 1 * H, 2 * H}, 1 * H + 30 * M,
         "06/10/26", "06/10/26", 1 * H + 40 * M, 3, 2 * H, "06/10/26"},
        {"past the last time of the day the schedule wraps to the earliest, tomorrow", {22 * H, 2 * H, kOff}, 22 * H,
         "06/10/26", "06/10/26", 22 * H + 30 * M, 2, 2 * H, "06/11/26"},
        {"a wrap before the last run's time of day is still today", {2 * H, 5 * H, kOff}, 5 * H, "06/09/26",
         "06/10/26", 3 * H, 1, 2 * H, "06/10/26"},
        {"one event that ran today comes tomorrow", {kOff, 4 * H, kOff}, 4 * H, "06/10/26", "06/10/26", 4 * H + M,
         2, 4 * H, "06/11/26"},
        {"one event that ran yesterday comes today", {kOff, 4 * H, kOff}, 4 * H, "06/09/26", "06/10/26", 3 * H, 2,
         4 * H, "06/10/26"},
        {"never run: the earliest time after midnight, today", {kOff, kOff, 4 * H}, 0, "00/00/00", "06/10/26",
         10 * H, 3, 4 * H, "06/10/26"},
        {"an event at midnight that never ran", {0, kOff, kOff}, 0, "00/00/00", "06/10/26", 10 * H, 1, 0,
         "06/10/26"},
        {"two events at one time: the first of them", {4 * H, kOff, 4 * H}, 1 * H, "06/10/26", "06/10/26", 2 * H, 1,
         4 * H, "06/10/26"},
        {"the end of the month", {4 * H, kOff, kOff}, 4 * H, "06/30/26", "06/30/26", 5 * H, 1, 4 * H, "07/01/26"},
        {"the end of the year", {4 * H, kOff, kOff}, 4 * H, "12/31/26", "12/31/26", 5 * H, 1, 4 * H, "01/01/27"},
        {"a leap year's February", {4 * H, kOff, kOff}, 4 * H, "02/28/28", "02/28/28", 5 * H, 1, 4 * H, "02/29/28"},
        {"another year's February", {4 * H, kOff, kOff}, 4 * H, "02/28/27", "02/28/27", 5 * H, 1, 4 * H,
         "03/01/27"},
        {"the century", {4 * H, kOff, kOff}, 4 * H, "12/31/99", "12/31/99", 5 * H, 1, 4 * H, "01/01/00"},
        {"a wrap after midnight on the last day of the year", {23 * H, 1 * H, kOff}, 23 * H, "12/31/26", "12/31/26",
         23 * H + 10 * M, 2, 1 * H, "01/01/27"},
    };
    for (const Case& c : cases) {
        const NextEvent e = pickNextEvent(c.times, c.last, c.lastDate, c.today, c.now);
        EXPECT_EQ(e.number, c.number) << c.what;
        EXPECT_EQ(e.seconds, c.seconds) << c.what;
        EXPECT_EQ(e.date, c.date) << c.what;
    }
    // With all three disabled the number is 0, which no real event has; the other fields are not
    // checked then.
    EXPECT_EQ(pickNextEvent({kOff, kOff, kOff}, 0, "00/00/00", "06/10/26", 0).number, 0);
}

TEST(EventChoice, EventTimesThatAreNoTimeOfDayCountAsDisabled) {
    EXPECT_EQ(eventTimeSeconds("04:00"), 4 * H);
    EXPECT_EQ(eventTimeSeconds("23:59"), 23 * H + 59 * M);
    EXPECT_EQ(eventTimeSeconds("00:00"), 0);
    // One kind of error each: hour too large, minute too large, missing leading zero, empty text,
    // letters, wrong separator.
    for (const char* bad : {"24:00", "12:75", "4:00", "", "ab:cd", "12-30"})
        EXPECT_EQ(eventTimeSeconds(bad), kNoEventSeconds) << bad;
}

// Gives each test a session with its node file and callers log open in a scratch directory, and
// all three events switched off. A test enables the events it needs, sets the last run in the node
// record and then schedules.
class EventTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directories must exist before the node file and the log are opened below.
        for (const char* sub : {"DATA", "LOGS"}) fs::create_directory(dir + "/" + sub);
        s.cfg = testConfig(dir);
        s.cfg.event1Enabled = s.cfg.event2Enabled = s.cfg.event3Enabled = 0;
        s.cfg.event1Time = "03:00";
        s.cfg.event2Time = "12:01";
        s.cfg.event3Time = "05:00";
        openNodeFile(s);
        openCallersLog(s);
    }
    void TearDown() override {
        // Closes both files while the scratch directory still exists.
        s.callersLog.reset();
        s.nodeFile.reset();
    }
    // Returns -1 when f comes back without ending the program, so a missing exit can't pass for
    // one of the event codes. Other exceptions go through to the test framework.
    int exitCodeOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }

    // The order of these members matters: dir is taken from scratch, and the session is built from
    // the clock and console above it.
    userfix::WorkingDir scratch;
    std::string dir = scratch.path();
    // Noon on the last day of the year: event 2 at 12:01 is one minute away, and tomorrow lies in
    // another year.
    VirtualClock clock{TimeOfDay{2026, 12, 31, 12, 0, 0, 4}};
    HeadlessConsole console;
    Session s{clock, console};
};

TEST_F(EventTest, ScheduleReadsTheSettingsAndTheLastRunFromTheNodeRecord) {
    s.cfg.event1Enabled = 1;  // 03:00
    s.cfg.event3Enabled = 1;  // 05:00
    s.node.own.lastEventDate = "12/31/26";
    s.node.own.lastEventTime = "05:00";
    scheduleNextEvent(s);
    EXPECT_TRUE(s.guards.eventsEnabled);
    // 05:00 was the last run and no enabled time is later, so the schedule wraps to 03:00, and
    // tomorrow because that run was today. It is not due at noon although 03:00 is the earlier
    // time of day: the date is compared first.
    EXPECT_EQ(s.wait.events.nextEventNumber, 1);
    EXPECT_EQ(s.wait.events.nextEventTimeText, "03:00");
    EXPECT_EQ(s.guards.nextEventTime, 3 * H);
    EXPECT_EQ(s.guards.nextEventDate, "01/01/27");
    EXPECT_FALSE(eventDue(s));

    // An enabled event whose time is unreadable is left out; none left: no events.
    s.cfg.event1Time = "99:99";
    s.cfg.event3Time = "";
    scheduleNextEvent(s);
    EXPECT_FALSE(s.guards.eventsEnabled);
    EXPECT_FALSE(eventDue(s));
}

TEST_F(EventTest, DueAtItsTimeOnItsDateAndAtOnceWhenItsDateHasGone) {
    // The schedule is set by hand here, without scheduleNextEvent, so that eventDue can be tried
    // with dates and times the scheduler might not choose.
    s.guards.eventsEnabled = true;
    struct Case {
        const char* date;
        int time;
        bool due;
    };
    // The dates are month first, so comparing them as text would put "01/01/27" before "12/31/26"
    // and make tomorrow's event overdue. The year has to count first. For a past date the time no
    // longer matters: 13:00 yesterday is due at noon today.
    const Case cases[] = {
        {"12/31/26", 12 * H, true},       // now
        {"12/31/26", 11 * H, true},       // earlier today: missed, runs at once
        {"12/31/26", 12 * H + M, false},  // in a minute
        {"01/01/27", 11 * H, false},      // tomorrow, across the year
        {"12/30/26", 13 * H, true},       // a date gone by is overdue at any time
        {"12/30/26", 11 * H, true},
    };
    for (const Case& c : cases) {
        s.guards.nextEventDate = c.date;
        s.guards.nextEventTime = c.time;
        EXPECT_EQ(eventDue(s), c.due) << c.date << " " << c.time;
    }
    // Seconds of the time of day do not count, only hours and minutes.
    clock.set(TimeOfDay{2026, 12, 31, 12, 0, 59, 4});
    s.guards.nextEventDate = "12/31/26";
    s.guards.nextEventTime = 12 * H + M;
    EXPECT_FALSE(eventDue(s));
}

TEST_F(EventTest, EventDueWhileWaitingRunsWithItsLinesAndExitCodeAndIsTomorrowsAfterwards) {
    s.cfg.noModem = true;
    s.cfg.event2Enabled = 1;  // 12:01
    s.cfg.event3Enabled = 1;  // 05:00, which ran this morning
    s.node.own.lastEventDate = "12/31/26";
    s.node.own.lastEventTime = "05:00";
    s.node.own.lastEventNumber = 3;
    // Puts the morning's run into the node file too, so the record on disk agrees with the session
    // before the wait starts.
    ASSERT_TRUE(writeOwnNodeRecord(s, true));
    scheduleNextEvent(s);
    ASSERT_EQ(s.wait.events.nextEventNumber, 2);
    ASSERT_EQ(s.guards.nextEventDate, "12/31/26");

    // The test doesn't move the clock: the minute from 12:00 to 12:01 must pass inside
    // waitForCall, which then leaves through ProgramExit with event 2's code.
    EXPECT_EQ(exitCodeOf([&] { waitForCall(s); }), 5);
    EXPECT_EQ(clock.localTime().minute, 1);  // at 12:01, not before
    EXPECT_EQ(clock.localTime().hour, 12);

    // The run is recorded in the node record, which is otherwise a stopped node's.
    const NodeRecord r = nodefix::nodeRecordOnDisk(s.cfg.nodeInfoFile, 0);
    EXPECT_EQ(r.lastEventDate, "12/31/26");
    EXPECT_EQ(r.lastEventTime, "12:01");
    EXPECT_EQ(r.lastEventNumber, 2);
    EXPECT_EQ(r.nodeStatus, nodeInactive);

    // The callers log: the detail line, then the separator as a main line.
    const std::string log = fileText(s.cfg.callersLogName);
    // Exactly two records: the wait and the shutdown must add no other line to the log.
    ASSERT_EQ(log.size(), 2 * kCallersLogLineSize);
    EXPECT_EQ(log.substr(0, 5), "12:01");
    // Four blanks and the 17 characters of the text, the layout of a detail line.
    EXPECT_EQ(log.substr(5, 4 + 17), "    Event # 2 Running");
    EXPECT_EQ(log.substr(kCallersLogLineSize + kCallersLogMainText, 71), std::string(71, '*'));
    EXPECT_EQ(log.substr(2 * kCallersLogLineSize - 2), "\r\n");

    // The next start, later the same day, schedules 05:00 tomorrow: the
    // wrap past the event that just ran.
    Session next{clock, console};
    // Just the configuration is copied. The last run has to reach this session through the node
    // file, as it would in a new process.
    next.cfg = s.cfg;
    openNodeFile(next);
    scheduleNextEvent(next);
    // After 12:01 there is no later enabled time, so it wraps to 05:00, event 3, and to tomorrow
    // because the recorded run has today's date.
    EXPECT_EQ(next.wait.events.nextEventNumber, 3);
    EXPECT_EQ(next.guards.nextEventDate, "01/01/27");
    EXPECT_FALSE(eventDue(next));
    next.nodeFile.reset();
}

TEST_F(EventTest, RunningAnEventKeepsTheLineBusyAndMapsEventsToTheirCodes) {
    auto port = std::make_unique<FakePort>();
    // Kept to inspect the sent bytes after the session has taken ownership of the port.
    FakePort* fake = port.get();
    s.cfg.noModem = false;
    s.port = std::move(port);
    s.cfg.event3Enabled = 1;
    clock.set(TimeOfDay{2026, 12, 31, 5, 0, 0, 4});
    // The clock stands exactly at event 3's time, so checkEvent finds it due at once and no
    // waiting is involved.
    scheduleNextEvent(s);
    EXPECT_EQ(exitCodeOf([&] { checkEvent(s); }), 6);
    // Only the first five bytes are compared, the modem command with its carriage return; anything
    // sent after it is left open.
    EXPECT_EQ(fake->sent().substr(0, 5), "ATH0\r");
    // The codes don't follow from the event number by a fixed offset: 1 stays 1, while 2 and 3
    // become 5 and 6. Whatever reads the exit code depends on these exact values.
    EXPECT_EQ(eventExitCode(1), 1);
    EXPECT_EQ(eventExitCode(2), 5);
    EXPECT_EQ(eventExitCode(3), 6);
}
