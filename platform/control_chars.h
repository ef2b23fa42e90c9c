// The control characters the line, the keyboard and DOS text files deal in,
// by name.
#pragma once

#include <cstdint>

namespace varn {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kCtrlL = 12;  // form feed: clears the caller's screen
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kCtrlQ = 17;  // ends a Ctrl-S pause
constexpr std::uint8_t kCtrlS = 19;  // pauses output
constexpr std::uint8_t kCtrlX = 24;  // aborts
constexpr std::uint8_t kCtrlZ = 26;  // the end of a DOS text file
constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kDel = 127;  // the backspace key of most of today's terminals

}  // namespace varn
