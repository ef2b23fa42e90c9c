/*
 * Splits the bytes of a reply packet into messages and their text into lines. readRepMessages
 * walks the file block by block, checks each header's block count against what is left, and hands
 * the text blocks to repTextLines. On a bad count it returns the messages gathered so far together
 * with the reason.
 */
#include "offline/rep_reader.h"

namespace varn {

std::vector<std::string> repTextLines(std::span<const std::uint8_t> text) {
    // The last block is padded with blanks (some readers pad with NULs):
    // what follows the last line end is a line only when it holds more.
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == 0)) --end;
    std::vector<std::string> lines;
    std::string line;
    auto finish = [&] {
        lines.push_back(std::move(line));
        line.clear();
    };
    // True while the current line holds characters not yet stored, so a text ending in a line end
    // gives no extra empty line, while two line ends in a row do give one.
    bool pending = false;
    for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t c = text[i];
        if (c == kQwkLineEnd) {
            finish();
            pending = false;
            continue;
        }
        if (c == 0x00 || c == 0x01 || c == 0x02) continue;
        if (c == '\r' || c == '\n') continue;  // a reader that ends lines its own way adds them to 0xE3
        // The wrap waits for the character that does not fit: 79 characters and a line end make
        // one line, 80 make lines of 79 and 1.
        if (line.size() >= kRepLineLimit) finish();
        line.push_back(static_cast<char>(c));
        pending = true;
    }
    if (pending) finish();
    return lines;
}

RepRead readRepMessages(std::span<const std::uint8_t> file) {
    RepRead out;
    const std::size_t blocks = file.size() / kQwkBlockSize;
    if (blocks == 0) return out;
    std::size_t at = 1;  // block 1 names the packet
    while (at < blocks) {
        const auto block = file.subspan(at * kQwkBlockSize).first<kQwkBlockSize>();
        RepMessage m;
        m.header = decodeQwkHeader(block);
        long count = 0;
        if (!parseQwkNumber(m.header.blockCount, count) || count < 1) {
            out.error = "Message " + std::to_string(out.messages.size() + 1) + " has a bad block count";
            return out;
        }
        // Subtracting avoids an overflow that adding a huge count to at could cause. With 10
        // blocks and at = 7, a count of 3 fits and 4 does not.
        if (static_cast<unsigned long>(count) > blocks - at) {
            out.error = "Message " + std::to_string(out.messages.size() + 1) + " runs past the end of the packet";
            return out;
        }
        // The count includes the header block, so 1 means no text; a count of 3 gives two text
        // blocks and moves at on by 3.
        m.textBlocks = static_cast<std::size_t>(count - 1);
        const char status = m.header.status;
        m.isPrivate = status == '*' || status == '+' || status == '`' || status == '~';
        long conference = -1;
        m.conference = parseQwkNumber(m.header.number, conference) ? conference : -1;
        long refer = 0;
        m.referTo = parseQwkNumber(m.header.referTo, refer) && refer > 0 ? refer : 0;
        m.active = m.header.activeFlag == kQwkActive;
        m.lines = repTextLines(file.subspan((at + 1) * kQwkBlockSize, m.textBlocks * kQwkBlockSize));
        out.messages.push_back(std::move(m));
        at += static_cast<std::size_t>(count);
    }
    // A partial block at the end is never parsed; the messages from the whole blocks are kept and
    // only the error is set.
    if (file.size() % kQwkBlockSize != 0) out.error = "The packet ends inside a block";
    return out;
}

}  // namespace varn
