/*
 * Keeps the download queue with its running totals, estimates transfer times, and decides whether
 * one more file may join. admissionRefusal only reads the queue and returns the first reason
 * against the file, which refusalMessage turns into text. Adding is a separate step that checks
 * nothing, so the admission check has to come before add.
 */
#include "transfers/transfer_queue.h"

#include <algorithm>

namespace varn {

bool DownloadQueue::holds(std::string_view fileName) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const TransferQueueEntry& e) { return e.fileName == fileName; });
}

// The totals must match the entries, since admissionRefusal relies on them; whatever is added
// here, remove has to subtract. The entry is read before it is moved away.
void DownloadQueue::add(TransferQueueEntry entry) {
    queuedK += entry.kilobytes;
    if (entry.freeFile) {
        queuedFreeK += entry.kilobytes;
        ++queuedFreeFiles;
    }
    queuedMinutes += entry.minutes;
    entries.push_back(std::move(entry));
}

bool DownloadQueue::remove(std::string_view fileName) {
    // Names are compared exactly, case included, and just the first match goes.
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const TransferQueueEntry& e) { return e.fileName == fileName; });
    if (it == entries.end()) return false;
    queuedK -= it->kilobytes;
    if (it->freeFile) {
        queuedFreeK -= it->kilobytes;
        --queuedFreeFiles;
    }
    queuedMinutes -= it->minutes;
    entries.erase(it);
    return true;
}

// Counts ten bits to a byte: 100000 bytes at 14400 make 1440 a second, 69 whole seconds, so 2
// minutes. The floor of 300 also keeps the divisor above zero.
std::int32_t transferMinutes(std::int64_t bytes, std::int32_t connectRate) {
    const std::int64_t cps = std::max<std::int32_t>(connectRate, 300) / 10;
    const std::int64_t seconds = bytes / cps;
    return static_cast<std::int32_t>(std::min<std::int64_t>(seconds / 60 + (seconds % 60 != 0 ? 1 : 0), 32767));
}

// The order of the checks decides which reason is reported. Free files skip both ratios and the
// daily limit, but still need the time, the security level and a copy on disk.
std::optional<AdmissionRefusal> admissionRefusal(const DownloadQueue& q, const DownloadCandidate& f,
                                        const DownloadCaller& c, std::int32_t minutes) {
    const std::int64_t k = f.storedSize / 1024;
    const int n = static_cast<int>(q.entries.size());
    const std::int64_t queuedPaidK = q.queuedK - q.queuedFreeK;
    if (q.queuedMinutes + minutes > c.minutesLeft) return AdmissionRefusal::Time;
    if (c.securityLevel < f.directorySecurity) return AdmissionRefusal::Security;
    if (!f.freeFile) {
        const int r = c.limits.downloadKRatio;
        // A ratio of 0 turns the check off. With ratio 10, 50K uploaded, 450K downloaded and a 60K
        // file, 510 / 50 is 10.2 and the file is refused; with nothing uploaded, up to 300K
        // passes.
        if (r != 0 && static_cast<double>(k) + c.downloadK > r) {
            const double total = static_cast<double>(queuedPaidK + k) + c.downloadK;
            const bool over = c.uploadK == 0 ? total > 30.0 * r : total / c.uploadK > r;
            if (over) return AdmissionRefusal::KilobyteRatio;
        }
        const int rf = c.limits.downloadFileRatio;
        if (rf != 0 && c.downloads + 1 > rf) {
            // Counts past downloads, the paid files queued and this one: 5 downloads and 3 queued
            // files, 1 of them free, give 5 - 1 + 3 + 1 = 8.
            const int count = c.downloads - q.queuedFreeFiles + n + 1;
            const bool over = c.uploads == 0 ? count > rf : count / c.uploads > rf;
            if (over) return AdmissionRefusal::FileRatio;
        }
        const std::int32_t today = static_cast<std::int32_t>(queuedPaidK + c.downloadKToday + k);
        // Reaching the daily limit exactly is still allowed.
        if (today > c.limits.dailyDownloadK) return AdmissionRefusal::DailyLimit;
    }
    if (!f.existsOnDisk) return AdmissionRefusal::NotOnDisk;
    return std::nullopt;
}

std::string refusalMessage(AdmissionRefusal r, const DownloadCandidate& f, const CallerLimits& limits) {
    switch (r) {
        case AdmissionRefusal::Time: return "   Insufficient Time Remaining for File! (" + f.fileName + ")";
        case AdmissionRefusal::Security: return "   Insufficient Security to Download File! (" + f.fileName + ")";
        case AdmissionRefusal::KilobyteRatio:
            return "   File Would Exceed Download/Upload Kilobyte Ratio! (Must be " +
                   std::to_string(limits.downloadKRatio) + ":1)";
        case AdmissionRefusal::FileRatio:
            return "   File Would Exceed Download/Upload File Ratio! (Must be " +
                   std::to_string(limits.downloadFileRatio) + ":1)";
        case AdmissionRefusal::DailyLimit:
            return "   File Would Exceed Daily Download Limit!  (" + std::to_string(limits.dailyDownloadK) + "K)";
        case AdmissionRefusal::NotOnDisk: return "   File Does Not Exist on the Disk! (" + f.fileName + ")";
    }
    // Reached only for a value outside the enumeration.
    return {};
}

}  // namespace varn
