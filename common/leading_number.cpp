/*
 * Reads an integer in two stages: numberStart finds the sign and where the digits begin, then
 * leadingInteger accumulates from there and clamps the result.
 */
#include "common/leading_number.h"

#include <algorithm>

#include "platform/ascii.h"

namespace varn {

NumberStart numberStart(std::string_view text) {
    NumberStart n;
    std::size_t& i = n.digits;
    while (i < text.size() && isNumberBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        n.negative = text[i] == '-';
        ++i;
    }
    return n;
}

std::int32_t leadingInteger(std::string_view text, std::int32_t lo, std::int32_t hi) {
    const NumberStart start = numberStart(text);
    std::int64_t magnitude = 0;
    constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far beyond any 32-bit value
    for (std::size_t i = start.digits; i < text.size() && isAsciiDigit(text[i]); ++i) {
        // Past the cap further digits are dropped, so a run of any length cannot overflow 64 bits
        // and still clamps to lo or hi.
        if (magnitude < kCap) magnitude = magnitude * 10 + (text[i] - '0');
    }
    const std::int64_t value = start.negative ? -magnitude : magnitude;
    // std::clamp requires lo <= hi.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, lo, hi));
}

}  // namespace varn
