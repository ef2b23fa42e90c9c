// New-user registration, the aliases file, and the prompts for the fields a
// caller sets (also used by the user settings).
#pragma once

#include <string_view>

namespace varn {

struct Session;

// Registers the caller named callerName, who is not in the user index.
// Returns 1 when the caller says the name is not theirs (the name is asked
// again, with six new attempts); 0 once the new record and its index entry
// are written. The refusals end the call.
int registerNewUser(Session& s);

// True when the name may not be registered: it is in the aliases file
// (letter case and trailing blanks ignored), or it is the SysOp's name,
// "SYSOP" or "ALL", or it holds a '$' (the sign of macros).
bool isRefusedName(Session& s, std::string_view name);
// True when the name is in the aliases file. A missing file refuses nobody.
bool isAlias(Session& s, std::string_view name);

// mode 0: the caller must set a password; mode 1: an empty first answer
// keeps the current one.
void askNewPassword(Session& s, int mode);
void askDataPhone(Session& s);
void askVoicePhone(Session& s);
void askCityState(Session& s);
void askBirthDate(Session& s);
// mode 0 offers 24, mode 1 the current page length.
void askPageLength(Session& s, int mode);

}  // namespace varn
