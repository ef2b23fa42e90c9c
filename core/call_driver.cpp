// The call from the connection banner to the command loop: terminal type
// and welcome, the name loop with registration of unknown callers, the
// caller's record and limits, the password, and the completed logon.
#include "core/call_driver.h"

#include <string>

#include "core/command_loop.h"
#include "core/session.h"
#include "line/terminal_detection.h"
#include "call/callers_log.h"
#include "common/call_services.h"
#include "nodes/node_record.h"
#include "users/limits.h"
#include "logon/logon.h"
#include "logon/registration.h"
#include "users/user_file.h"

namespace varn {

namespace {

// The name is on the node's record while the caller logs on.
void announceLogon(Session& s) {
    s.node.own.userName = s.call.callerName;
    s.node.own.nodeStatus = nodeLoggingOn;
    writeOwnNodeRecord(s, /*whole=*/false);
}

}  // namespace

void continueCall(Session& s) {
    showWelcome(s);  // asks the terminal type first

    for (;;) {
        askUserName(s);
        s.call.callActive = true;
        buildLogonLine(s);
        announceLogon(s);
        if (findUser(s, s.call.callerName)) break;
        s.call.userRecordNumber = -1;
        if (registerNewUser(s) == Registration::NameNotTheirs) continue;
        completeLogon(s);
        commandLoop(s);
    }

    // The name alone does not make the record the caller's: until the
    // password is given nothing of it is written back (a call that ends at
    // the password prompt leaves the user file as it was), its time bank is
    // not offered, and what only its user should read waits.
    s.call.recordClaim = RecordClaim::Unproven;
    if (!loadUser(s)) fatalError(s, "Cannot Read User File");
    s.display.pageLength = s.user.record.pageLength;
    s.logon.logonLine += " (Sec " + std::to_string(s.user.record.securityLevel) + ")";
    logCaller(s, LogFlag::Main, s.logon.logonLine);
    if (const std::string charset = charsetLogText(s); !charset.empty()) logCaller(s, LogFlag::Detail, charset);
    const bool tellDefaults = applyLimitsUntold(s);
    startDailyCounting(s);
    if (s.display.hooks.updateStatusLine) s.display.hooks.updateStatusLine(s);
    if (!checkPassword(s, 3, s.user.record.password)) handlePasswordFailure(s);
    s.call.recordClaim = RecordClaim::Proven;
    if (tellDefaults) tellDefaultLimits(s);
    completeLogon(s);
    commandLoop(s);
}

}  // namespace varn
