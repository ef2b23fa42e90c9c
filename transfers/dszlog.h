// The DSZLOG result file a transfer protocol writes: one line per file in
// the standard layout
//   S BYTES BPS bps CPS cps ERRORS errors FLOWS BLOCK PATH SERIAL
// where S is the status code (upper case for a file sent, lower case for one
// received; E an error, L the carrier lost).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// Lines are read in pieces of at most this many characters; the rest of a
// longer line is read as a line of its own.
constexpr std::size_t kDszLogLineLength = 400;

struct DszLogLine {
    char status = 0;
    std::int64_t bytes = 0;
    std::string path;  // upper case, a trailing '.' dropped

    bool failed() const { return status == 'L' || status == 'E'; }
    // Lines of received files (and the batch header) say nothing about a
    // download.
    bool ignored() const { return status == 'r' || status == 'B'; }
};

// One line split at runs of blanks: field 1's first character, field 2 as a
// number, field 11 as the path. The path counts only when a further field
// follows it (the line end is part of the last field). None for a line
// without a path.
[[nodiscard]] std::optional<DszLogLine> parseDszLogLine(std::string_view line);

// Every line of the text (in pieces of at most kDszLogLineLength), parsed;
// lines without a path are left out.
std::vector<DszLogLine> parseDszLog(std::string_view text);
// The file at the Linux path; empty when it cannot be opened.
std::vector<DszLogLine> readDszLog(const std::string& linuxPath);

// One line in the standard layout, without the line end.
std::string formatDszLogLine(char status, std::int64_t bytes, long bps, long cps, int errors, int blockSize,
                             std::string_view path);

}  // namespace varn
