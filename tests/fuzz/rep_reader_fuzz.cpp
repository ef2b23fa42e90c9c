// The reply packet reader on arbitrary bytes: it never reads past the file,
// every message it returns lies wholly inside the file, in order, and its
// lines hold no byte that would end a stored line or text early and none
// longer than the line limit; what it reads joins into stored text that
// fits its block count.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "messages/message_text.h"
#include "offline/rep_reader.h"

using namespace varn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const RepRead read = readRepMessages(std::span(data, size));
    std::size_t blocks = 1;
    for (const RepMessage& m : read.messages) {
        blocks += 1 + m.textBlocks;
        if (blocks > size / kQwkBlockSize) std::abort();
        for (const std::string& line : m.lines) {
            if (line.size() > kRepLineLimit) std::abort();
            for (char c : line)
                if (c == '\0' || c == '\x01' || c == '\x02' || c == '\xE3') std::abort();
        }
        const JoinedText joined = joinTextLines(m.lines);
        if (joined.textBlocks < 1 || joined.textBlocks > kMaxTextBlocks) std::abort();
    }
    return 0;
}
