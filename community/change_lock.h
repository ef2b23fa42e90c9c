// The lock a change to a shared list file holds (a vote, a BBS-list entry):
// one reserved byte far past any record, taken for the search that decides
// where the change goes and for its write, so two nodes never both append
// the same entry or write over each other's change. The caller's prompts run
// outside it.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/shared_file.h"

namespace varn {

// The byte locked (below the range the sharing modes use).
constexpr std::int64_t kChangeLockOffset = std::int64_t{1} << 61;
// How long a change waits for another node's before it gives up.
constexpr std::int64_t kChangeLockWaitMs = 10000;

class ChangeLock {
public:
    ChangeLock(SharedFile& file, Clock& clock) : file_(file) {
        for (std::int64_t waited = 0;; waited += kRetryMs) {
            if (file_.lock(kChangeLockOffset, 1)) {
                held_ = true;
                return;
            }
            if (waited >= kChangeLockWaitMs) return;
            clock.sleepMs(kRetryMs);
        }
    }
    ~ChangeLock() {
        if (held_) file_.unlock(kChangeLockOffset, 1);
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;
    bool held() const { return held_; }

private:
    static constexpr std::int64_t kRetryMs = 20;
    SharedFile& file_;
    bool held_ = false;
};

}  // namespace varn
