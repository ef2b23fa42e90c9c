/*
 * Converts message text between lines in memory and the marked byte form that the text records
 * hold. Joining writes the markers and counts the blocks, and splitting looks for the same markers
 * to get the lines back, so both must agree on them.
 */
#include "messages/message_text.h"

#include <algorithm>

#include "messages/message_header.h"

namespace varn {

// Rounds up: 150 bytes give 1 block and 151 give 2.
int textBlockCount(std::size_t byteCount) {
    if (byteCount == 0) return 1;
    return static_cast<int>((byteCount + kMessageRecordSize - 1) / kMessageRecordSize);
}

JoinedText joinTextLines(std::span<const std::string> lines) {
    JoinedText out;
    // Room for the lines: everything but the end marker.
    const std::size_t room = kMaxTextBytes - 1;
    for (const std::string& line : lines) {
        const std::size_t length = line.empty() ? 1 : line.size();
        std::size_t take = length;
        // The extra 1 is the line's own 0x01. For a first line that is too long, 38248 bytes plus
        // 0x01 and 0x02 make 38250, exactly 255 records.
        if (out.bytes.size() + take + 1 > room) {
            if (out.linesKept > 0) break;
            take = room - 1;  // one line alone is too long: keep what fits
        }
        if (line.empty()) {
            out.bytes.push_back(' ');
        } else {
            for (std::size_t i = 0; i < take; ++i) {
                const auto c = static_cast<std::uint8_t>(line[i]);
                out.bytes.push_back((c == 0 || c == kLineEndMarker || c == kTextEndMarker) ? ' ' : c);
            }
        }
        out.bytes.push_back(kLineEndMarker);
        ++out.linesKept;
        if (take < length) break;
    }
    out.bytes.push_back(kTextEndMarker);
    out.textBlocks = textBlockCount(out.bytes.size());
    return out;
}

std::vector<std::string> splitTextLines(std::span<const std::uint8_t> buffer) {
    std::vector<std::string> lines;
    // A NUL ends the text wherever it stands.
    const auto end = std::find(buffer.begin(), buffer.end(), std::uint8_t{0});
    auto at = buffer.begin();
    while (at != end) {
        // Tested only where a line begins, so a 0x02 inside a line stays in its text.
        if (*at == kTextEndMarker) break;
        const auto stop = std::find(at, end, kLineEndMarker);
        lines.emplace_back(reinterpret_cast<const char*>(&*at), static_cast<std::size_t>(stop - at));
        if (stop == end) break;
        at = stop + 1;
    }
    return lines;
}

}  // namespace varn
