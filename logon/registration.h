// New-user registration, the aliases file, and the prompts for the fields a
// caller sets (also used by the user settings).
#pragma once

#include <string_view>

namespace varn {

class LogonContext;

// Registers the caller named callerName, who is not in the user index.
// Returns 1 when the caller says the name is not theirs (the name is asked
// again, with six new attempts); 0 once the new record and its index entry
// are written. The refusals end the call.
int registerNewUser(LogonContext& s);

// True when the name may not be registered: it is in the aliases file
// (letter case and trailing blanks ignored), or it is the SysOp's name,
// "SYSOP" or "ALL", or it holds a '$' (the sign of macros).
bool isRefusedName(LogonContext& s, std::string_view name);
// True when the name is in the aliases file. A missing file refuses nobody.
bool isAlias(LogonContext& s, std::string_view name);

// mode 0: the caller must set a password; mode 1: an empty first answer
// keeps the current one.
void askNewPassword(LogonContext& s, int mode);
void askDataPhone(LogonContext& s);
void askVoicePhone(LogonContext& s);
void askCityState(LogonContext& s);
// Asked until the answer is a whole, real MM/DD/YY date (isRealDate); the
// current birth date is the default only when it is a real one.
void askBirthDate(LogonContext& s);
// mode 0 offers 24, mode 1 the current page length.
void askPageLength(LogonContext& s, int mode);

}  // namespace varn
