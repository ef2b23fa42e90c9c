// The records of a conference's message base.
//
// The message file ("%s.DAT") is a row of 150-byte records: record 0 is the
// MessageFileHeader, each message is one MessageHeader record followed by its
// text records. The index file ("%s.NDX") holds one 84-byte IndexRecord per
// message number, the record of number m at (m - lowMessageNumber) x 84.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/codec.h"

namespace varn {

constexpr std::size_t kMessageRecordSize = 150;
constexpr std::size_t kIndexRecordSize = 84;
// Message entry refuses new messages once the high number reaches this.
constexpr std::int32_t kMessageBaseFullNumber = 1000000;

namespace filehdrfield {
constexpr FieldSpec nextFreeRecord{0, 4};
constexpr FieldSpec highMessageNumber{4, 4};
constexpr FieldSpec lowMessageNumber{8, 4};
constexpr FieldSpec reserved{12, 4};
constexpr FieldSpec padding{16, 134};
}  // namespace filehdrfield

static_assert(checkLayout(kMessageRecordSize, {filehdrfield::nextFreeRecord, filehdrfield::highMessageNumber,
                                               filehdrfield::lowMessageNumber, filehdrfield::reserved,
                                               filehdrfield::padding}));

// Only the first 16 bytes are read; all 150 are written.
constexpr std::size_t kFileHeaderReadSize = filehdrfield::padding.offset;

namespace msghdrfield {
constexpr FieldSpec number{0, 4};
constexpr FieldSpec from{4, 26};
constexpr FieldSpec to{30, 26};
constexpr FieldSpec date{56, 9};
constexpr FieldSpec time{65, 6};
constexpr FieldSpec subject{71, 26};
constexpr FieldSpec password{97, 21};
constexpr FieldSpec active{118, 1};
constexpr FieldSpec referTo{119, 4};
constexpr FieldSpec receivedDate{123, 9};
constexpr FieldSpec textBlocks{132, 1};
constexpr FieldSpec isPrivate{133, 1};
constexpr FieldSpec receivedTime{134, 6};
constexpr FieldSpec echo{140, 1};
constexpr FieldSpec returnReceipt{141, 1};
constexpr FieldSpec permanent{142, 1};
constexpr FieldSpec fileAttached{143, 1};
constexpr FieldSpec hasReplies{144, 2};
constexpr FieldSpec unused{146, 4};
}  // namespace msghdrfield

static_assert(checkLayout(kMessageRecordSize,
                          {msghdrfield::number, msghdrfield::from, msghdrfield::to, msghdrfield::date,
                           msghdrfield::time, msghdrfield::subject, msghdrfield::password, msghdrfield::active,
                           msghdrfield::referTo, msghdrfield::receivedDate, msghdrfield::textBlocks,
                           msghdrfield::isPrivate, msghdrfield::receivedTime, msghdrfield::echo,
                           msghdrfield::returnReceipt, msghdrfield::permanent, msghdrfield::fileAttached,
                           msghdrfield::hasReplies, msghdrfield::unused}));

namespace indexfield {
constexpr FieldSpec headerRecord{0, 4};
constexpr FieldSpec to{4, 26};
constexpr FieldSpec from{30, 26};
constexpr FieldSpec isPrivate{56, 1};
constexpr FieldSpec active{57, 1};
constexpr FieldSpec subject{58, 26};
}  // namespace indexfield

static_assert(checkLayout(kIndexRecordSize, {indexfield::headerRecord, indexfield::to, indexfield::from,
                                             indexfield::isPrivate, indexfield::active, indexfield::subject}));

using MessageRecordBytes = std::array<std::uint8_t, kMessageRecordSize>;
using IndexRecordBytes = std::array<std::uint8_t, kIndexRecordSize>;

// Record 0 of the message file. A new file holds 1, 0, 0, 0.
struct MessageFileHeader {
    std::int32_t nextFreeRecord = 1;    // where the next header goes
    std::int32_t highMessageNumber = 0; // highest number given out
    std::int32_t lowMessageNumber = 0;  // the number index record 0 describes (1 once a message is stored)
    std::int32_t reserved = 0;

    bool operator==(const MessageFileHeader&) const = default;
};

struct MessageHeader {
    std::int32_t number = 0;
    std::string from;          // upper case, up to 25 characters
    std::string to;            // a name, "ALL", "$USERNAME$" or $low-high$
    std::string date;          // MM/DD/YY
    std::string time;          // HH:MM
    std::string subject;
    std::string password;      // empty, or needed to read the message
    std::uint8_t active = 1;   // 0 = killed (still in the file, recoverable)
    std::int32_t referTo = 0;  // the message this one replies to; 0 = none
    std::string receivedDate;  // empty = not yet read by the addressee
    std::uint8_t textBlocks = 0;
    std::uint8_t isPrivate = 0;
    std::string receivedTime;
    std::uint8_t echo = 0;
    std::uint8_t returnReceipt = 0;
    std::uint8_t permanent = 0;  // no kill by the addressee
    std::uint8_t fileAttached = 0;
    std::int16_t hasReplies = 0;

    bool operator==(const MessageHeader&) const = default;
};

struct IndexRecord {
    std::int32_t headerRecord = 0;  // 0 = the message no longer exists
    std::string to;
    std::string from;
    std::uint8_t isPrivate = 0;
    std::uint8_t active = 0;
    std::string subject;

    bool operator==(const IndexRecord&) const = default;
};

void encodeMessageFileHeader(const MessageFileHeader& h, std::span<std::uint8_t, kMessageRecordSize> out);
MessageRecordBytes encodeMessageFileHeader(const MessageFileHeader& h);
// Reads the first 16 bytes.
MessageFileHeader decodeMessageFileHeader(std::span<const std::uint8_t, kFileHeaderReadSize> in);

void encodeMessageHeader(const MessageHeader& h, std::span<std::uint8_t, kMessageRecordSize> out);
MessageRecordBytes encodeMessageHeader(const MessageHeader& h);
MessageHeader decodeMessageHeader(std::span<const std::uint8_t, kMessageRecordSize> in);

void encodeIndexRecord(const IndexRecord& r, std::span<std::uint8_t, kIndexRecordSize> out);
IndexRecordBytes encodeIndexRecord(const IndexRecord& r);
IndexRecord decodeIndexRecord(std::span<const std::uint8_t, kIndexRecordSize> in);

// The index record of a header stored at headerRecord: the copied fields.
IndexRecord indexRecordFor(const MessageHeader& h, std::int32_t headerRecord);
// True when the header's copied fields differ from the index record's.
bool indexFieldsDiffer(const MessageHeader& h, const IndexRecord& r);

// --- recipients ------------------------------------------------------------------

// A public message to everybody.
constexpr std::string_view kRecipientAll = "ALL";
// Every reader individually: displays show the reader's own name.
constexpr std::string_view kRecipientUserName = "$USERNAME$";

// What a recipient says of a security level.
enum class SecurityRangeMatch {
    NotARange,  // an ordinary name
    Outside,    // a range that does not hold the level
    Inside,     // a range that holds the level
};
// A recipient of the form $low-high$ or $n$ (only digits and '-' between the
// two '$') holds the levels low to high. Without '-', high = low.
[[nodiscard]] SecurityRangeMatch matchSecurityRange(std::string_view to, int securityLevel);

// Whether a message to `to` counts as addressed to the caller: the caller's
// own name, "$USERNAME$", or a security range that holds the caller.
bool addressedToCaller(std::string_view to, std::string_view callerName, int securityLevel);

// The recipient a header display shows: the caller's name for "$USERNAME$" and
// for a security range that holds the caller, else `to` itself.
std::string shownRecipient(std::string_view to, std::string_view callerName, int securityLevel);

// --- attachments --------------------------------------------------------------------

// The directory that holds the one file attached to message `number` of
// conference `conference`: "attachDir\number.conference" (a DOS path, to be
// resolved like every setting).
std::string attachmentDirectory(std::string_view attachDir, std::int32_t number, int conference);

}  // namespace varn
