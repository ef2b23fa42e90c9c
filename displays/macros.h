// Macros: names between two '$' signs in text the SysOp wrote (display files,
// menus, prompts, the system's own texts), replaced by live values or
// triggering actions (clear screen, pause, paging control) as the line is
// printed. Text that comes from callers or from stored records is printed
// with printPlain and never reaches the expander; and a value put in for a
// macro (a caller's name, a city) is never searched for macros again.
#pragma once

#include <string>
#include <string_view>

namespace varn {

class DisplayContext;

// The expander of the line printer: returns the line with its macros
// replaced; control macros act at the moment they are replaced, before any
// of the line is shown. Nothing is replaced while macrosDisabled is set.
// Each macro of the table is replaced at most once per pass; passes go on
// while one replaced something and no more than 10 replacements were made.
// The text before and after a macro keeps at most 256 characters each, and
// the line at most 2047.
std::string expandMacros(DisplayContext& s, std::string_view line);

// Makes the line printer expand macros (start-up calls it once).
void installMacroExpansion(DisplayContext& s);

// Replaces the first occurrence of name in buffer by text, within the same
// limits as a macro. False (buffer unchanged) when the buffer does not hold
// the name. Used to fill command templates; no replacement counter moves.
[[nodiscard]] bool replaceInBuffer(std::string_view name, std::string_view text, std::string& buffer);

// A real as a macro shows it: rounded to a whole number, digits only (no
// sign, no decimal point); "0" when it rounds to nothing or is not a number.
std::string macroRealText(double value);

}  // namespace varn
