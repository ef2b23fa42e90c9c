/*
 * Converts limits records between their bytes on disk and LimitsRecord, and applies the record of
 * the caller's level to the call. setCallerLimits asks findLimits, which resolves the configured
 * DOS path and scans the file for the level; the values found then go into s.call and
 * s.user.limits. readLimitsFile runs the same scan but collects the records instead of stopping at
 * one.
 */
#include "users/limits_file.h"

#include <functional>

#include "users/user_context.h"
#include "common/record_file.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

constexpr std::size_t kRecordsPerRead = 256;

// Calls visit with each whole record in file order until it returns true.
void scanLimits(SharedFile& file, const std::function<bool(const LimitsRecord&)>& visit) {
    scanRecordFile<kLimitsRecordSize>(file, kRecordsPerRead, decodeLimitsRecord, visit);
}

std::unique_ptr<SharedFile> openForReading(const std::string& path) {
    // An empty path gives null just as a failed open does, so callers have a single case to test.
    if (path.empty()) return nullptr;
    return SharedFile::open(path, Access::Read, Sharing::DenyNone, false);
}

}  // namespace

LimitsRecordBytes encodeLimitsRecord(const LimitsRecord& r) {
    namespace f = limitsfield;
    LimitsRecordBytes b{};
    putI16(b, f::limitsSecurity.offset, r.limitsSecurity);
    putI16(b, f::minutesPerDay.offset, r.minutesPerDay);
    putI16(b, f::downloadKRatio.offset, r.downloadKRatio);
    putI16(b, f::downloadFileRatio.offset, r.downloadFileRatio);
    putI16(b, f::logonDoor.offset, r.logonDoor);
    putI32(b, f::dailyDownloadK.offset, r.dailyDownloadK);
    return b;
}

LimitsRecord decodeLimitsRecord(std::span<const std::uint8_t, kLimitsRecordSize> in) {
    namespace f = limitsfield;
    LimitsRecord r;
    r.limitsSecurity = getI16(in, f::limitsSecurity.offset);
    r.minutesPerDay = getI16(in, f::minutesPerDay.offset);
    r.downloadKRatio = getI16(in, f::downloadKRatio.offset);
    r.downloadFileRatio = getI16(in, f::downloadFileRatio.offset);
    r.logonDoor = getI16(in, f::logonDoor.offset);
    r.dailyDownloadK = getI32(in, f::dailyDownloadK.offset);
    return r;
}

std::vector<LimitsRecord> readLimitsFile(const std::string& path) {
    std::vector<LimitsRecord> out;
    auto file = openForReading(path);
    if (!file) return out;
    scanLimits(*file, [&](const LimitsRecord& r) {
        out.push_back(r);
        // Returning false keeps the scan going, so records that repeat a level are collected too.
        return false;
    });
    return out;
}

bool writeLimitsFile(const std::string& path, std::span<const LimitsRecord> records) {
    return writeRecordFile(path, records, encodeLimitsRecord);
}

std::optional<LimitsRecord> findLimits(UserContext& s, int securityLevel) {
    PathResult path = resolveDosPath(s.cfg.limitsFile);
    if (!path.ok()) return std::nullopt;
    auto file = openForReading(path.path);
    if (!file) return std::nullopt;
    std::optional<LimitsRecord> found;
    scanLimits(*file, [&](const LimitsRecord& r) {
        // Nothing can be concluded from a different level, since the file is not sorted. If level
        // 20 appears twice, the earlier record is taken and the later one is never reached.
        if (r.limitsSecurity != securityLevel) return false;
        found = r;
        return true;
    });
    return found;
}

LimitsOutcome setCallerLimits(UserContext& s) {
    int level = s.user.record.securityLevel;
    std::optional<LimitsRecord> rec;
    // Level 0 is not looked up, so a record for level 0 in the file has no effect.
    if (level != 0) rec = findLimits(s, level);
    if (!rec) {
        s.call.allowedToday = kDefaultAllowedSeconds;
        // Assigning a fresh CallerLimits also clears what an earlier level left behind, such as
        // its ratios and logon door.
        s.user.limits = CallerLimits{};
        return level == 0 ? LimitsOutcome::LockedOut : LimitsOutcome::NotFound;
    }
    // 1440 minutes give 86400 seconds, more than the record's 16-bit type can hold, so the product
    // is formed in 32 bits.
    s.call.allowedToday = static_cast<std::int32_t>(rec->minutesPerDay) * 60;
    s.user.limits.downloadKRatio = rec->downloadKRatio;
    s.user.limits.downloadFileRatio = rec->downloadFileRatio;
    s.user.limits.dailyDownloadK = rec->dailyDownloadK;
    s.user.limits.logonDoor = rec->logonDoor;
    return LimitsOutcome::Applied;
}

}  // namespace varn
