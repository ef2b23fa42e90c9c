// Message text as the text records after a header hold it: each line followed
// by 0x01, the last line's 0x01 followed by 0x02 (end of text); an empty line
// is stored as one blank, so no two 0x01 are ever adjacent. The text fills
// ceil(B / 150) records of 150 bytes, B counting every line with its 0x01 and
// the end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varn {

constexpr std::uint8_t kLineEndMarker = 0x01;
constexpr std::uint8_t kTextEndMarker = 0x02;
// textBlocks is one byte: a message holds at most 255 text records.
constexpr int kMaxTextBlocks = 255;
constexpr std::size_t kMaxTextBytes = static_cast<std::size_t>(kMaxTextBlocks) * 150;

// The number of 150-byte records that B bytes of text fill (at least one).
int textBlockCount(std::size_t byteCount);

struct JoinedText {
    std::vector<std::uint8_t> bytes;  // the B bytes, ending with the end marker; no padding
    int textBlocks = 1;
    std::size_t linesKept = 0;  // fewer than given when the text had to be cut
};

// Lines to stored text. A byte in a line that would end the line or the text
// early (NUL, 0x01, 0x02) is stored as a blank. A text too long for 255
// records is cut after the last line that fits (a single overlong line is
// cut within itself), so the block count always fits its byte.
JoinedText joinTextLines(std::span<const std::string> lines);

// Stored text back to lines, in order. It splits at 0x01 and stops at a line
// that begins with 0x02 (the end marker after the last line's 0x01), or at a
// NUL. Empty fields are kept. Text that ends without its end marker (a
// damaged or cut file) yields the lines as far as the buffer holds them, the
// last one possibly cut; nothing is read past the buffer.
std::vector<std::string> splitTextLines(std::span<const std::uint8_t> buffer);

}  // namespace varn
