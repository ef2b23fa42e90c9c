/*
 * Converts user records and name index entries between their structs and the fixed byte layouts
 * declared in the header. Each encoder has a decoder that visits the same fields at the same
 * offsets, so a field added or moved must be changed in both or a load followed by a save would
 * lose it. Numbers, text and doubles go through the codec helpers, while conference sets and the
 * reserved tail are copied byte for byte. No file is touched and no state is kept between calls.
 */
#include "users/user_record.h"

#include <algorithm>

namespace varn {

namespace {

// Copies as many bytes as the set type holds and takes only the offset from the field, so the
// array size and the field's declared width must agree. The set at 138, for example, fills bytes
// 138 to 162, and a longer one would run into lastReadMessage at 163.
void putSet(Bytes b, FieldSpec f, const ConferenceSetBits& set) {
    std::copy(set.begin(), set.end(), b.begin() + static_cast<std::ptrdiff_t>(f.offset));
}

ConferenceSetBits getSet(ConstBytes b, FieldSpec f) {
    ConferenceSetBits set{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(f.offset), set.size(), set.begin());
    return set;
}

}  // namespace

// Writes straight into the caller's buffer, whose fixed extent makes the size part of the type.
// Each field goes to its own offset, so the order of the calls follows the layout only for ease of
// checking.
void encodeUserRecord(const UserRecord& r, std::span<std::uint8_t, kUserRecordSize> out) {
    namespace f = userfield;
    Bytes b(out);
    putText(b, f::name, r.name);
    putText(b, f::password, r.password);
    putI16(b, f::securityLevel.offset, r.securityLevel);
    putI16(b, f::expertMode.offset, r.expertMode);
    putText(b, f::cityState, r.cityState);
    putText(b, f::lastDateOn, r.lastDateOn);
    putText(b, f::lastTimeOn, r.lastTimeOn);
    putText(b, f::lastFileCheckDate, r.lastFileCheckDate);
    putI16(b, f::downloads.offset, r.downloads);
    putI16(b, f::uploads.offset, r.uploads);
    putI16(b, f::minutesUsedToday.offset, r.minutesUsedToday);
    putU8(b, f::pageLength.offset, r.pageLength);
    putText(b, f::voicePhone, r.voicePhone);
    putText(b, f::dataPhone, r.dataPhone);
    putU8(b, f::defaultProtocol.offset, static_cast<std::uint8_t>(r.defaultProtocol));
    putI16(b, f::timesOn.offset, r.timesOn);
    putI16(b, f::doorsEntered.offset, r.doorsEntered);
    putI16(b, f::messagesEntered.offset, r.messagesEntered);
    putSet(b, f::registeredConferences, r.registeredConferences);
    // The numbers sit side by side, four bytes each: index 10 goes to 163 + 4 x 10 = 203.
    for (std::size_t c = 0; c < r.lastReadMessage.size(); ++c)
        putI32(b, f::lastReadMessage.offset + 4 * c, r.lastReadMessage[c]);
    putText(b, f::expirationDate, r.expirationDate);
    putI16(b, f::expirationSecurity.offset, r.expirationSecurity);
    putSet(b, f::expiredConferences, r.expiredConferences);
    putText(b, f::birthDate, r.birthDate);
    putText(b, f::sysopComment, r.sysopComment);
    putText(b, f::userLogonFile, r.userLogonFile);
    putU8(b, f::autoPage.offset, static_cast<std::uint8_t>(r.autoPage));
    putSet(b, f::scanConferences, r.scanConferences);
    putI16(b, f::deleteFlag.offset, r.deleteFlag);
    // Carried through unchanged so that rewriting a record keeps the byte it was read with.
    putU8(b, f::reserved1138.offset, r.reserved1138);
    putF64(b, f::uploadK.offset, r.uploadK);
    putF64(b, f::downloadK.offset, r.downloadK);
    putU8(b, f::fullScreenEditor.offset, static_cast<std::uint8_t>(r.fullScreenEditor));
    putI16(b, f::clearScreen.offset, r.clearScreen);
    putI16(b, f::timeBankMinutes.offset, r.timeBankMinutes);
    putI32(b, f::downloadKToday.offset, r.downloadKToday);
    putI16(b, f::qwkNetNode.offset, r.qwkNetNode);
    std::copy(r.reserved1166.begin(), r.reserved1166.end(), b.begin() + f::reserved1166.offset);
}

// The buffer starts zeroed, so no byte can be left indeterminate whatever the field writers cover.
UserRecordBytes encodeUserRecord(const UserRecord& r) {
    UserRecordBytes out{};
    encodeUserRecord(r, out);
    return out;
}

// Takes field values as they stand, with no range checks here; callers must be ready for odd
// numbers or letters from the file.
UserRecord decodeUserRecord(std::span<const std::uint8_t, kUserRecordSize> in) {
    namespace f = userfield;
    ConstBytes b(in);
    UserRecord r;
    r.name = getText(b, f::name);
    r.password = getText(b, f::password);
    r.securityLevel = getI16(b, f::securityLevel.offset);
    r.expertMode = getI16(b, f::expertMode.offset);
    r.cityState = getText(b, f::cityState);
    r.lastDateOn = getText(b, f::lastDateOn);
    r.lastTimeOn = getText(b, f::lastTimeOn);
    r.lastFileCheckDate = getText(b, f::lastFileCheckDate);
    r.downloads = getI16(b, f::downloads.offset);
    r.uploads = getI16(b, f::uploads.offset);
    r.minutesUsedToday = getI16(b, f::minutesUsedToday.offset);
    r.pageLength = getU8(b, f::pageLength.offset);
    r.voicePhone = getText(b, f::voicePhone);
    r.dataPhone = getText(b, f::dataPhone);
    r.defaultProtocol = static_cast<char>(getU8(b, f::defaultProtocol.offset));
    r.timesOn = getI16(b, f::timesOn.offset);
    r.doorsEntered = getI16(b, f::doorsEntered.offset);
    r.messagesEntered = getI16(b, f::messagesEntered.offset);
    r.registeredConferences = getSet(b, f::registeredConferences);
    // Same stride as in the encoder; the two must change together.
    for (std::size_t c = 0; c < r.lastReadMessage.size(); ++c)
        r.lastReadMessage[c] = getI32(b, f::lastReadMessage.offset + 4 * c);
    r.expirationDate = getText(b, f::expirationDate);
    r.expirationSecurity = getI16(b, f::expirationSecurity.offset);
    r.expiredConferences = getSet(b, f::expiredConferences);
    r.birthDate = getText(b, f::birthDate);
    r.sysopComment = getText(b, f::sysopComment);
    r.userLogonFile = getText(b, f::userLogonFile);
    // The enum has a fixed underlying type, so a byte that matches no enumerator is still a valid
    // value and is written back as it was. The same holds for fullScreenEditor below.
    r.autoPage = static_cast<AutoPage>(getU8(b, f::autoPage.offset));
    r.scanConferences = getSet(b, f::scanConferences);
    r.deleteFlag = getI16(b, f::deleteFlag.offset);
    r.reserved1138 = getU8(b, f::reserved1138.offset);
    r.uploadK = getF64(b, f::uploadK.offset);
    r.downloadK = getF64(b, f::downloadK.offset);
    r.fullScreenEditor = static_cast<EditorChoice>(getU8(b, f::fullScreenEditor.offset));
    r.clearScreen = getI16(b, f::clearScreen.offset);
    r.timeBankMinutes = getI16(b, f::timeBankMinutes.offset);
    r.downloadKToday = getI32(b, f::downloadKToday.offset);
    r.qwkNetNode = getI16(b, f::qwkNetNode.offset);
    std::copy_n(b.begin() + f::reserved1166.offset, r.reserved1166.size(), r.reserved1166.begin());
    return r;
}

// The name takes bytes 0 to 25, as wide as in the user record, and the record number bytes 26 to
// 29.
UserIndexEntryBytes encodeUserIndexEntry(const UserIndexEntry& e) {
    UserIndexEntryBytes out{};
    putText(out, userindexfield::name, e.name);
    putI32(out, userindexfield::recordNumber.offset, e.recordNumber);
    return out;
}

// The record number is returned unchecked, so whether the data file holds that record is for the
// caller to establish.
UserIndexEntry decodeUserIndexEntry(std::span<const std::uint8_t, kUserIndexEntrySize> in) {
    UserIndexEntry e;
    e.name = getText(in, userindexfield::name);
    e.recordNumber = getI32(in, userindexfield::recordNumber.offset);
    return e;
}

}  // namespace varn
