/*
 * Turns DSZLOG text into records and builds lines in the same layout. readDszLog loads the whole
 * file, parseDszLog cuts it into pieces, and parseDszLogLine accepts or drops each one. A file
 * that cannot be opened and one without a usable line both give an empty list, so a caller cannot
 * tell them apart.
 */
#include "transfers/dszlog.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/leading_number.h"
#include "platform/ascii.h"

namespace varn {

// A path followed by a blank and then just CR LF passes, because the CR LF counts as the twelfth
// field; a path joined directly to the line end leaves eleven fields and is refused.
std::optional<DszLogLine> parseDszLogLine(std::string_view line) {
    // The line end is no separator: it stays in the last field.
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size() && fields.size() < 12) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        const std::size_t end = line.find(' ', at);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        fields.push_back(line.substr(at, stop - at));
        at = stop;
    }
    if (fields.size() < 12) return std::nullopt;
    DszLogLine out;
    out.status = fields[0][0];
    out.bytes = leadingInteger(fields[1], 0, INT32_MAX);
    for (char c : fields[10]) out.path += asciiUpper(c);
    if (!out.path.empty() && out.path.back() == '.') out.path.pop_back();
    if (out.path.empty()) return std::nullopt;
    return out;
}

std::vector<DszLogLine> parseDszLog(std::string_view text) {
    std::vector<DszLogLine> out;
    std::size_t at = 0;
    while (at < text.size()) {
        // A piece ends after its line end, or after the longest piece a line
        // is read in.
        const std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        // A line of 900 characters is read as pieces of 399, 399 and 102.
        if (end - at > kDszLogLineLength - 1) end = at + kDszLogLineLength - 1;
        if (auto line = parseDszLogLine(text.substr(at, end - at))) out.push_back(std::move(*line));
        at = end;
    }
    return out;
}

std::vector<DszLogLine> readDszLog(const std::string& linuxPath) {
    std::ifstream in(linuxPath, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseDszLog(text);
}

std::string formatDszLogLine(char status, std::int64_t bytes, long bps, long cps, int errors, int blockSize,
                             std::string_view path) {
    char head[96];
    const int n = std::snprintf(head, sizeof head, "%c %6lld %5ld bps %4ld cps %3d errors %5d %4d ", status,
                  static_cast<long long>(bytes), bps, cps, errors, 0, blockSize);
    // snprintf returns the length it wanted, which can exceed the buffer, so the count is capped
    // at 95. The path is appended outside the buffer and is not cut.
    const std::size_t length = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof head - 1);
    return std::string(head, length) + std::string(path) + " -1";
}

}  // namespace varn
