/*
 * Case changes and blank trimming that return new strings and leave the input alone; only the
 * space character counts as a blank, so tabs stay.
 */
#include "common/names.h"

#include "platform/ascii.h"

namespace varn {

std::string toUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

std::string mixedCase(std::string_view s) {
    std::string out(s);
    bool start = true;
    for (char& c : out) {
        if (c == ' ') {
            start = true;
            continue;
        }
        // Only a blank starts a new word, so "O'NEIL-SMITH" becomes "O'neil-smith".
        c = start ? asciiUpper(c) : asciiLower(c);
        start = false;
    }
    return out;
}

std::string firstWord(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find(' ', b);
    return std::string(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
}

std::string trimBlanks(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    // Both indexes are inclusive, hence the + 1: " AB " has b 1 and e 2, giving length 2.
    return std::string(s.substr(b, e - b + 1));
}

std::string trimRight(std::string_view s) {
    std::size_t e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

}  // namespace varn
