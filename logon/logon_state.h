// The state of the logon dialogue: how the caller logged on, the logon line
// of the callers log, the caller's previous logon, and the features the logon
// hands over to that sit above it. Each hook is empty until its feature
// fills it; the logon then skips that step (and asks nothing for it).
#pragma once

#include <functional>
#include <string>

namespace varn {

class LogonContext;

struct LogonHooks {
    // Message entry of a password-failure message to the SysOp (the caller
    // has security 0 and 400 seconds by then).
    std::function<void(LogonContext&)> passwordFailureMessage;
    // The mail scan in its logon form.
    std::function<void(LogonContext&)> mailScanAtLogon;
    // Pages the SysOp when the caller logs on (autoPage 'I' invisibly,
    // 'V' visibly).
    std::function<void(LogonContext&, bool visible)> pageSysop;
    // Opens door `door` of the joined conference without menu, security or
    // password checks.
    std::function<void(LogonContext&, int door)> openLogonDoor;
    // Runs a questionnaire script (file, answer file, name for the log).
    std::function<void(LogonContext&, const std::string& script, const std::string& answers, const std::string& name)>
        runQuestionnaire;
};

struct LogonState {
    // The password prompt takes up to 250 characters so that answers for the
    // following prompts can be stacked after a '~'.
    bool passwordWithData = false;
    // Passes of the name prompt; the seventh ends the call.
    int nameAttempts = 0;
    // "date name (speed) (terminal)", completed with " (Sec n)" or " (New)"
    // before it goes to the callers log as the main line of the call.
    std::string logonLine;
    // lastDateOn and lastTimeOn as they were before this call ("None" for a
    // new user).
    std::string previousDateOn;
    std::string previousTimeOn;
    // Set by registration: the caller registered during this call, so the
    // logon keeps the "None" of the previous logon.
    bool registeredThisCall = false;
    LogonHooks hooks;
};

}  // namespace varn
