/*
 * Checks how code page 437 bytes become UTF-8 text, that the mapping to Unicode can be reversed,
 * and that the UTF-8 encoder handles each sequence length.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/cp437.h"

using namespace varn;

TEST(Cp437, GlyphsAsTextModeShowsThem) {
    struct Case {
        std::uint8_t byte;
        const char* utf8;
    } cases[] = {
        {0x00, " "},  {0x01, "☺"},  {0x0E, "♫"},  {0x1B, "←"},  {0x41, "A"},
        {0x7F, "⌂"},  {0x80, "Ç"},  {0x9E, "₧"},  {0xB0, "░"},  {0xB3, "│"},
        {0xBA, "║"},  {0xBB, "╗"},  {0xC4, "─"},  {0xC9, "╔"},  {0xCD, "═"},
        {0xCE, "╬"},  {0xDA, "┌"},  {0xDB, "█"},  {0xE1, "ß"},  {0xFE, "■"},
        {0xFF, "\u00A0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8)
            << std::hex << int(c.byte);
    }
    EXPECT_EQ(cp437ToUtf8("\xC9\xCD\xBB Hi"), "╔═╗ Hi");
}

TEST(Cp437, EveryGlyphIsDistinctAndMapsBack) {
    std::set<char32_t> seen;
    // Starts at 1 because byte 0 shows as a blank, just like 0x20, and would not be distinct.
    for (int b = 1; b < 256; ++b) {
        char32_t cp = cp437ToUnicode(static_cast<std::uint8_t>(b));
        EXPECT_TRUE(seen.insert(cp).second) << b;
        EXPECT_EQ(unicodeToCp437(cp), std::optional<std::uint8_t>(b)) << b;
    }
    EXPECT_EQ(unicodeToCp437(U'\u03B2'), std::optional<std::uint8_t>(0xE1));
    EXPECT_EQ(unicodeToCp437(U'\u20AC'), std::nullopt);  // the euro sign has no glyph
    // Byte 0x1B stands for the left arrow, so the control code itself has no byte to map to.
    EXPECT_EQ(unicodeToCp437(U'\x1B'), std::nullopt);
}

TEST(Cp437, Utf8EncodingOfEveryLength) {
    std::string out;
    appendUtf8(out, U'A');
    appendUtf8(out, U'\u00E9');
    appendUtf8(out, U'\u2550');
    appendUtf8(out, U'\U0001F600');
    appendUtf8(out, 0xD800);  // a lone surrogate is not encodable
    // Sequences of 1, 2, 3 and 4 bytes, then EF BF BD, the replacement character U+FFFD, for the
    // surrogate.
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x95\x90\xF0\x9F\x98\x80\xEF\xBF\xBD");
}
