// The state of the logon dialogue: how the caller logged on, the logon line
// of the callers log, the caller's previous logon, and the features the logon
// hands over to that sit above it. Each hook does nothing until its feature
// sets it.
#pragma once

#include <functional>
#include <string>

namespace varn {

struct Session;

struct LogonHooks {
    // Message entry of a password-failure message to the SysOp (the caller
    // has security 0 and 400 seconds by then).
    std::function<void(Session&)> passwordFailureMessage = [](Session&) {};
    // The mail scan in its logon form.
    std::function<void(Session&)> mailScanAtLogon = [](Session&) {};
    // Pages the SysOp when the caller logs on (autoPage 'I' invisibly,
    // 'V' visibly).
    std::function<void(Session&, bool visible)> pageSysop = [](Session&, bool) {};
    // Opens door `door` of the joined conference without menu, security or
    // password checks.
    std::function<void(Session&, int door)> openLogonDoor = [](Session&, int) {};
    // Runs a questionnaire script (file, answer file, name for the log).
    std::function<void(Session&, const std::string& script, const std::string& answers, const std::string& name)>
        runQuestionnaire = [](Session&, const std::string&, const std::string&, const std::string&) {};
};

struct LogonState {
    // The caller gave the quick-logon password at the terminal-type prompt:
    // the logon screens are skipped and wrong passwords are not logged.
    bool quickLogon = false;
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
    // Where the new-files search starts by default during this call.
    std::string newSinceDate;
    LogonHooks hooks;
};

}  // namespace varn
