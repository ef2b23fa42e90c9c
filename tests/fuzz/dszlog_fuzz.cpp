// DSZLOG files of arbitrary bytes: reading never reads out of bounds or
// loops, no path is longer than a line may be, every line found has a path
// with no lower-case letter, and a line the writer formats from a parsed
// one parses back to the same status, count and path (a path that still
// ends in '.' loses one more when read again, as the reader drops one).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transfers/dszlog.h"

using namespace varn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const DszLogLine& line : parseDszLog(text)) {
        if (line.path.empty() || line.path.size() >= kDszLogLineLength) std::abort();
        for (char c : line.path)
            if (c >= 'a' && c <= 'z') std::abort();
        if (line.bytes < 0) std::abort();
        if (line.path.back() == '.') continue;
        const auto again = parseDszLogLine(formatDszLogLine(line.status, line.bytes, 38400, 3840, 0, 1024, line.path));
        if (!again || again->status != line.status || again->bytes != line.bytes || again->path != line.path)
            std::abort();
    }
    return 0;
}
