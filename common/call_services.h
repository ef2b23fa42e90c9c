// What every layer may ask of the call it runs in, whatever sits above it:
// a line in the callers log and the one way to stop on an unrecoverable
// condition. Declared here, at the bottom, and implemented by the call
// (call/call.h), so that a record codec or a display routine can log and fail
// without knowing the call driver.
#pragma once

#include <cstdlib>
#include <string_view>

namespace varn {

// A main line of the callers log starts at byte 6; a detail line is indented
// three more blanks.
enum class LogFlag { Detail, Main };

// Why a call ends; each has its own screen and its own end-of-call log line.
enum class EndReason { ForcedOff, LoggedOff, DroppedCarrier, TimeExpired, Idle, LoggedOffExit };

class CallServices {
public:
    // Appends one line to this node's callers log.
    virtual void logLine(LogFlag flag, std::string_view text) = 0;
    // Tells a remote caller (when a call is active), appends the line to
    // VARN.ERR, shows the message on the console with a 10-second countdown,
    // and ends the program with exit code 3. Never returns.
    [[noreturn]] virtual void fail(std::string_view message) = 0;

protected:
    CallServices() = default;
    CallServices(const CallServices&) = delete;
    CallServices& operator=(const CallServices&) = delete;
    ~CallServices() = default;
};

inline void logCaller(CallServices& s, LogFlag flag, std::string_view text) { s.logLine(flag, text); }
[[noreturn]] inline void fatalError(CallServices& s, std::string_view message) {
    s.fail(message);
    std::abort();  // fail() never returns; a call through the table is not known to the compiler as such
}

}  // namespace varn
