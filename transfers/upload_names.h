// Names of uploaded files: which names are accepted, and the names refused
// files get in the hold directory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

// False when the name (upper case) is unusable: it holds a backslash, '/',
// '?', '*', ':' or a blank, its base name is a DOS device (PRN, CON, AUX,
// NUL, COM1-4, LPT1-3, CLOCK$) or five characters beginning with GATE, or it
// is not a plain DOS 8.3 name (letters, digits and _ - ! # $ % & ' ( ) @ ^
// { } ~, at most one dot, at most 8 + 3 characters). Only such a name is
// ever catalogued or put into a command line.
[[nodiscard]] bool isValidUploadName(std::string_view name);

// The name in the hold directory for a file called name: the name itself
// when it is free, else its last character replaced by 0 to 9 and then A to
// Z, the first that is free. None when all are taken.
std::optional<std::string> holdDirectoryName(std::string_view name,
                                             const std::function<bool(const std::string&)>& taken);

// A name for a file whose own name may not be used (not a plain DOS name):
// UPLnnnnn.BAD for the first free number.
std::optional<std::string> generatedHoldName(const std::function<bool(const std::string&)>& taken);

}  // namespace varn
