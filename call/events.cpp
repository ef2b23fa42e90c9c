#include "call/events.h"

#include <algorithm>
#include <cstdio>

#include "common/dates.h"
#include "call/call.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "call/exit_program.h"
#include "line/serial.h"

namespace varn {

namespace {

// The time of day as the schedule counts it: hours and minutes only.
int minuteOfDaySeconds(const Call& s) {
    const TimeOfDay t = s.clock.localTime();
    return t.hour * 3600 + t.minute * 60;
}

std::string hhmm(int seconds) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", (seconds / 3600) % 100, (seconds / 60) % 60);
    return text;
}

}  // namespace

int eventTimeSeconds(const std::string& text) {
    if (parseTimeOfDay(text) < 0) return kNoEventSeconds;
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    // "24:00" or "12:75" would never come round in a day.
    if (hours > 23 || minutes > 59) return kNoEventSeconds;
    return hours * 3600 + minutes * 60;
}

int eventExitCode(int eventNumber) {
    switch (eventNumber) {
        case 1: return 1;
        case 2: return 5;
        case 3: return 6;
        default: return 0;
    }
}

NextEvent pickNextEvent(const std::array<int, 3>& eventSeconds, int lastSeconds, const std::string& lastDate,
                        const std::string& today, int now) {
    NextEvent next;
    std::array<int, 3> sorted = eventSeconds;
    std::sort(sorted.begin(), sorted.end());
    if (sorted[0] == kNoEventSeconds) return next;

    // The first time after the last run; past the last enabled time of the
    // day the schedule starts again with the earliest.
    int chosen = kNoEventSeconds;
    for (int t : sorted) {
        if (t > lastSeconds) {
            chosen = t;
            break;
        }
    }
    if (chosen == kNoEventSeconds) chosen = sorted[0];

    for (int i = 0; i < 3; ++i) {
        if (eventSeconds[i] == chosen) {
            next.number = i + 1;
            break;
        }
    }
    next.seconds = chosen;

    if (chosen == lastSeconds)
        next.date = lastDate == today ? dayAfter(today) : today;  // the only event of the day ran today
    else if (chosen < lastSeconds)
        next.date = now >= lastSeconds ? dayAfter(today) : today;  // the schedule wrapped round
    else
        next.date = today;
    return next;
}

void scheduleNextEvent(Call& s) {
    const Config& c = s.cfg;
    const std::array<int, 3> times = {
        c.event1Enabled ? eventTimeSeconds(c.event1Time) : kNoEventSeconds,
        c.event2Enabled ? eventTimeSeconds(c.event2Time) : kNoEventSeconds,
        c.event3Enabled ? eventTimeSeconds(c.event3Time) : kNoEventSeconds,
    };
    const NodeRecord& own = s.node.own;
    int lastSeconds = eventTimeSeconds(own.lastEventTime);
    if (lastSeconds == kNoEventSeconds) lastSeconds = 0;  // none stored

    const NextEvent next = pickNextEvent(times, lastSeconds, own.lastEventDate, s.clock.dateText(),
                                         minuteOfDaySeconds(s));
    CallGuardState& g = s.guards;
    EventSchedule& e = s.wait.events;
    g.eventsEnabled = next.number != 0;
    if (!g.eventsEnabled) {
        e = EventSchedule{};
        return;
    }
    g.nextEventTime = next.seconds;
    g.nextEventDate = next.date;
    e.nextEventNumber = next.number;
    e.nextEventTimeText = hhmm(next.seconds);
}

bool eventDue(Call& s) {
    const CallGuardState& g = s.guards;
    if (!g.eventsEnabled) return false;
    const int order = compareDates(g.nextEventDate, s.clock.dateText());
    if (order == 0) return minuteOfDaySeconds(s) >= g.nextEventTime;
    // A date already gone means the event was missed (the clock jumped, or the
    // wait was held up past midnight): it is overdue at any time of day.
    return order < 0;
}

void checkEvent(Call& s) {
    if (eventDue(s)) runEvent(s);
}

void runEvent(Call& s) {
    const EventSchedule& e = s.wait.events;
    // The line stays busy while the event runs.
    sendRemoteText(s, s.cfg.modemExitString);
    sendRemoteChar(s, '\r');
    if (s.port && !s.cfg.noModem) s.port->flush();

    rereadOwnNodeRecord(s);  // keeps what other nodes posted meanwhile
    NodeRecord& own = s.node.own;
    own.lastEventDate = s.clock.dateText();
    own.lastEventTime = e.nextEventTimeText;
    own.lastEventNumber = static_cast<std::int16_t>(e.nextEventNumber);
    writeOwnNodeRecord(s, /*whole=*/true);

    logCaller(s, LogFlag::Detail, "Event # " + std::to_string(e.nextEventNumber) + " Running");
    logCaller(s, LogFlag::Main, std::string(85, '*'));
    exitProgram(s, eventExitCode(e.nextEventNumber));
}

}  // namespace varn
