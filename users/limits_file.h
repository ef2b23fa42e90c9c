// The limits file: 14-byte records, one per security level, in any order, no
// header. The first record of the caller's level gives the minutes per day,
// the download ratios, the daily download allowance and the logon door.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/codec.h"

namespace varn {

class UserContext;

constexpr std::size_t kLimitsRecordSize = 14;

namespace limitsfield {
constexpr FieldSpec limitsSecurity{0, 2};
constexpr FieldSpec minutesPerDay{2, 2};
constexpr FieldSpec downloadKRatio{4, 2};
constexpr FieldSpec downloadFileRatio{6, 2};
constexpr FieldSpec logonDoor{8, 2};
constexpr FieldSpec dailyDownloadK{10, 4};
}  // namespace limitsfield

static_assert(checkLayout(kLimitsRecordSize,
                          {limitsfield::limitsSecurity, limitsfield::minutesPerDay, limitsfield::downloadKRatio,
                           limitsfield::downloadFileRatio, limitsfield::logonDoor, limitsfield::dailyDownloadK}));

struct LimitsRecord {
    std::int16_t limitsSecurity = 0;
    std::int16_t minutesPerDay = 0;
    std::int16_t downloadKRatio = 0;     // K downloaded per K uploaded; 0 = no ratio
    std::int16_t downloadFileRatio = 0;  // files downloaded per file uploaded; 0 = no ratio
    std::int16_t logonDoor = 0;          // door of the joined conference opened at logon; 0 = none
    std::int32_t dailyDownloadK = 0;

    bool operator==(const LimitsRecord&) const = default;
};

using LimitsRecordBytes = std::array<std::uint8_t, kLimitsRecordSize>;

LimitsRecordBytes encodeLimitsRecord(const LimitsRecord& r);
LimitsRecord decodeLimitsRecord(std::span<const std::uint8_t, kLimitsRecordSize> in);

// The per-call values taken from the caller's limits record. The member
// defaults are the values used when no record applies (with 600 seconds
// allowed per day).
struct CallerLimits {
    std::int16_t downloadKRatio = 0;
    std::int16_t downloadFileRatio = 0;
    std::int32_t dailyDownloadK = 9999999;
    std::int16_t logonDoor = 0;
};

constexpr std::int32_t kDefaultAllowedSeconds = 600;

// Every whole record of the file at the Linux path, in file order; bytes after
// the last whole record are not a record. Empty when the file is missing or
// cannot be read.
std::vector<LimitsRecord> readLimitsFile(const std::string& path);
// Writes the records as the whole file (replacing it). False on any failure.
[[nodiscard]] bool writeLimitsFile(const std::string& path, std::span<const LimitsRecord> records);

// The first record for the level in `limitsFile`; none when the file is
// missing, unreadable or holds no whole record for the level.
[[nodiscard]] std::optional<LimitsRecord> findLimits(UserContext& s, int securityLevel);

enum class LimitsOutcome {
    Applied,    // the record of the caller's level was found and applied
    LockedOut,  // level 0: the defaults, silently
    NotFound,   // no file or no record for the level: the defaults; the caller is told
};

// The data side of applying the limits of the caller's level (s.user.record):
// sets s.call.allowedToday and s.user.limits from the record, or the defaults.
// The refusal text and its callers-log line for NotFound are the caller's.
[[nodiscard]] LimitsOutcome setCallerLimits(UserContext& s);

}  // namespace varn
