// Numbers at the start of a text (an answer, a line of a file), read as the
// C library's atoi and atof read them: white space, a sign, then the digits
// up to the first other character; a text without digits reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varn {

// The white space the C library's number readers skip.
constexpr bool isNumberBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Where the digits of a number begin: after the white space and the sign.
struct NumberStart {
    std::size_t digits = 0;  // index of the first character after the sign
    bool negative = false;
};
NumberStart numberStart(std::string_view text);

// The leading integer of text, held within lo..hi: a value too large stays
// at the nearest end instead of wrapping (a security level of 70000 must not
// become 4464).
std::int32_t leadingInteger(std::string_view text, std::int32_t lo, std::int32_t hi);

}  // namespace varn
