/*
 * Lays out message headers, index entries, message text and control data as packet bytes, and
 * decodes headers and MBF singles again, keeping no state between calls. Encoding starts from a
 * zeroed block and fills it field by field at the offsets in qwkfield; decoding reads the same
 * fields back and trims them. Numbers in a header stay text both ways, and parseQwkNumber judges
 * such text separately. Index entries pass through toMbf, because the block number is stored there
 * as a single.
 */
#include "offline/qwk_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/ascii.h"

namespace varn {

namespace {

// Cuts the text to the field's width before padding, so a long subject loses its end and cannot
// run into the next field.
void putBlank(Bytes b, FieldSpec f, std::string_view text) {
    // No NUL goes into a packet's text fields: one would end the field for
    // readers that stop at it.
    std::string clean(text.substr(0, f.width));
    for (char& c : clean)
        if (c == '\0') c = ' ';
    putRaw(b, f, clean, ' ');
}

std::string getTrimmed(ConstBytes b, FieldSpec f) {
    std::string text = getRaw(b, f);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace

QwkBlock encodeQwkHeader(const QwkHeader& h) {
    QwkBlock out{};
    Bytes b(out);
    putU8(b, qwkfield::status.offset, static_cast<std::uint8_t>(h.status));
    putBlank(b, qwkfield::number, h.number);
    putBlank(b, qwkfield::date, h.date);
    putBlank(b, qwkfield::time, h.time);
    putBlank(b, qwkfield::to, h.to);
    putBlank(b, qwkfield::from, h.from);
    putBlank(b, qwkfield::subject, h.subject);
    putBlank(b, qwkfield::password, h.password);
    putBlank(b, qwkfield::referTo, h.referTo);
    putBlank(b, qwkfield::blockCount, h.blockCount);
    putU8(b, qwkfield::activeFlag.offset, h.activeFlag);
    putU16(b, qwkfield::conference.offset, h.conference);
    putBlank(b, qwkfield::reserved, "");
    return out;
}

QwkHeader decodeQwkHeader(std::span<const std::uint8_t, kQwkBlockSize> in) {
    ConstBytes b(in);
    QwkHeader h;
    h.status = static_cast<char>(getU8(b, qwkfield::status.offset));
    h.number = getTrimmed(b, qwkfield::number);
    h.date = getTrimmed(b, qwkfield::date);
    h.time = getTrimmed(b, qwkfield::time);
    h.to = getTrimmed(b, qwkfield::to);
    h.from = getTrimmed(b, qwkfield::from);
    h.subject = getTrimmed(b, qwkfield::subject);
    h.password = getTrimmed(b, qwkfield::password);
    h.referTo = getTrimmed(b, qwkfield::referTo);
    h.blockCount = getTrimmed(b, qwkfield::blockCount);
    h.activeFlag = getU8(b, qwkfield::activeFlag.offset);
    h.conference = getU16(b, qwkfield::conference.offset);
    return h;
}

// Takes "12  " as 12 and "-3" as -3, while "- 3", "1A" and a blank field fail. out is written on
// success only, so a caller's default survives a failure.
bool parseQwkNumber(std::string_view field, long& out) {
    std::size_t at = 0;
    while (at < field.size() && field[at] == ' ') ++at;
    bool negative = false;
    if (at < field.size() && field[at] == '-') {
        negative = true;
        ++at;
    }
    const std::size_t digits = at;
    long value = 0;
    while (at < field.size() && isAsciiDigit(field[at])) {
        // Tested before the multiplication, with room for a digit of 9, so the signed value cannot
        // overflow.
        if (value > (std::numeric_limits<long>::max() - 9) / 10) return false;
        value = value * 10 + (field[at] - '0');
        ++at;
    }
    if (at == digits) return false;
    while (at < field.size() && (field[at] == ' ' || field[at] == '\0')) ++at;
    if (at != field.size()) return false;
    out = negative ? -value : value;
    return true;
}

// Sign and mantissa keep their bits, and only the exponent moves up by two. 5.0 is 0x40A00000 with
// exponent 129, and becomes 0x83200000 with exponent 131.
std::uint32_t toMbf(float value) {
    const std::uint32_t ieee = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = ieee >> 31;
    const std::uint32_t exponent = (ieee >> 23) & 0xFF;
    const std::uint32_t mantissa = ieee & 0x7FFFFF;
    // Zero and the IEEE denormals are below the smallest MBF value.
    if (exponent == 0) return 0;
    // MBF's bias is two more than IEEE's (129 against 127, with the point
    // before the hidden bit); the largest IEEE exponents do not fit.
    std::uint32_t mbfExponent = exponent + 2;
    // Exponents 254 and 255, infinities and NaNs among them, become the largest MBF magnitude with
    // the sign kept.
    if (mbfExponent > 0xFF) return 0xFF7FFFFFu | (sign << 23);
    return (mbfExponent << 24) | (sign << 23) | mantissa;
}

// Undoes toMbf by taking two off the exponent, so 0x83200000 is 5.0 again.
float fromMbf(std::uint32_t mbf) {
    const std::uint32_t exponent = mbf >> 24;
    if (exponent <= 2) return 0.0f;  // 0, and values below IEEE's normal range
    const std::uint32_t sign = (mbf >> 23) & 1;
    const std::uint32_t mantissa = mbf & 0x7FFFFF;
    return std::bit_cast<float>((sign << 31) | ((exponent - 2) << 23) | mantissa);
}

// A single holds whole numbers exactly up to 16777216, so block numbers up to there survive the
// conversion. Conference 300 is stored as 44, its low eight bits, so this byte alone does not
// identify a conference above 255.
std::array<std::uint8_t, kQwkIndexEntrySize> encodeQwkIndexEntry(std::int32_t headerBlock, int conference) {
    std::array<std::uint8_t, kQwkIndexEntrySize> out{};
    putU32(Bytes(out), qwkindexfield::block.offset, toMbf(static_cast<float>(headerBlock)));
    putU8(Bytes(out), qwkindexfield::conference.offset, static_cast<std::uint8_t>(conference & 0xFF));
    return out;
}

std::vector<std::uint8_t> packetText(std::span<const std::uint8_t> stored, std::string_view attachmentLine) {
    std::vector<std::uint8_t> out;
    out.reserve(stored.size() + attachmentLine.size() + 3);
    // The text up to its end mark in one copy, then the line ends changed.
    out.assign(stored.begin(), std::find(stored.begin(), stored.end(), std::uint8_t{0x02}));
    std::replace(out.begin(), out.end(), std::uint8_t{0x01}, kQwkLineEnd);
    if (!attachmentLine.empty()) {
        out.push_back(kQwkLineEnd);
        out.insert(out.end(), attachmentLine.begin(), attachmentLine.end());
        out.push_back(kQwkLineEnd);
        out.push_back(kQwkLineEnd);
    }
    return out;
}

// The division rounds up: 0 text bytes take 1 block, 1 to 128 take 2, and 129 take 3.
std::size_t qwkBlockCount(std::size_t textBytes) { return 1 + (textBytes + kQwkBlockSize - 1) / kQwkBlockSize; }

QwkBlock bannerBlock(std::string_view text) {
    QwkBlock out{};
    putRaw(Bytes(out), FieldSpec{0, kQwkBlockSize}, text, ' ');
    return out;
}

std::string doorIdText() {
    return "DOOR = Varnelle\r\n"
           "VERSION = 2.09\r\n"
           "SYSTEM = Varnelle v2.09\r\n"
           "CONTROLNAME = VARNELLE\r\n"
           "CONTROLTYPE = ADD\r\n"
           "CONTROLTYPE = RESET\r\n"
           "CONTROLTYPE = DROP\r\n"
           "RECEIPT\r\n";
}

// Only a blank starts a new word, so "MARY-ANN LEE" becomes "Mary-ann Lee".
std::string capitaliseWords(std::string_view name) {
    std::string out(name);
    bool wordStart = true;
    for (char& c : out) {
        if (c == ' ') {
            wordStart = true;
            continue;
        }
        c = wordStart ? asciiUpper(c) : asciiLower(c);
        wordStart = false;
    }
    return out;
}

// Readers find a value by the place of its line, so a line has to be written even when its field
// is empty.
std::string controlDatText(const ControlData& d) {
    std::string out;
    auto line = [&](std::string_view text) {
        out.append(text);
        out.append("\r\n");
    };
    line(d.bbsName);
    line(d.bbsLocation);
    line(d.bbsPhone);
    line(capitaliseWords(d.sysopName) + ", Sysop");
    line("0," + d.packetName);
    line(d.date + "," + d.time);
    line(d.callerName);
    line("QMENU");
    line("0");
    line("0");
    // The count less one: three conferences give 2. The cast to long comes first, so an empty list
    // gives -1 and not a huge unsigned value.
    line(std::to_string(static_cast<long>(d.conferences.size()) - 1));
    for (const ControlConference& c : d.conferences) {
        line(std::to_string(c.number));
        line(c.name);
    }
    line("WELCOME");
    line("NEWS");
    line("GOODBYE");
    return out;
}

}  // namespace varn
