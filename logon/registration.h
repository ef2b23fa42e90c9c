// New-user registration, the aliases file, and the prompts for the fields a
// caller sets (also used by the user settings).
#pragma once

#include <string_view>

namespace varn {

class LogonContext;

// What registerNewUser came to (its refusals end the call).
enum class Registration {
    Registered,     // the new record and its index entry are written
    NameNotTheirs,  // the caller says the name is not theirs: it is asked again, with six new attempts
};

// Registers the caller named callerName, who is not in the user index.
[[nodiscard]] Registration registerNewUser(LogonContext& s);

// True when the name may not be registered: it is in the aliases file
// (letter case and trailing blanks ignored), or it is the SysOp's name,
// "SYSOP" or "ALL", or it holds a '$' (the sign of macros).
bool isRefusedName(LogonContext& s, std::string_view name);
// True when the name is in the aliases file. A missing file refuses nobody.
bool isAlias(LogonContext& s, std::string_view name);

// Whether an empty first answer to askNewPassword keeps the current password.
enum class PasswordChange { Required, Optional };
void askNewPassword(LogonContext& s, PasswordChange change);
void askDataPhone(LogonContext& s);
void askVoicePhone(LogonContext& s);
void askCityState(LogonContext& s);
// Asked until the answer is a whole, real MM/DD/YY date (isRealDate); the
// current birth date is the default only when it is a real one.
void askBirthDate(LogonContext& s);
// The default askPageLength offers: 24, or the caller's current page length.
enum class PageLengthDefault { Standard, Current };
void askPageLength(LogonContext& s, PageLengthDefault offered);

}  // namespace varn
