#include "platform/hayes_command.h"

#include "platform/ascii.h"

namespace varn {

// True when the last command of an AT line's body (what follows "AT") is A.
bool lastAtCommandIsAnswer(const std::string& body) {
    char last = 0;
    std::size_t i = 0;
    auto skipDigits = [&] {
        while (i < body.size() && isAsciiDigit(body[i])) ++i;
    };
    while (i < body.size()) {
        char c = asciiUpper(body[i]);
        if (c == ' ') {
            ++i;
        } else if (c == '&' || c == '\\' || c == '%' || c == '*' || c == '#' || c == '+') {
            last = c;  // an extended command: its letter is not a command of its own
            i += 2;
            skipDigits();
        } else if (c == 'S') {
            last = 'S';
            ++i;
            skipDigits();
            if (i < body.size() && (body[i] == '=' || body[i] == '?')) ++i;
            skipDigits();
        } else if (c == 'D') {
            last = 'D';  // a dial string takes the rest of the line
            break;
        } else if (c >= 'A' && c <= 'Z') {
            last = c;
            ++i;
            skipDigits();
        } else {
            last = c;
            ++i;
        }
    }
    return last == 'A';
}

}  // namespace varn
