// Message text on arbitrary bytes: splitting never reads past the buffer and
// never yields a line with a line end or a NUL in it; the lines joined again
// fit their block count and split back to the same lines (empty ones stored
// as a blank, marker bytes inside a line as blanks).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "messages/message_text.h"

using namespace varn;

namespace {

void checkJoined(const std::vector<std::string>& lines) {
    const JoinedText joined = joinTextLines(lines);
    if (joined.bytes.empty() || joined.bytes.back() != kTextEndMarker) std::abort();
    if (joined.bytes.size() > kMaxTextBytes) std::abort();
    if (joined.textBlocks < 1 || joined.textBlocks > kMaxTextBlocks) std::abort();
    if (static_cast<std::size_t>(joined.textBlocks) != (joined.bytes.size() + 149) / 150) std::abort();
    if (joined.linesKept > lines.size()) std::abort();

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < joined.linesKept; ++i) {
        std::string line = lines[i].empty() ? std::string(" ") : lines[i];
        for (char& c : line)
            if (c == '\0' || c == '\x01' || c == '\x02') c = ' ';
        expected.push_back(line);
    }
    // Only the last line kept may differ, and only when it was cut to fit.
    const std::vector<std::string> back = splitTextLines(joined.bytes);
    if (back.size() != joined.linesKept) std::abort();
    for (std::size_t i = 0; i < back.size(); ++i) {
        if (back[i] == expected[i]) continue;
        const bool cutToFit = i + 1 == back.size() && back[i].size() < expected[i].size() &&
                              expected[i].compare(0, back[i].size(), back[i]) == 0;
        if (!cutToFit) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> buffer(data, size);
    const std::vector<std::string> lines = splitTextLines(buffer);
    std::size_t total = 0;
    for (const std::string& line : lines) {
        if (line.find('\x01') != std::string::npos || line.find('\0') != std::string::npos) std::abort();
        total += line.size() + 1;
    }
    if (total > size + 1) std::abort();
    checkJoined(lines);

    // The same bytes read as lines of typed text.
    std::vector<std::string> typed(1);
    for (std::uint8_t c : buffer) {
        if (c == '\n') {
            typed.emplace_back();
        } else {
            typed.back().push_back(static_cast<char>(c));
        }
    }
    checkJoined(typed);
    return 0;
}
