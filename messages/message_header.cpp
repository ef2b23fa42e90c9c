/*
 * Converts the records of a message base between structs and their fixed-size byte form, and
 * interprets the recipient text a header carries. Each encode/decode pair uses the same field
 * table, so a field moved there moves for reading and writing alike. A header also yields its
 * index record, which repeats some header fields and has to be rebuilt when one of them changes.
 * The recipient functions share one range parser, so the test for "addressed to the caller" and
 * the name displayed agree on which ranges hold a level. Nothing here keeps state or touches a
 * file.
 */
#include "messages/message_header.h"

namespace varn {

namespace {

// The fixed-extent span makes the compiler reject a buffer of another size, so the offsets checked
// against the record size in the header stay inside it.
Bytes bytesOf(std::span<std::uint8_t, kMessageRecordSize> out) { return Bytes(out.data(), out.size()); }

// The decimal value of the digits at the start of text (0 for none), held
// below a billion so that a long run of digits cannot overflow.
long leadingNumber(std::string_view text) {
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Once nine significant digits are in, further digits are passed over: "12345678901" gives
        // 123456789.
        if (value < 100000000L) value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// --- file header -----------------------------------------------------------------

void encodeMessageFileHeader(const MessageFileHeader& h, std::span<std::uint8_t, kMessageRecordSize> out) {
    Bytes b = bytesOf(out);
    putI32(b, filehdrfield::nextFreeRecord.offset, h.nextFreeRecord);
    putI32(b, filehdrfield::highMessageNumber.offset, h.highMessageNumber);
    putI32(b, filehdrfield::lowMessageNumber.offset, h.lowMessageNumber);
    putI32(b, filehdrfield::reserved.offset, h.reserved);
    putRaw(b, filehdrfield::padding, {});
}

MessageRecordBytes encodeMessageFileHeader(const MessageFileHeader& h) {
    MessageRecordBytes out{};
    encodeMessageFileHeader(h, out);
    return out;
}

// Takes exactly the bytes before the padding, so a caller holding a whole record must pass its
// first 16 bytes as a fixed-size subspan.
MessageFileHeader decodeMessageFileHeader(std::span<const std::uint8_t, kFileHeaderReadSize> in) {
    ConstBytes b(in.data(), in.size());
    MessageFileHeader h;
    h.nextFreeRecord = getI32(b, filehdrfield::nextFreeRecord.offset);
    h.highMessageNumber = getI32(b, filehdrfield::highMessageNumber.offset);
    h.lowMessageNumber = getI32(b, filehdrfield::lowMessageNumber.offset);
    h.reserved = getI32(b, filehdrfield::reserved.offset);
    return h;
}

// --- message header ----------------------------------------------------------------

void encodeMessageHeader(const MessageHeader& h, std::span<std::uint8_t, kMessageRecordSize> out) {
    using namespace msghdrfield;
    // Fields are placed one by one because the record is packed: referTo, for example, sits at
    // offset 119, where a plain copy of the struct would not put it.
    Bytes b = bytesOf(out);
    putI32(b, number.offset, h.number);
    putText(b, from, h.from);
    putText(b, to, h.to);
    putText(b, date, h.date);
    putText(b, time, h.time);
    putText(b, subject, h.subject);
    putText(b, password, h.password);
    putU8(b, active.offset, h.active);
    putI32(b, referTo.offset, h.referTo);
    putText(b, receivedDate, h.receivedDate);
    // One byte holds the count, so a message can have at most 255 text records.
    putU8(b, textBlocks.offset, h.textBlocks);
    putU8(b, isPrivate.offset, h.isPrivate);
    putText(b, receivedTime, h.receivedTime);
    putU8(b, echo.offset, h.echo);
    putU8(b, returnReceipt.offset, h.returnReceipt);
    putU8(b, permanent.offset, h.permanent);
    putU8(b, fileAttached.offset, h.fileAttached);
    putI16(b, hasReplies.offset, h.hasReplies);
    putRaw(b, unused, {});
}

MessageRecordBytes encodeMessageHeader(const MessageHeader& h) {
    MessageRecordBytes out{};
    encodeMessageHeader(h, out);
    return out;
}

MessageHeader decodeMessageHeader(std::span<const std::uint8_t, kMessageRecordSize> in) {
    using namespace msghdrfield;
    ConstBytes b(in.data(), in.size());
    MessageHeader h;
    h.number = getI32(b, number.offset);
    h.from = getText(b, from);
    h.to = getText(b, to);
    h.date = getText(b, date);
    h.time = getText(b, time);
    h.subject = getText(b, subject);
    h.password = getText(b, password);
    // The stored byte replaces the struct's default of 1, so a killed message stays killed after
    // decoding.
    h.active = getU8(b, active.offset);
    h.referTo = getI32(b, referTo.offset);
    h.receivedDate = getText(b, receivedDate);
    h.textBlocks = getU8(b, textBlocks.offset);
    h.isPrivate = getU8(b, isPrivate.offset);
    h.receivedTime = getText(b, receivedTime);
    h.echo = getU8(b, echo.offset);
    h.returnReceipt = getU8(b, returnReceipt.offset);
    h.permanent = getU8(b, permanent.offset);
    h.fileAttached = getU8(b, fileAttached.offset);
    h.hasReplies = getI16(b, hasReplies.offset);
    return h;
}

// --- index record ------------------------------------------------------------------

void encodeIndexRecord(const IndexRecord& r, std::span<std::uint8_t, kIndexRecordSize> out) {
    using namespace indexfield;
    Bytes b(out.data(), out.size());
    putI32(b, headerRecord.offset, r.headerRecord);
    // Here the recipient comes before the sender, the reverse of the message header.
    putText(b, to, r.to);
    putText(b, from, r.from);
    putU8(b, isPrivate.offset, r.isPrivate);
    putU8(b, active.offset, r.active);
    putText(b, subject, r.subject);
}

IndexRecordBytes encodeIndexRecord(const IndexRecord& r) {
    IndexRecordBytes out{};
    encodeIndexRecord(r, out);
    return out;
}

IndexRecord decodeIndexRecord(std::span<const std::uint8_t, kIndexRecordSize> in) {
    using namespace indexfield;
    ConstBytes b(in.data(), in.size());
    IndexRecord r;
    r.headerRecord = getI32(b, headerRecord.offset);
    r.to = getText(b, to);
    r.from = getText(b, from);
    r.isPrivate = getU8(b, isPrivate.offset);
    r.active = getU8(b, active.offset);
    r.subject = getText(b, subject);
    return r;
}

IndexRecord indexRecordFor(const MessageHeader& h, std::int32_t headerRecord) {
    IndexRecord r;
    r.headerRecord = headerRecord;
    r.to = h.to;
    r.from = h.from;
    r.isPrivate = h.isPrivate;
    r.active = h.active;
    r.subject = h.subject;
    return r;
}

bool indexFieldsDiffer(const MessageHeader& h, const IndexRecord& r) {
    // Passing the record's own headerRecord makes that field compare equal, so only the copied
    // fields decide. A changed password or received date, for instance, makes no difference here.
    return !(indexRecordFor(h, r.headerRecord) == r);
}

// --- recipients ------------------------------------------------------------------

SecurityRangeMatch matchSecurityRange(std::string_view to, int securityLevel) {
    // The length test rejects a lone "$", which would pass both end tests and make the size below
    // wrap around.
    if (to.size() < 2 || to.front() != '$' || to.back() != '$') return SecurityRangeMatch::NotARange;
    const std::string_view inside = to.substr(1, to.size() - 2);
    for (char c : inside)
        if ((c < '0' || c > '9') && c != '-') return SecurityRangeMatch::NotARange;
    // Parsing stops at the dash: "$10-50$" gives low 10 and high 50, so level 50 is Inside and 51
    // Outside. "$20$" holds level 20 alone, and a reversed range such as "$50-10$" holds none.
    const long low = leadingNumber(inside);
    const std::size_t dash = inside.find('-');
    const long high = dash == std::string_view::npos ? low : leadingNumber(inside.substr(dash + 1));
    return low <= securityLevel && securityLevel <= high ? SecurityRangeMatch::Inside : SecurityRangeMatch::Outside;
}

// Names must match exactly, including case. "$USERNAME$" needs its own test because its letters
// make it NotARange, and "ALL" does not count as addressed to the caller.
bool addressedToCaller(std::string_view to, std::string_view callerName, int securityLevel) {
    return to == callerName || to == kRecipientUserName ||
           matchSecurityRange(to, securityLevel) == SecurityRangeMatch::Inside;
}

std::string shownRecipient(std::string_view to, std::string_view callerName, int securityLevel) {
    // A range that does not hold the caller falls through and is shown as stored, for example
    // "$10-50$".
    if (to == kRecipientUserName || matchSecurityRange(to, securityLevel) == SecurityRangeMatch::Inside)
        return std::string(callerName);
    return std::string(to);
}

// --- attachments --------------------------------------------------------------------

std::string attachmentDirectory(std::string_view attachDir, std::int32_t number, int conference) {
    // With message 42 in conference 3 the last part is "42.3"; the conference suffix keeps equal
    // message numbers of different conferences apart.
    return std::string(attachDir) + "\\" + std::to_string(number) + "." + std::to_string(conference);
}

}  // namespace varn
