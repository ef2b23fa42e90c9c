// The user record (1170 bytes, record n at byte n x 1170 of the user data
// file) and the name index entry (30 bytes, one file per first character of
// the name). Both are encoded field by field; kilobyte totals are IEEE doubles,
// the three conference sets are 25-byte bit sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/codec.h"
#include "common/conference_set.h"

namespace varn {

constexpr std::size_t kUserRecordSize = 1170;
constexpr std::size_t kUserIndexEntrySize = 30;

namespace userfield {
constexpr FieldSpec name{0, 26};
constexpr FieldSpec password{26, 21};
constexpr FieldSpec securityLevel{47, 2};
constexpr FieldSpec expertMode{49, 2};
constexpr FieldSpec cityState{51, 21};
constexpr FieldSpec lastDateOn{72, 9};
constexpr FieldSpec lastTimeOn{81, 6};
constexpr FieldSpec lastFileCheckDate{87, 9};
constexpr FieldSpec downloads{96, 2};
constexpr FieldSpec uploads{98, 2};
constexpr FieldSpec minutesUsedToday{100, 2};
constexpr FieldSpec pageLength{102, 1};
constexpr FieldSpec voicePhone{103, 14};
constexpr FieldSpec dataPhone{117, 14};
constexpr FieldSpec defaultProtocol{131, 1};
constexpr FieldSpec timesOn{132, 2};
constexpr FieldSpec doorsEntered{134, 2};
constexpr FieldSpec messagesEntered{136, 2};
constexpr FieldSpec registeredConferences{138, 25};
constexpr FieldSpec lastReadMessage{163, 800};
constexpr FieldSpec expirationDate{963, 9};
constexpr FieldSpec expirationSecurity{972, 2};
constexpr FieldSpec expiredConferences{974, 25};
constexpr FieldSpec birthDate{999, 9};
constexpr FieldSpec sysopComment{1008, 61};
constexpr FieldSpec userLogonFile{1069, 41};
constexpr FieldSpec autoPage{1110, 1};
constexpr FieldSpec scanConferences{1111, 25};
constexpr FieldSpec deleteFlag{1136, 2};
constexpr FieldSpec reserved1138{1138, 1};
constexpr FieldSpec uploadK{1139, 8};
constexpr FieldSpec downloadK{1147, 8};
constexpr FieldSpec fullScreenEditor{1155, 1};
constexpr FieldSpec clearScreen{1156, 2};
constexpr FieldSpec timeBankMinutes{1158, 2};
constexpr FieldSpec downloadKToday{1160, 4};
constexpr FieldSpec qwkNetNode{1164, 2};
constexpr FieldSpec reserved1166{1166, 4};
}  // namespace userfield

static_assert(checkLayout(kUserRecordSize,
                          {userfield::name, userfield::password, userfield::securityLevel, userfield::expertMode,
                           userfield::cityState, userfield::lastDateOn, userfield::lastTimeOn,
                           userfield::lastFileCheckDate, userfield::downloads, userfield::uploads,
                           userfield::minutesUsedToday, userfield::pageLength, userfield::voicePhone,
                           userfield::dataPhone, userfield::defaultProtocol, userfield::timesOn,
                           userfield::doorsEntered, userfield::messagesEntered, userfield::registeredConferences,
                           userfield::lastReadMessage, userfield::expirationDate, userfield::expirationSecurity,
                           userfield::expiredConferences, userfield::birthDate, userfield::sysopComment,
                           userfield::userLogonFile, userfield::autoPage, userfield::scanConferences,
                           userfield::deleteFlag, userfield::reserved1138, userfield::uploadK,
                           userfield::downloadK, userfield::fullScreenEditor, userfield::clearScreen,
                           userfield::timeBankMinutes, userfield::downloadKToday, userfield::qwkNetNode,
                           userfield::reserved1166}));

namespace userindexfield {
constexpr FieldSpec name{0, 26};
constexpr FieldSpec recordNumber{26, 4};
}  // namespace userindexfield

static_assert(checkLayout(kUserIndexEntrySize, {userindexfield::name, userindexfield::recordNumber}));

using ConferenceSetBits = std::array<std::uint8_t, kConferenceSetBytes>;

// fullScreenEditor: the editor message entry uses. A byte of another value is
// kept as read, and asks.
enum class EditorChoice : std::uint8_t { Ask = 0, FullScreen = 1, LineEditor = 2 };
// autoPage: whether every logon of the caller pages the SysOp. Any other
// byte (the all-zero record's 0) is kept as read and pages nobody.
enum class AutoPage : char { Off = 'N', Invisible = 'I', Visible = 'V' };

// One user. A default-constructed record is the all-zero record.
struct UserRecord {
    std::string name;  // upper case; the index key
    std::string password;
    std::int16_t securityLevel = 0;  // 0 = locked out
    std::int16_t expertMode = 0;
    std::string cityState;
    std::string lastDateOn;         // MM/DD/YY
    std::string lastTimeOn;         // HH:MM
    std::string lastFileCheckDate;  // MM/DD/YY
    std::int16_t downloads = 0;
    std::int16_t uploads = 0;
    std::int16_t minutesUsedToday = 0;
    std::uint8_t pageLength = 0;  // 0 = continuous
    std::string voicePhone;
    std::string dataPhone;
    char defaultProtocol = 0;  // a protocol letter, 'N' = none
    std::int16_t timesOn = 0;
    std::int16_t doorsEntered = 0;
    std::int16_t messagesEntered = 0;
    ConferenceSetBits registeredConferences{};
    std::array<std::int32_t, kConferenceCount> lastReadMessage{};
    std::string expirationDate;  // "00/00/00" = never
    std::int16_t expirationSecurity = 0;
    ConferenceSetBits expiredConferences{};
    std::string birthDate;  // empty = not yet asked
    std::string sysopComment;
    std::string userLogonFile;
    AutoPage autoPage{};
    ConferenceSetBits scanConferences{};
    std::int16_t deleteFlag = 0;
    std::uint8_t reserved1138 = 0;  // kept as read
    double uploadK = 0;
    double downloadK = 0;
    EditorChoice fullScreenEditor = EditorChoice::Ask;
    std::int16_t clearScreen = 0;
    std::int16_t timeBankMinutes = 0;
    std::int32_t downloadKToday = 0;
    std::int16_t qwkNetNode = 0;
    std::array<std::uint8_t, 4> reserved1166{};  // kept as read

    bool operator==(const UserRecord&) const = default;
};

using UserRecordBytes = std::array<std::uint8_t, kUserRecordSize>;

void encodeUserRecord(const UserRecord& r, std::span<std::uint8_t, kUserRecordSize> out);
UserRecordBytes encodeUserRecord(const UserRecord& r);
UserRecord decodeUserRecord(std::span<const std::uint8_t, kUserRecordSize> in);

struct UserIndexEntry {
    std::string name;  // upper case, as in the record
    std::int32_t recordNumber = 0;

    bool operator==(const UserIndexEntry&) const = default;
};

using UserIndexEntryBytes = std::array<std::uint8_t, kUserIndexEntrySize>;

UserIndexEntryBytes encodeUserIndexEntry(const UserIndexEntry& e);
UserIndexEntry decodeUserIndexEntry(std::span<const std::uint8_t, kUserIndexEntrySize> in);

}  // namespace varn
