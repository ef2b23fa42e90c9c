// The node's three daily events: which one comes next and on which date, the
// check the wait loop makes, and running one (the program then ends with the
// event's exit code and the node's batch file runs it).
#pragma once

#include <array>
#include <string>

namespace varn {

class Call;

// A disabled event (or one whose time cannot be read) sorts after every time
// of day.
constexpr int kNoEventSeconds = 90000;

struct NextEvent {
    int number = 0;        // 1-3; 0 when no event is enabled
    int seconds = 0;       // time of day, seconds since midnight
    std::string date;      // MM/DD/YY
};

// The choice itself. eventSeconds holds the times of events 1-3
// (kNoEventSeconds when disabled); lastSeconds and lastDate are the last run
// from the node record (0 seconds when none is stored); now is the time of
// day in seconds and today MM/DD/YY.
NextEvent pickNextEvent(const std::array<int, 3>& eventSeconds, int lastSeconds, const std::string& lastDate,
                        const std::string& today, int now);

// Seconds since midnight of an event time "HH:MM"; kNoEventSeconds when the
// text is no time of day.
int eventTimeSeconds(const std::string& hhmm);

// Fills eventsEnabled, nextEventTime and nextEventDate (the call guards read
// them) and the event number and HH:MM text, from the settings and this
// node's record. Run once at start-up.
void scheduleNextEvent(Call& s);

// True when the scheduled event is due now.
bool eventDue(Call& s);
// The check of each pass of the wait loop: runs the event when it is due.
void checkEvent(Call& s);
// Tells the modem to stay busy, records the run in the node record and the
// callers log, and ends the program with 1, 5 or 6 for events 1, 2, 3.
[[noreturn]] void runEvent(Call& s);

// The exit code of event 1-3.
int eventExitCode(int eventNumber);

}  // namespace varn
