// The download queue of one transfer command, its totals, and the checks a
// file must pass to be admitted (time, security, the two ratios, the daily
// limit, the file on the disk).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "users/limits_file.h"

namespace varn {

constexpr int kMaxQueuedFiles = 99;

struct TransferQueueEntry {
    std::string fileName;           // at most 12 characters
    std::int32_t recordNumber = -1;  // FileRecord number; -1 for an upload not catalogued
    std::int32_t indexPosition = -1; // the index entry of an upload
    std::string location;           // the full DOS path of the file
    // What the entry added to the totals, taken off again when it is deleted.
    std::int32_t kilobytes = 0;
    std::int32_t minutes = 0;
    bool freeFile = false;
};

struct DownloadQueue {
    std::vector<TransferQueueEntry> entries;
    int maximum = 1;
    std::int64_t queuedK = 0;
    std::int64_t queuedFreeK = 0;
    int queuedFreeFiles = 0;
    std::int64_t queuedMinutes = 0;
    bool goodbyeAfterTransfer = false;

    bool full() const { return static_cast<int>(entries.size()) >= maximum; }
    bool holds(std::string_view fileName) const;
    void add(TransferQueueEntry entry);
    // Removes the entry of that name (later ones move up) and takes what it
    // added off the totals; false when no entry has the name.
    bool remove(std::string_view fileName);
};

// Minutes a transfer of that many bytes takes at the connect rate (cps =
// rate / 10): whole seconds, rounded up to whole minutes.
std::int32_t transferMinutes(std::int64_t bytes, std::int32_t connectRate);

// What the checks need to know of the caller.
struct DownloadCaller {
    int minutesLeft = 0;
    int securityLevel = 0;
    std::int16_t downloads = 0;
    std::int16_t uploads = 0;
    double downloadK = 0;
    double uploadK = 0;
    std::int32_t downloadKToday = 0;
    CallerLimits limits;
};

// What the checks need to know of the file.
struct DownloadCandidate {
    std::string fileName;
    std::int64_t storedSize = 0;
    int directorySecurity = 0;
    bool freeFile = false;
    bool existsOnDisk = true;
};

enum class AdmissionRefusal { Time, Security, KilobyteRatio, FileRatio, DailyLimit, NotOnDisk };

// The first check the file fails, in the system's order, or none; minutes
// is transferMinutes of the file's size.
std::optional<AdmissionRefusal> admissionRefusal(const DownloadQueue& q, const DownloadCandidate& f,
                                        const DownloadCaller& c, std::int32_t minutes);
// The refusal's message with its three leading blanks (the callers log
// takes it without them).
std::string refusalMessage(AdmissionRefusal r, const DownloadCandidate& f, const CallerLimits& limits);

}  // namespace varn
