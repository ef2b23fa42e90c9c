// The one-pass search for a few bytes agrees with searching for each alone,
// wherever in a text the byte stands (the blocks of 16 and the short tail).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/byte_scan.h"

namespace varn {
namespace {

constexpr std::array<char, 5> kNeedles = {'\0', '\x0c', 'J', '\xff', '$'};

unsigned eachAlone(std::string_view text) {
    unsigned found = 0;
    for (std::size_t i = 0; i < kNeedles.size(); ++i)
        if (text.find(kNeedles[i]) != std::string_view::npos) found |= 1u << i;
    return found;
}

TEST(ByteScan, FindsEachByteAtEveryPlaceInTextsOfEveryLength) {
    for (std::size_t length = 0; length <= 70; ++length) {
        const std::string plain(length, 'a');
        EXPECT_EQ(bytesPresent(plain, kNeedles), 0u) << length;
        for (std::size_t at = 0; at < length; ++at) {
            for (char needle : kNeedles) {
                std::string text = plain;
                text[at] = needle;
                EXPECT_EQ(bytesPresent(text, kNeedles), eachAlone(text)) << length << " " << at;
            }
        }
    }
    // Several at once, and bytes next to the needles (254, 'I', 'K') that are none.
    const std::string mixed = std::string(20, '\xfe') + "IK$" + std::string(17, 'x') + '\xff' + "J";
    EXPECT_EQ(bytesPresent(mixed, kNeedles), eachAlone(mixed));
    EXPECT_EQ(bytesPresent(std::string_view(mixed).substr(0, 20), kNeedles), 0u);
}

}  // namespace
}  // namespace varn
