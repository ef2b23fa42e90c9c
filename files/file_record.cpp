/*
 * Converts between FileRecord and its 338-byte stored form, and reads, writes, counts and appends
 * such records in the data file. Every transfer goes through encodeFileRecord or decodeFileRecord,
 * so the field offsets of the header alone fix the layout. An append takes the lock first, then
 * derives the record number from the file's length and hands it to writeFileRecord.
 */
#include "files/file_record.h"

#include <sys/stat.h>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"

namespace varn {

namespace f = filefield;

void encodeFileRecord(const FileRecord& r, std::span<std::uint8_t, kFileRecordSize> b) {
    putText(b, f::fileName, r.fileName);
    putU32(b, f::fileSize.offset, r.fileSize);
    putText(b, f::uploadedBy, r.uploadedBy);
    putI16(b, f::timesDownloaded.offset, r.timesDownloaded);
    putText(b, f::location, r.location);
    putText(b, f::lastDownloadDate, r.lastDownloadDate);
    putText(b, f::uploadDate, r.uploadDate);
    putI16(b, f::freeFile.offset, r.freeFile);
    putText(b, f::directoryId, r.directoryId);
    // Written raw and filled out with blanks, since the description has no terminator: its 225
    // bytes run right up to the delete flag at 336.
    putRaw(b, f::description, r.description, ' ');
    putI16(b, f::deleteFlag.offset, r.deleteFlag);
}

FileRecordBytes encodeFileRecord(const FileRecord& r) {
    FileRecordBytes b{};
    encodeFileRecord(r, b);
    return b;
}

FileRecord decodeFileRecord(std::span<const std::uint8_t, kFileRecordSize> b) {
    FileRecord r;
    r.fileName = getText(b, f::fileName);
    r.fileSize = getU32(b, f::fileSize.offset);
    r.uploadedBy = getText(b, f::uploadedBy);
    r.timesDownloaded = getI16(b, f::timesDownloaded.offset);
    r.location = getText(b, f::location);
    r.lastDownloadDate = getText(b, f::lastDownloadDate);
    r.uploadDate = getText(b, f::uploadDate);
    r.freeFile = getI16(b, f::freeFile.offset);
    r.directoryId = getText(b, f::directoryId);
    r.description = getRaw(b, f::description);
    r.deleteFlag = getI16(b, f::deleteFlag.offset);
    return r;
}

std::string storedDescriptionLine(const FileRecord& r, int k) {
    if (k < 1 || k > kDescriptionLines) return {};
    std::string line = r.description.substr(static_cast<std::size_t>(k - 1) * kDescriptionLineWidth,
                                            kDescriptionLineWidth);
    line.resize(kDescriptionLineWidth, ' ');
    return line;
}

std::string descriptionLine(const FileRecord& r, int k) {
    std::string line = storedDescriptionLine(r, k);
    // Cut at the NUL before the blanks are trimmed, so that blanks standing in front of the NUL go
    // too.
    if (std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

bool readFileRecord(SharedFile& data, std::int32_t n, FileRecord& out) {
    if (n < 0) return false;
    FileRecordBytes b{};
    // The offset is computed in 64 bits, as record 6,353,502 already starts beyond the 32-bit
    // signed range. Decoding waits for a full read, which keeps out unchanged on failure.
    if (data.read(static_cast<std::int64_t>(n) * static_cast<std::int64_t>(kFileRecordSize), b) !=
        static_cast<long>(kFileRecordSize))
        return false;
    out = decodeFileRecord(b);
    return true;
}

bool writeFileRecord(SharedFile& data, std::int32_t n, const FileRecord& r) {
    if (n < 0) return false;
    return data.write(static_cast<std::int64_t>(n) * static_cast<std::int64_t>(kFileRecordSize), encodeFileRecord(r));
}

std::int32_t fileRecordCount(SharedFile& data) {
    const std::int64_t size = data.size();
    if (size <= 0) return 0;
    // Division drops a partial tail: 700 bytes count as 2 records.
    const std::int64_t n = size / static_cast<std::int64_t>(kFileRecordSize);
    return n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n);
}

std::int32_t appendFileRecord(SharedFile& data, Clock& clock, const FileRecord& r) {
    FileAppendLock lock(data, clock, kFileBaseAppendLockOffset);
    // Read after the lock is taken, because the length decides the number: 1000 bytes give record
    // 2, written at 676.
    const std::int64_t size = data.size();
    if (size < 0) return -1;
    // A record cut short by an earlier failure is overwritten, so records
    // stay on their boundaries.
    const std::int64_t n = size / static_cast<std::int64_t>(kFileRecordSize);
    if (n >= INT32_MAX) return -1;
    if (!writeFileRecord(data, static_cast<std::int32_t>(n), r)) return -1;
    return static_cast<std::int32_t>(n);
}

std::int64_t storedFileSize(const FileRecord& r) {
    if (r.fileSize != 0) return r.fileSize;
    if (r.location.empty()) return 0;
    const PathResult p = resolveDosPath(r.location);
    if (!p.ok()) return 0;
    struct stat st {};
    // A directory or other non-regular file counts as 0, like a missing one.
    if (::stat(p.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

FileAppendLock::FileAppendLock(SharedFile& file, Clock& clock, std::int64_t offset) : file_(file), offset_(offset) {
    constexpr std::int64_t kRetryMs = 20;
    constexpr std::int64_t kWaitMs = 5000;
    for (std::int64_t waited = 0;; waited += kRetryMs) {
        if (file_.lock(offset_, 1)) {
            held_ = true;
            return;
        }
        // Tested after the attempt, so a lock that stays busy is tried 251 times with 250 sleeps
        // between, and held_ stays false.
        if (waited >= kWaitMs) return;
        clock.sleepMs(kRetryMs);
    }
}

FileAppendLock::~FileAppendLock() {
    // Unlocks only what this object locked.
    if (held_) file_.unlock(offset_, 1);
}

}  // namespace varn
