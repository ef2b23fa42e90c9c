// The logon dialogue between the connection banner and the first command
// prompt: terminal type and welcome screen, the caller's name, the password
// and what follows its failure, and the checks and screens of a completed
// logon.
#pragma once

#include <string_view>

namespace varn {

class LogonContext;

// Where the terminal type is asked.
enum class TerminalTypeAsked {
    AtLogon,    // a second word may ask for a quick start or give the quick-logon password
    ByCommand,  // the C command: the answer's first letter only
};

// Asks the terminal type and sets terminalMode. True when the caller asked
// for a quick start (only at logon).
bool askTerminalType(LogonContext& s, TerminalTypeAsked where);

// Asks the terminal type (at logon) and shows the welcome file unless the
// caller skipped it.
void showWelcome(LogonContext& s);

// Asks for the caller's full name until it is acceptable and fills
// callerName, callerNameMixed and callerFirstName. Six passes are allowed;
// the seventh ends the call.
void askUserName(LogonContext& s);

// The terminal part of the logon line: "7E1" for a 7E1 caller, else by the
// terminal type "Non", "B&W" or "Color".
const char* logonTerminalText(const LogonContext& s);
// Builds the logon line "date name (speed) (terminal)" into the logon state
// and sets speedText.
void buildLogonLine(LogonContext& s);

// Asks for the password up to `tries` times; true when the caller typed it
// (compared without regard to letter case). An empty password is never
// matched.
[[nodiscard]] bool checkPassword(LogonContext& s, int tries, std::string_view password);

// After three wrong passwords: the record is left alone, the caller may
// leave a message to the SysOp, and the call ends.
[[noreturn]] void handlePasswordFailure(LogonContext& s);

// The rest of the logon: the other-node check, the first conference, the
// logon screens, lock-out, expiration, the limited-node check, mail scan,
// the call count, the birthday and the logon door. The command loop follows.
void completeLogon(LogonContext& s);

// Ends a refused logon: the time used is booked into the record, the record
// saved, and the call ends as forced off.
[[noreturn]] void endRefusedLogon(LogonContext& s);

}  // namespace varn
