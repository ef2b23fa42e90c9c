// Names as callers type them: stored and compared in upper case, shown with
// each word capitalised.
#pragma once

#include <string>
#include <string_view>

namespace varn {

std::string toUpper(std::string_view s);
// Each word (run of non-blanks) capitalised, the rest lower case.
std::string mixedCase(std::string_view s);
// The first word of a name.
std::string firstWord(std::string_view s);
// Leading and trailing blanks removed.
std::string trimBlanks(std::string_view s);
std::string trimRight(std::string_view s);

}  // namespace varn
