// The drop file VARN.SYS: the state of a call written for an external program
// and, when the program ends with exit code 2 for a door, read back at the
// next start to resume the call.
//
// 2855 bytes, little-endian, text fields NUL-terminated within their width.
// The first 1575 bytes (up to and including newSinceDate) are what a resumed
// call takes back; the rest is written for the external programs only. The
// file holds the caller's whole record, password included, so it is created
// readable by its owner only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/codec.h"
#include "nodes/node_record.h"
#include "users/user_record.h"

namespace varn {

class LogonContext;
class Call;

constexpr std::size_t kDropFileSize = 2855;
constexpr std::size_t kDropFileReadBack = 1575;
constexpr int kFlaggedFileSlots = 99;
constexpr std::size_t kFlaggedFileNameWidth = 13;
constexpr std::size_t kDropFileIntroFlags = 200;

namespace dropfield {
constexpr FieldSpec portSpeed{0, 4};
constexpr FieldSpec connectSpeed{4, 4};
constexpr FieldSpec eightN1{8, 2};
constexpr FieldSpec logonTime{10, 6};
constexpr FieldSpec logonDate{16, 9};
constexpr FieldSpec downloadKRatio{25, 2};
constexpr FieldSpec downloadFileRatio{27, 2};
constexpr FieldSpec dailyDownloadK{29, 4};
constexpr FieldSpec terminalMode{33, 2};
constexpr FieldSpec userRecordNumber{35, 4};
constexpr FieldSpec localLogon{39, 2};
constexpr FieldSpec currentConferenceNumber{41, 2};
constexpr FieldSpec conferenceIntroShown{43, kDropFileIntroFlags};
constexpr FieldSpec previousDateOn{243, 9};
constexpr FieldSpec previousTimeOn{252, 6};
constexpr FieldSpec remoteKeyboardLocked{258, 2};
constexpr FieldSpec nodeChatAvailable{260, 2};
constexpr FieldSpec callStart{262, 4};
constexpr FieldSpec allowedToday{266, 4};
constexpr FieldSpec usedBeforeCall{270, 4};
constexpr FieldSpec eventCut{274, 4};
constexpr FieldSpec flaggedFiles{278, kFlaggedFileSlots * kFlaggedFileNameWidth};
constexpr FieldSpec flaggedFileCount{1565, 1};
constexpr FieldSpec newSinceDate{1566, 9};
// Written for external programs only.
constexpr FieldSpec bbsName{1575, 31};
constexpr FieldSpec sysopName{1606, 26};
constexpr FieldSpec writtenAt{1632, 6};
constexpr FieldSpec pageBellSaved{1638, 1};
constexpr FieldSpec localSoundSaved{1639, 1};
constexpr FieldSpec nodeChatAvailableCopy{1640, 2};
constexpr FieldSpec minutesUsedToday{1642, 4};
constexpr FieldSpec nextEventTime{1646, 6};
constexpr FieldSpec eventScheduled{1652, 2};
constexpr FieldSpec comPort{1654, 2};
constexpr FieldSpec callerNameMixed{1656, 26};
constexpr FieldSpec minutesLeft{1682, 2};
constexpr FieldSpec nodeNumber{1684, 1};
constexpr FieldSpec userRecord{1685, kUserRecordSize};
}  // namespace dropfield

static_assert(checkLayout(kDropFileSize,
                          {dropfield::portSpeed, dropfield::connectSpeed, dropfield::eightN1, dropfield::logonTime,
                           dropfield::logonDate, dropfield::downloadKRatio, dropfield::downloadFileRatio,
                           dropfield::dailyDownloadK, dropfield::terminalMode, dropfield::userRecordNumber,
                           dropfield::localLogon, dropfield::currentConferenceNumber, dropfield::conferenceIntroShown,
                           dropfield::previousDateOn, dropfield::previousTimeOn, dropfield::remoteKeyboardLocked,
                           dropfield::nodeChatAvailable, dropfield::callStart, dropfield::allowedToday,
                           dropfield::usedBeforeCall, dropfield::eventCut, dropfield::flaggedFiles,
                           dropfield::flaggedFileCount, dropfield::newSinceDate, dropfield::bbsName,
                           dropfield::sysopName, dropfield::writtenAt, dropfield::pageBellSaved,
                           dropfield::localSoundSaved, dropfield::nodeChatAvailableCopy, dropfield::minutesUsedToday,
                           dropfield::nextEventTime, dropfield::eventScheduled, dropfield::comPort,
                           dropfield::callerNameMixed, dropfield::minutesLeft, dropfield::nodeNumber,
                           dropfield::userRecord}));
static_assert(dropfield::bbsName.offset == kDropFileReadBack);

// The whole file. The fields up to newSinceDate are read back.
struct DropFile {
    std::int32_t portSpeed = 0;
    std::int32_t connectSpeed = 0;
    std::int16_t eightN1 = 1;
    std::string logonTime;  // HH:MM
    std::string logonDate;  // MM/DD/YY
    std::int16_t downloadKRatio = 0;
    std::int16_t downloadFileRatio = 0;
    std::int32_t dailyDownloadK = 0;
    std::int16_t terminalMode = 0;
    std::int32_t userRecordNumber = -1;
    std::int16_t localLogon = 0;
    std::int16_t currentConferenceNumber = 0;
    // The intro-shown flag of conference 1 first ('X' shown, ' ' not).
    std::array<char, kDropFileIntroFlags> conferenceIntroShown{};
    std::string previousDateOn;
    std::string previousTimeOn;
    std::int16_t remoteKeyboardLocked = 0;
    std::int16_t nodeChatAvailable = 1;
    std::int32_t callStart = 0;  // clock seconds
    std::int32_t allowedToday = 0;
    std::int32_t usedBeforeCall = 0;
    std::int32_t eventCut = 0;
    std::vector<std::string> flaggedFiles;  // at most 99 names of up to 12 characters
    std::string newSinceDate;

    std::string bbsName;
    std::string sysopName;
    std::string writtenAt;  // HH:MM
    std::uint8_t pageBellSaved = 0;
    std::uint8_t localSoundSaved = 0;
    std::int32_t minutesUsedToday = 0;
    std::string nextEventTime;  // HH:MM
    std::int16_t eventScheduled = 0;
    std::int16_t comPort = 0;
    std::string callerNameMixed;
    std::int16_t minutesLeft = 0;
    std::uint8_t nodeNumber = 0;
    UserRecord user;
};

using DropFileBytes = std::array<std::uint8_t, kDropFileSize>;

DropFileBytes encodeDropFile(const DropFile& d);
// Decodes the fields that are read back (the first 1575 bytes); the rest of
// the result keeps its defaults.
DropFile decodeDropFileReadBack(std::span<const std::uint8_t, kDropFileReadBack> in);
// Decodes every field (for external programs and tests).
DropFile decodeDropFile(std::span<const std::uint8_t, kDropFileSize> in);

// The drop file of this call, as writeDropFile writes it: the time used is
// brought up to date first.
DropFile dropFileOfCall(LogonContext& s);
// The Linux path of VARN.SYS in the node's start directory.
std::string dropFilePath(const Call& s);

// Creates VARN.SYS in the start directory (owner read and write only), or
// writes over an existing one and cuts it to the layout's size. False when it
// could not be written whole.
bool writeDropFile(LogonContext& s);

// What a VARN.SYS found at start-up holds, once it has been read and checked.
struct DropFileFound {
    std::optional<DropFile> call;  // the call to resume; none when refused
    std::string refusal;           // why it was refused (for the callers log)
    std::int64_t writtenEpoch = 0; // when the file was last written (clock seconds)
};

// Reads VARN.SYS and deletes it. The call is resumed only when the file has
// exactly the layout's size and sane values, this node's record (as the node
// file held it at start-up, `ownRecordOnDisk`) shows the door or remote-DOS
// status with the caller's name of the file, and the record number is inside
// the user file. Otherwise `refusal` says why.
DropFileFound takeDropFile(LogonContext& s, const NodeRecord& ownRecordOnDisk);

// Puts the read-back fields of a checked drop file into the call (the parts
// of the resume that need no port and no user record).
void restoreCallState(LogonContext& s, const DropFile& d);

}  // namespace varn
