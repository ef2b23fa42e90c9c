// The one-pass search for a few bytes agrees with searching for each alone,
// wherever in a text the byte stands, with every step the processor has
// (16, 32 and 64 bytes, their overlapping or masked tails) and the short
// texts' byte loop.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/byte_scan.h"

namespace varn {
namespace {

constexpr std::array<char, 6> kNeedles = {'\0', '\x0c', 'J', '\xff', '$', '\r'};

unsigned eachAlone(std::string_view text) {
    unsigned found = 0;
    for (std::size_t i = 0; i < kNeedles.size(); ++i)
        if (text.find(kNeedles[i]) != std::string_view::npos) found |= 1u << i;
    return found;
}

// Every step the processor has, and the one chosen for it.
unsigned scanWith(int step, std::string_view text) {
    if (step == 0) return bytesPresent(text, kNeedles);
    if (text.size() < 32) return byte_scan_detail::bytesPresent16<kNeedles.size()>(text, kNeedles.data());
    return byte_scan_detail::bytesPresentStep(step, text.data(), text.size(), kNeedles.data(), kNeedles.size());
}

TEST(ByteScan, FindsEachByteAtEveryPlaceInTextsOfEveryLength) {
    for (int step : {0, 16, 32, 64}) {
        if (step > byte_scan_detail::widestStep()) continue;
        for (std::size_t length = 0; length <= 200; ++length) {
            const std::string plain(length, 'a');
            EXPECT_EQ(scanWith(step, plain), 0u) << step << " " << length;
            for (std::size_t at = 0; at < length; ++at) {
                for (char needle : kNeedles) {
                    std::string text = plain;
                    text[at] = needle;
                    ASSERT_EQ(scanWith(step, text), eachAlone(text)) << step << " " << length << " " << at;
                }
            }
        }
        // Several at once, and bytes next to the needles (254, 'I', 'K') that are none.
        const std::string mixed = std::string(20, '\xfe') + "IK$" + std::string(17, 'x') + '\xff' + "J" +
                                  std::string(40, '\x0e');
        EXPECT_EQ(scanWith(step, mixed), eachAlone(mixed)) << step;
        EXPECT_EQ(scanWith(step, std::string_view(mixed).substr(0, 20)), 0u) << step;
        // A text that ends where a page may end: nothing past it is read
        // (the bytes after the view hold every needle).
        const std::string tail = std::string(100, 'a') + std::string(kNeedles.data(), kNeedles.size());
        EXPECT_EQ(scanWith(step, std::string_view(tail).substr(0, 100)), 0u) << step;
    }
}

}  // namespace
}  // namespace varn
