// The conference data file: ConferenceRecord n (2717 bytes) at n x 2717, no
// header, conferences 0 to 199. The file is prepared by the SysOp's tools;
// the node only reads it. The number of conferences is the number of whole
// records in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/codec.h"
#include "common/conference_set.h"
#include "files/file_directory_entry.h"

namespace varn {

class MessageContext;

constexpr std::size_t kConferenceRecordSize = 2717;
constexpr int kFileAreasPerConference = 300;

namespace conffield {
constexpr FieldSpec name{0, 41};
constexpr FieldSpec aliasesAllowed{41, 2};
constexpr FieldSpec echoConference{43, 2};
constexpr FieldSpec escapeAllowed{45, 2};
constexpr FieldSpec fileAreaCount{47, 2};
constexpr FieldSpec messageBasePath{49, 41};
constexpr FieldSpec menuFile{90, 41};
constexpr FieldSpec sysopMenuFile{131, 41};
constexpr FieldSpec introFile{172, 41};
constexpr FieldSpec uploadDir{213, 31};
constexpr FieldSpec uploadArea{244, 2};
constexpr FieldSpec doorListFile{246, 41};
constexpr FieldSpec doorFile{287, 41};
constexpr FieldSpec bulletinListFile{328, 41};
constexpr FieldSpec bulletinFile{369, 41};
constexpr FieldSpec questionnaireListFile{410, 41};
constexpr FieldSpec questionnaireFile{451, 41};
constexpr FieldSpec fileAreaListFile{492, 41};
constexpr FieldSpec votingListFile{533, 41};
constexpr FieldSpec votingFile{574, 41};
constexpr FieldSpec uploadsAllowed{615, 2};
constexpr FieldSpec fileAreas{617, kFileDirectoryEntrySize * kFileAreasPerConference};
}  // namespace conffield

static_assert(checkLayout(kConferenceRecordSize,
                          {conffield::name, conffield::aliasesAllowed, conffield::echoConference,
                           conffield::escapeAllowed, conffield::fileAreaCount, conffield::messageBasePath,
                           conffield::menuFile, conffield::sysopMenuFile, conffield::introFile, conffield::uploadDir,
                           conffield::uploadArea, conffield::doorListFile, conffield::doorFile,
                           conffield::bulletinListFile, conffield::bulletinFile, conffield::questionnaireListFile,
                           conffield::questionnaireFile, conffield::fileAreaListFile, conffield::votingListFile,
                           conffield::votingFile, conffield::uploadsAllowed, conffield::fileAreas}));

struct ConferenceRecord {
    std::string name;
    std::int16_t aliasesAllowed = 0;
    std::int16_t echoConference = 0;
    std::int16_t escapeAllowed = 0;
    std::int16_t fileAreaCount = 0;  // as stored; see usableFileAreaCount
    std::string messageBasePath;     // without extension: "%s.DAT" and "%s.NDX"
    std::string menuFile;
    std::string sysopMenuFile;
    std::string introFile;
    std::string uploadDir;
    std::int16_t uploadArea = 0;
    std::string doorListFile;
    std::string doorFile;
    std::string bulletinListFile;
    std::string bulletinFile;
    std::string questionnaireListFile;
    std::string questionnaireFile;
    std::string fileAreaListFile;
    std::string votingListFile;
    std::string votingFile;
    std::int16_t uploadsAllowed = 0;
    // fileAreas[k - 1] is file directory k.
    std::array<FileDirectoryEntry, kFileAreasPerConference> fileAreas{};

    bool operator==(const ConferenceRecord&) const = default;
};

using ConferenceRecordBytes = std::array<std::uint8_t, kConferenceRecordSize>;

void encodeConferenceRecord(const ConferenceRecord& r, std::span<std::uint8_t, kConferenceRecordSize> out);
ConferenceRecordBytes encodeConferenceRecord(const ConferenceRecord& r);
ConferenceRecord decodeConferenceRecord(std::span<const std::uint8_t, kConferenceRecordSize> in);

// The number of directories that can be used: fileAreaCount held to 0-300,
// so a damaged count never reaches past the table.
int usableFileAreaCount(const ConferenceRecord& r);

enum class ConferenceRead {
    Ok,
    NoSuchConference,  // the number is outside 0-199 or past the last whole record
    CannotOpen,        // the conference file cannot be opened (fatal for the caller)
};

// Reads conference n from `conferenceFile` (read-only, deny none).
[[nodiscard]] ConferenceRead readConferenceRecord(MessageContext& s, int n, ConferenceRecord& out);
// The number of whole records in `conferenceFile`; -1 when it cannot be opened.
[[nodiscard]] int conferenceCount(MessageContext& s);
// The first conference in file order whose name contains the text (both
// upper-cased; a substring, not a prefix); -1 when none does or the file
// cannot be opened.
[[nodiscard]] int findConferenceByName(MessageContext& s, std::string_view text);

// Writes conference n (0-199) into the file at the Linux path, creating it
// when missing. For the SysOp's tools; the node never writes this file.
[[nodiscard]] bool writeConferenceRecord(const std::string& path, int n, const ConferenceRecord& r);

}  // namespace varn
