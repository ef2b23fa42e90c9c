/*
 * Supplies the time text built on any clock's localTime(), the clock that asks the kernel, and a
 * simulated one. The simulated clock keeps a start in epoch seconds and the milliseconds elapsed
 * since; sleeping, waiting and advancing all add to the second, and every reading is worked out
 * from the two.
 */
#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace varn {

std::string Clock::dateText() const {
    TimeOfDay t = localTime();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", t.month, t.day, t.year % 100);
    return buf;
}

std::string Clock::timeText() const {
    TimeOfDay t = localTime();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

// 23:59:59 gives 86399 and midnight starts again from 0, so a difference taken across midnight
// comes out negative.
int Clock::secondsSinceMidnight() const {
    TimeOfDay t = localTime();
    return t.hour * 3600 + t.minute * 60 + t.second;
}

namespace {

// std::tm counts years from 1900 and months from 0; its weekday already has Sunday as 0.
TimeOfDay fromTm(const std::tm& tm) {
    return TimeOfDay{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

}  // namespace

// time() reads the kernel's second count without asking the hardware clock:
// it is read on every printed line (the time-left check).
std::int64_t SystemClock::epochSeconds() const { return static_cast<std::int64_t>(::time(nullptr)); }

TimeOfDay SystemClock::localTime() const {
    std::time_t now = static_cast<std::time_t>(epochSeconds());
    std::tm tm{};
    localtime_r(&now, &tm);
    return fromTm(tm);
}

std::int64_t SystemClock::monotonicMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t SystemClock::coarseMonotonicMs() const {
    timespec t{};
    // Falls back to the fine clock when the coarse one cannot be read, so the caller still gets a
    // usable count.
    if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) return monotonicMs();
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void SystemClock::sleepMs(std::int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SystemClock::waitReadable(std::span<const int> fds, int timeoutMs) {
    // The descriptors of one wait: a few, kept on the stack (a wait loop
    // runs this twenty times a second while it waits).
    std::array<pollfd, kMaxWaitFds> pfds{};
    nfds_t n = 0;
    for (int fd : fds)
        if (fd >= 0 && n < pfds.size()) pfds[n++] = pollfd{fd, POLLIN, 0};
    // With no valid descriptor the timeout is still slept through, so a caller's wait loop does
    // not spin.
    if (n == 0) {
        sleepMs(timeoutMs);
        return false;
    }
    // poll() takes a negative timeout as "wait for ever"; here it becomes a single look.
    int r = ::poll(pfds.data(), n, timeoutMs < 0 ? 0 : timeoutMs);
    // A hang-up or an error on a descriptor counts as readable too, while a poll() cut short by a
    // signal returns false early.
    return r > 0;
}

VirtualClock::VirtualClock(TimeOfDay start) { set(start); }

void VirtualClock::set(TimeOfDay t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // Takes off the seconds already elapsed, because epochSeconds() adds them back: after 90500
    // ms, 90 is subtracted here and added there. The wall clock then shows t while monotonicMs()
    // does not jump.
    startEpoch_ = static_cast<std::int64_t>(timegm(&tm)) - elapsedMs_ / 1000;
}

std::int64_t VirtualClock::epochSeconds() const { return startEpoch_ + elapsedMs_ / 1000; }

TimeOfDay VirtualClock::localTime() const {
    std::time_t now = static_cast<std::time_t>(epochSeconds());
    std::tm tm{};
    gmtime_r(&now, &tm);
    return fromTm(tm);
}

std::int64_t VirtualClock::monotonicMs() const { return elapsedMs_; }
void VirtualClock::sleepMs(std::int64_t ms) { advanceMs(ms); }
void VirtualClock::advanceMs(std::int64_t ms) {
    // Zero and negative steps are ignored, so monotonic time cannot run backwards.
    if (ms > 0) elapsedMs_ += ms;
}

bool VirtualClock::waitReadable(std::span<const int>, int timeoutMs) {
    advanceMs(timeoutMs);
    return false;
}

}  // namespace varn
