// The caller's line as the output and input routines see it: the port, the
// SysOp's copy of the screen, the display and input state, the clock and the
// configuration. A call (call/call.h) is a Terminal; the routines of this
// folder take only this much of it, and reach the layers above through the
// few questions below, which the call answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/call_services.h"
#include "common/conference_set.h"
#include "common/config.h"
#include "line/input_state.h"
#include "line/local_console.h"
#include "line/output_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/local_screen.h"
#include "platform/port.h"

namespace varn {

// How far the record that is loaded is the caller's own.
enum class RecordClaim : std::uint8_t {
    Proven,    // no record, a user registered in this call, or the password given
    Unproven,  // found by the name alone: the password is still asked
    Refused,   // the password was not given within the tries
};

// Per-call state of the start-up and call driver.
struct CallState {
    bool localLogon = false;
    bool snoopLogon = false;
    bool eightN1 = true;
    std::int32_t connectSpeed = 0;
    std::int32_t portSpeed = 0;
    std::string speedText;
    bool callActive = false;
    std::int64_t callStart = 0;       // epoch seconds
    std::string logonTime;            // HH:MM
    std::string logonDate;            // MM/DD/YY
    std::int32_t allowedToday = 200;  // seconds
    std::int32_t userRecordNumber = -1;
    // Until the password is given, nothing of the record is written back and
    // its time bank is neither offered nor spent.
    RecordClaim recordClaim = RecordClaim::Proven;
    bool nodeChatAvailable = true;
    std::string callerName;           // upper case
    std::string callerNameMixed;
    std::string callerFirstName;
    std::int32_t usedBeforeCall = 0;  // seconds
    std::string startDirectory;       // where the program started
    std::string sysopNameMixed;
    ConferenceFlags conferenceIntroShown{};
    bool ctrlBreakHooked = false;
    // The caller gave the quick-logon password at the terminal-type prompt:
    // the logon screens are skipped and wrong passwords are not logged.
    bool quickLogon = false;
};

// State of the caller's line.
struct PortState {
    bool remoteOutputSuspended = false;
    bool remoteKeyboardLocked = false;
    bool modemScreenMode = false;
    std::function<void(std::uint8_t)> modemWindowEcho;  // shows a received byte in the waiting screen's modem window
    std::int32_t programmedSpeed = 0;  // the speed last given to the driver (0: none yet)
    // The caller's character set (set on the port, line/terminal_detection.h):
    // what told it, for the callers log; whether the caller chose it, which
    // no later test overrides; whether the cursor test has run.
    std::string charsetFoundBy;
    bool charsetChosen = false;
    bool cursorTested = false;
    // What the client tells at connect is taken by the first question at
    // the latest: until then it may still be on the way.
    bool connectAnswersPending = false;
    std::int64_t connectAnswersByMs = 0;
};

class Terminal : public CallServices {
public:
    Terminal(Clock& clock, Console& console) : clock(clock), console(console) {}

    Config cfg;
    Clock& clock;
    Console& console;
    std::unique_ptr<Port> port;  // null until a driver is chosen; always null for noModem
    LocalScreen screen;
    LocalConsoleState local{screen};  // interpreter state and writer, screen save slots, local sound

    CallState call;
    PortState line;
    DisplayState display;
    InputState input;  // the last answer, stacked answers, prompt flags, editor lines

    // What the line asks of the call above it.
    // Minutes the caller has left; ends the call when none are left.
    virtual int checkTimeLeft() = 0;
    // The same before a printed line, as of `coarseMs` on the clock's cheap
    // run clock (the line printer's reading for the line): while that second
    // lasts and nothing the answer depends on has changed, the call may give
    // the answer of its last check.
    virtual int checkTimeLeftAt(std::int64_t coarseMs) {
        (void)coarseMs;
        return checkTimeLeft();
    }
    // Shows the reason, logs the end of the call, hangs up and ends the program.
    [[noreturn]] virtual void endCall(EndReason reason) = 0;
    // The same after the minutes used are stored in the caller's record.
    [[noreturn]] virtual void saveAndEndCall(EndReason reason) = 0;
    // Looks at the SysOp's keyboard once: an ordinary key is returned, the
    // SysOp's function keys are acted on (0 is returned).
    virtual std::uint8_t pollLocalKeys() = 0;
    // The same, as of `coarseMs` on the clock's cheap run clock, read by the
    // caller a moment ago (the line printer's reading for the line).
    virtual std::uint8_t pollLocalKeysAt(std::int64_t coarseMs) {
        (void)coarseMs;
        return pollLocalKeys();
    }

protected:
    ~Terminal() = default;
};

}  // namespace varn
