// The files of an offline mail packet, byte for byte: the 128-byte header
// block of a message (QwkHeader), the Microsoft Binary Format singles of the
// index files, the message text in blocks with 0xE3 line ends, DOOR.ID and
// CONTROL.DAT. Pure functions: the packet writer and the reply reader use
// them, and nothing here touches a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.h"

namespace varn {

constexpr std::size_t kQwkBlockSize = 128;
constexpr std::uint8_t kQwkLineEnd = 0xE3;
constexpr std::uint8_t kQwkActive = 0xE1;
constexpr std::uint8_t kQwkKilled = 0xE2;
constexpr std::size_t kQwkIndexEntrySize = 5;
constexpr std::size_t kNetFlagsSize = 1500;

namespace qwkfield {
constexpr FieldSpec status{0, 1};
constexpr FieldSpec number{1, 7};  // the message number; in a reply, the conference number
constexpr FieldSpec date{8, 8};
constexpr FieldSpec time{16, 5};
constexpr FieldSpec to{21, 25};
constexpr FieldSpec from{46, 25};
constexpr FieldSpec subject{71, 25};
constexpr FieldSpec password{96, 12};
constexpr FieldSpec referTo{108, 8};
constexpr FieldSpec blockCount{116, 6};
constexpr FieldSpec activeFlag{122, 1};
constexpr FieldSpec conference{123, 2};
constexpr FieldSpec reserved{125, 3};
}  // namespace qwkfield

static_assert(checkLayout(kQwkBlockSize, {qwkfield::status, qwkfield::number, qwkfield::date, qwkfield::time,
                                          qwkfield::to, qwkfield::from, qwkfield::subject, qwkfield::password,
                                          qwkfield::referTo, qwkfield::blockCount, qwkfield::activeFlag,
                                          qwkfield::conference, qwkfield::reserved}));

namespace qwkindexfield {
constexpr FieldSpec block{0, 4};
constexpr FieldSpec conference{4, 1};
}  // namespace qwkindexfield

static_assert(checkLayout(kQwkIndexEntrySize, {qwkindexfield::block, qwkindexfield::conference}));

using QwkBlock = std::array<std::uint8_t, kQwkBlockSize>;

// The header block as text fields; numbers are kept as the text they are
// written as, so a reply's malformed field can be told from a zero.
struct QwkHeader {
    char status = ' ';
    std::string number;
    std::string date;  // MM-DD-YY
    std::string time;  // HH:MM
    std::string to;
    std::string from;
    std::string subject;
    std::string password;
    std::string referTo;
    std::string blockCount;
    std::uint8_t activeFlag = kQwkActive;
    std::uint16_t conference = 0;

    bool operator==(const QwkHeader&) const = default;
};

// Text fields padded with blanks, numbers left-aligned, no NUL anywhere.
QwkBlock encodeQwkHeader(const QwkHeader& h);
// Text fields cut at their width and without trailing blanks (and NULs).
QwkHeader decodeQwkHeader(std::span<const std::uint8_t, kQwkBlockSize> in);

// A field's decimal number: optional blanks, an optional '-', digits, then
// only blanks. False for anything else (an empty field too) or an overflow.
[[nodiscard]] bool parseQwkNumber(std::string_view field, long& out);

// --- Microsoft Binary Format singles ------------------------------------------------

// The four bytes, little-endian as stored: mantissa low, mantissa middle,
// sign and mantissa high, exponent (bias 129; 0 means the value 0).
std::uint32_t toMbf(float value);
float fromMbf(std::uint32_t mbf);

// One index entry: the header block number as an MBF single, and the low 8
// bits of the conference number.
std::array<std::uint8_t, kQwkIndexEntrySize> encodeQwkIndexEntry(std::int32_t headerBlock, int conference);

// --- message text -------------------------------------------------------------------

// Stored text (lines ended by 0x01, the text by 0x02) as packet text: every
// 0x01 a 0xE3, up to the end marker; with an attachment line (empty = none)
// appended as 0xE3, the line, 0xE3 0xE3. Not padded.
std::vector<std::uint8_t> packetText(std::span<const std::uint8_t> stored, std::string_view attachmentLine);
// The blocks a message of n text bytes takes, its header included.
std::size_t qwkBlockCount(std::size_t textBytes);
// The banner of block 1, padded with blanks to 128 bytes.
QwkBlock bannerBlock(std::string_view text);

// --- control files ------------------------------------------------------------------

std::string doorIdText();

struct ControlConference {
    int number = 0;
    std::string name;
};

struct ControlData {
    std::string bbsName;
    std::string bbsLocation;
    std::string bbsPhone;
    std::string sysopName;   // as configured; each word capitalised here
    std::string packetName;  // qwkPacketName
    std::string date;        // MM/DD/YY
    std::string time;        // HH:MM:SS
    std::string callerName;
    std::vector<ControlConference> conferences;  // ascending
};

// CONTROL.DAT, every line ended by CR LF.
std::string controlDatText(const ControlData& d);

// "John Smith" from "JOHN SMITH": each word's first letter upper case, the rest lower.
std::string capitaliseWords(std::string_view name);

}  // namespace varn
