/*
 * Pins down the byte layouts and text rules of the small helpers shared by the rest of the
 * program. The codec tests write into a buffer and look at single bytes before reading back, so a
 * matching mistake in writer and reader cannot hide. The date, name and number tests run text
 * through one function at a time and compare results at the edges of its range. No state is shared
 * between the tests, and they can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/codec.h"
#include "common/conference_set.h"
#include "common/dates.h"
#include "common/leading_number.h"
#include "common/names.h"

using namespace varn;

// The 0xEE filler shows stray writes: the fields cover bytes 1 to 7, so bytes 0 and 8 must keep
// it. -2 is 0xFFFE and is stored as FE FF, at an odd offset.
TEST(Codec, IntegersAreLittleEndianAtTheirOffsets) {
    std::vector<std::uint8_t> b(12, 0xEE);
    putI16(b, 1, -2);
    putU32(b, 3, 0x01020304u);
    putU8(b, 7, 0x7F);
    EXPECT_EQ(b[0], 0xEE);
    EXPECT_EQ(b[1], 0xFE);
    EXPECT_EQ(b[2], 0xFF);
    EXPECT_EQ(b[3], 0x04);
    EXPECT_EQ(b[6], 0x01);
    EXPECT_EQ(b[8], 0xEE);
    EXPECT_EQ(getI16(b, 1), -2);
    EXPECT_EQ(getU32(b, 3), 0x01020304u);
}

// 1.0 is 0x3FF0000000000000, so in little-endian order its top bytes 3F and F0 come last.
TEST(Codec, DoublesRoundTripAsIeee) {
    std::vector<std::uint8_t> b(8);
    putF64(b, 0, 1.0);
    EXPECT_EQ(b[7], 0x3F);
    EXPECT_EQ(b[6], 0xF0);
    EXPECT_DOUBLE_EQ(getF64(b, 0), 1.0);
}

// The five-byte field covers bytes 1 to 5 and holds four characters plus the NUL, so "ABCDEFG" is
// cut to "ABCD" and byte 6 stays untouched.
TEST(Codec, TextIsCutNulTerminatedAndPadded) {
    std::vector<std::uint8_t> b(8, 'z');
    putText(b, 1, 5, "ABCDEFG");
    EXPECT_EQ(getText(b, 1, 5), "ABCD");
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(b[6], 'z');
    // A shorter text must clear the rest of the field, or "CD" of the earlier value would remain
    // behind it.
    putText(b, 1, 5, "A");
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[4], 0);
    // A field without NUL yields its bytes and never reads past it.
    std::vector<std::uint8_t> full = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(getText(full, 0, 4), "abcd");
}

// Pairs are offset and size, checked at compile time. The second layout leaves byte 1 uncovered,
// the third covers it twice, and the last ends one byte short of 5.
TEST(Codec, LayoutCheckCatchesGapsOverlapsAndWrongSize) {
    static_assert(checkLayout(4, {{0, 1}, {1, 3}}));
    static_assert(!checkLayout(4, {{0, 1}, {2, 2}}));
    static_assert(!checkLayout(4, {{0, 2}, {1, 3}}));
    static_assert(!checkLayout(5, {{0, 1}, {1, 3}}));
}

TEST(Dates, WindowedComparisonPutsTheNinetiesFirst) {
    EXPECT_LT(compareDates("12/31/99", "01/01/26"), 0);
    // Year 79 sorts after 80 because it falls at the far end of the window, as 2079.
    EXPECT_GT(compareDates("01/01/79", "01/01/80"), 0);
    EXPECT_EQ(compareDates("03/04/05", "03/04/05"), 0);
    EXPECT_LT(compareDates("00/00/00", "01/01/80"), 0);
    EXPECT_EQ(yymmddKey("02/01/91"), 910201);
}

// Year 00 is a leap year here, so 02/28/00 leads to 02/29/00.
TEST(Dates, DayAfter) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"01/31/26", "02/01/26"}, {"02/28/26", "03/01/26"}, {"02/28/24", "02/29/24"},
        {"02/28/00", "02/29/00"}, {"02/29/00", "03/01/00"}, {"04/30/26", "05/01/26"},
        {"12/31/99", "01/01/00"}, {"12/31/26", "01/01/27"}, {"06/15/26", "06/16/26"},
    };
    for (const Case& c : cases) EXPECT_EQ(dayAfter(c.in), c.out) << c.in;
}

TEST(Dates, RealDatesAreWholeAndExist) {
    const struct {
        const char* text;
        bool real;
    } cases[] = {
        {"01/02/91", true},  {"12/31/99", true},  {"02/29/92", true},  {"02/29/00", true},
        {"02/29/91", false}, {"02/30/92", false}, {"04/31/90", false}, {"13/01/90", false},
        {"00/10/90", false}, {"10/00/90", false}, {"00/00/00", false}, {"23/50/9", false},
        {"14/", false},      {"90/", false},      {"2", false},        {"", false},
        {"01/02/915", false}, {"01-02-91", false}, {"1/2/1991", false}, {"01/02/9a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isRealDate(c.text), c.real) << c.text;
}

// A capital follows a blank, not an apostrophe, and double blanks are kept.
TEST(Names, MixedCaseAndFirstWord) {
    EXPECT_EQ(mixedCase("JOHN Q. PUBLIC"), "John Q. Public");
    EXPECT_EQ(mixedCase("o'BRIEN  mc"), "O'brien  Mc");
    EXPECT_EQ(firstWord("  JOHN SMITH"), "JOHN");
    EXPECT_EQ(toUpper("abc Def"), "ABC DEF");
}

TEST(LeadingNumber, ReadsAsTheCLibraryAndHoldsTheRange) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"42", 42},        {"  -7x", -7},    {"\t\v\f\r+9", 9}, {"", 0},          {"abc", 0},
        {"- 5", 0},        {"+-5", 0},       {"12 34", 12},      {"300", 300},     {"100001", 100000},
        {"-100001", -100000}, {"99999999999999999999", 100000}, {"\n8", 8},
    };
    for (const Case& c : cases) EXPECT_EQ(leadingInteger(c.text, -100000, 100000), c.expected) << c.text;
    EXPECT_EQ(leadingInteger("70000", -32768, 32767), 32767);  // held, not wrapped to 4464
    // digits is the index of the first digit, past two blanks and the sign.
    EXPECT_EQ(numberStart("  -12").digits, 3u);
    EXPECT_TRUE(numberStart("  -12").negative);
}

// Conference n is bit n % 8 of byte n / 8: 10 is bit 2 of byte 1, and 199 is the top bit of byte
// 24, the last of 200.
TEST(ConferenceSet, BitsMapToFlagsBothWays) {
    std::array<std::uint8_t, 25> bits{};
    bits[0] = 0x01;   // conference 0
    bits[24] = 0x80;  // conference 199
    bits[1] = 0x04;   // conference 10
    ConferenceFlags f = expandConferenceSet(bits);
    EXPECT_EQ(f[0], 'X');
    EXPECT_EQ(f[10], 'X');
    EXPECT_EQ(f[199], 'X');
    EXPECT_EQ(f[1], ' ');
    std::array<std::uint8_t, 25> back{};
    packConferenceSet(f, back);
    EXPECT_EQ(back, bits);
}
