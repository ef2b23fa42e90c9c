// Code page 437, the PC's character set, as text mode shows it: every byte
// is a glyph, the control range included. Files and the wire carry these
// bytes; only the console renderer and its keyboard convert.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

// The glyph of a byte as a Unicode code point. Byte 0 shows blank (U+0020).
char32_t cp437ToUnicode(std::uint8_t byte);

// The byte whose glyph is this code point (ASCII maps to itself, a few look-
// alikes such as Greek beta for sharp s are taken too); none for the rest.
// Control code points (below U+0020 and U+007F) have no glyph of their own
// and map to nothing.
[[nodiscard]] std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);

// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void appendUtf8(std::string& out, char32_t codePoint);

// The glyphs of CP437 text as UTF-8.
std::string cp437ToUtf8(std::string_view text);

}  // namespace varn
