// The state of the wait for a call: the event schedule, the modem dialogue
// and the waiting-for-calls screen. One run of the program waits once, so
// everything here starts fresh with the process.
#pragma once

#include <cstdint>
#include <string>

namespace varn {

// What the schedule found beyond what the call guards read (they keep
// eventsEnabled, nextEventTime and nextEventDate).
struct EventSchedule {
    int nextEventNumber = 0;        // 1-3; 0 while no event is scheduled
    std::string nextEventTimeText;  // HH:MM of the next event
};

struct WaitState {
    EventSchedule events;

    // The modem dialogue.
    static constexpr std::size_t kResponseSize = 300;
    std::string modemResponse;  // received since the last CR, at most kResponseSize characters
    int ringCount = 0;          // RINGs counted since the wait began
    int initTries = 0;          // failed initialisations in this run
    int answerSeconds = 0;      // seconds since the answer string went out (1-26)
    std::int64_t nextNodeCheckMs = 0;  // monotonic time of the next re-read of the own record

    // The waiting-for-calls screen.
    bool screenUp = false;          // the status lines stay away while it is shown
    std::string status;             // the status text in the System Status box
    std::int64_t programStartMs = -1;  // monotonic start of the run, for the idle minutes
    int windowRow = 0;              // next position in the modem window, 0-based in the window
    int windowCol = 0;
    // What the fields were last drawn from: the wait redraws them when the
    // second or one of these has changed, not on every pass.
    std::int64_t fieldsSecond = -1;  // epoch second; -1: not drawn yet
    std::string fieldsStatus;
    bool fieldsSound = false;
    bool fieldsPageBell = false;
    // The epoch second of the last event check of the wait (events fall on
    // whole minutes: one check a second finds them).
    std::int64_t eventCheckSecond = -1;

};

}  // namespace varn
