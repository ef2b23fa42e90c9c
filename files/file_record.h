// The file base's data file: FileRecords of 338 bytes back to back, record n
// (from 0) at n x 338, shared by every node and every conference. A record
// names one file a caller may download, the directory it belongs to (by its
// four-character id) and five lines of description.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/codec.h"

namespace varn {

class Clock;
class SharedFile;

constexpr std::size_t kFileRecordSize = 338;
constexpr int kDescriptionLines = 5;
constexpr std::size_t kDescriptionLineWidth = 45;
constexpr std::size_t kDescriptionSize = kDescriptionLines * kDescriptionLineWidth;  // 225
// Data-file scans were made 118 records (39,884 bytes) at a time where
// memory was short; here a read takes 32 such blocks (1,276,288 bytes).
constexpr int kFileRecordsPerBlock = 32 * 118;
// The lock that serialises appends among nodes: a byte far past any record,
// held while the new record number is taken and the record written.
constexpr std::int64_t kFileBaseAppendLockOffset = std::int64_t{1} << 61;

namespace filefield {
constexpr FieldSpec fileName{0, 13};
constexpr FieldSpec fileSize{13, 4};
constexpr FieldSpec uploadedBy{17, 26};
constexpr FieldSpec timesDownloaded{43, 2};
constexpr FieldSpec location{45, 41};
constexpr FieldSpec lastDownloadDate{86, 9};
constexpr FieldSpec uploadDate{95, 9};
constexpr FieldSpec freeFile{104, 2};
constexpr FieldSpec directoryId{106, 5};
constexpr FieldSpec description{111, kDescriptionSize};
constexpr FieldSpec deleteFlag{336, 2};
}  // namespace filefield

static_assert(checkLayout(kFileRecordSize,
                          {filefield::fileName, filefield::fileSize, filefield::uploadedBy, filefield::timesDownloaded,
                           filefield::location, filefield::lastDownloadDate, filefield::uploadDate,
                           filefield::freeFile, filefield::directoryId, filefield::description,
                           filefield::deleteFlag}));

struct FileRecord {
    std::string fileName;             // upper case, at most 12 characters
    std::uint32_t fileSize = 0;       // 0: the size of the file on disk counts
    std::string uploadedBy;           // empty shows as "Unknown"
    std::int16_t timesDownloaded = 0;
    std::string location;             // full DOS path of the stored file, at most 40 characters
    std::string lastDownloadDate;     // MM/DD/YY; empty shows as "Never"
    std::string uploadDate;           // MM/DD/YY
    std::int16_t freeFile = 0;        // nonzero: downloads do not count against ratios
    std::string directoryId;          // at most 4 characters
    // Five lines of 45 characters, not terminated, filled out with blanks;
    // always exactly 225 bytes.
    std::string description = std::string(kDescriptionSize, ' ');
    std::int16_t deleteFlag = 0;      // a mark set by the quick file editor only

    bool operator==(const FileRecord&) const = default;
};

using FileRecordBytes = std::array<std::uint8_t, kFileRecordSize>;

void encodeFileRecord(const FileRecord& r, std::span<std::uint8_t, kFileRecordSize> out);
FileRecordBytes encodeFileRecord(const FileRecord& r);
FileRecord decodeFileRecord(std::span<const std::uint8_t, kFileRecordSize> in);

// Description line k (1-5) as it is shown: the 45 characters cut at a NUL,
// trailing blanks removed. An empty result ends the description.
std::string descriptionLine(const FileRecord& r, int k);
// Description line k as stored: 45 characters.
std::string storedDescriptionLine(const FileRecord& r, int k);

// Record n (from 0) of the data file into out. False, with out unchanged,
// when n is negative or the file holds no whole record n.
[[nodiscard]] bool readFileRecord(SharedFile& data, std::int32_t n, FileRecord& out);
// Writes the record at n x 338; false on any failure (a short write included).
[[nodiscard]] bool writeFileRecord(SharedFile& data, std::int32_t n, const FileRecord& r);
// The number of whole records of the data file (bytes after the last whole
// record are not a record); 0 when its size cannot be read.
std::int32_t fileRecordCount(SharedFile& data);
// Appends the record as a new record, numbered data length / 338, under the
// append lock so that two nodes never take the same number. The number (from
// 0), or -1 when it could not be written.
[[nodiscard]] std::int32_t appendFileRecord(SharedFile& data, Clock& clock, const FileRecord& r);

// The record's fileSize when it is nonzero, else the size of the file its
// location names (0 when that file does not exist or the path cannot be used).
std::int64_t storedFileSize(const FileRecord& r);

// Holds a non-blocking lock of one byte of a file, retrying for a few seconds
// (through the clock) before going on without it; a node that died holds no
// lock, so only a node stuck in an append can make it wait that long.
class FileAppendLock {
public:
    FileAppendLock(SharedFile& file, Clock& clock, std::int64_t offset);
    ~FileAppendLock();
    FileAppendLock(const FileAppendLock&) = delete;
    FileAppendLock& operator=(const FileAppendLock&) = delete;
    bool held() const { return held_; }

private:
    SharedFile& file_;
    std::int64_t offset_;
    bool held_ = false;
};

}  // namespace varn
