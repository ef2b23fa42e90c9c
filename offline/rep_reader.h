// The reader of a reply packet's message file (<packet name>.MSG): block 1
// names the packet and is not examined, then each message is one header
// block and its text blocks. The reader trusts nothing in the file: a header
// whose block count is not a number, is 0, or runs past the end of the file
// ends the reading there, with the reason; what was read before it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "offline/qwk_format.h"

namespace varn {

// A message of the reply packet as its header and text give it.
struct RepMessage {
    QwkHeader header;
    bool isPrivate = false;   // status '*', '+', '`' or '~'
    long conference = -1;     // the conference field as a number; -1 when it is not one
    long referTo = 0;         // 0 when none or not a number
    bool active = true;       // activeFlag 0xE1
    std::vector<std::string> lines;  // the text split at 0xE3, cleaned and wrapped (below)
    std::size_t textBlocks = 0;      // the blocks after the header
};

struct RepRead {
    std::vector<RepMessage> messages;
    std::string error;  // empty when the whole file was read
};

// The longest text line an import keeps: longer ones are wrapped.
constexpr std::size_t kRepLineLimit = 79;

// Reads every message of the file's bytes. Text lines lose the bytes NUL,
// 0x01 and 0x02 (they would end a stored line or text early) and trailing
// blanks of the last block's padding; a line longer than kRepLineLimit goes
// on in the next line.
RepRead readRepMessages(std::span<const std::uint8_t> file);

// Text blocks to lines as above.
std::vector<std::string> repTextLines(std::span<const std::uint8_t> text);

}  // namespace varn
