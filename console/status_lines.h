// The two status lines of the local console (rows 24 and 25) during a call:
// seven pages about the caller and the node, chosen with F1-F7, white on
// blue, each row padded to 80 columns. Page 0 comes back by itself thirty
// seconds after the last F key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

class ConsoleContext;

constexpr int kStatusPages = 7;
constexpr std::int64_t kStatusPageHoldMs = 30000;
constexpr std::uint8_t kStatusLineAttribute = 0x1F;  // white on blue

struct StatusText {
    std::string row24;
    std::string row25;
};

// The texts of a page (0-6) for the current caller and node, unpadded.
StatusText statusLineText(ConsoleContext& s, int page);

// Redraws rows 24-25 for the current page; nothing while the waiting screen
// is up. The cursor and the colour of the caller's area are kept.
void updateStatusLine(ConsoleContext& s);

// Writes two rows of text (cut or padded to 80 columns) into rows 24-25 in
// the attribute, keeping the cursor and colour. Control bytes show as blanks.
void drawStatusRows(ConsoleContext& s, std::string_view row24, std::string_view row25, std::uint8_t attribute);

// The first step of every keyboard poll: back to page 0 when its thirty
// seconds are over.
void expireStatusPage(ConsoleContext& s);

}  // namespace varn
