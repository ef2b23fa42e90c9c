// The clock: date and time of day, a monotonic run clock, and the one place
// where the program waits. Nothing else reads the time or sleeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>

namespace varn {

struct TimeOfDay {
    int year = 0;     // four digits
    int month = 0;    // 1-12
    int day = 0;      // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 0 = Sunday
};

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the epoch (wall clock).
    virtual std::int64_t epochSeconds() const = 0;
    // Local date and time.
    virtual TimeOfDay localTime() const = 0;
    // Monotonic milliseconds since some fixed point.
    virtual std::int64_t monotonicMs() const = 0;
    // The same clock read cheaply, a few milliseconds behind at most: for
    // the checks made on every printed line that count whole frames or
    // seconds (a fine read costs several times as much).
    virtual std::int64_t coarseMonotonicMs() const { return monotonicMs(); }
    virtual void sleepMs(std::int64_t ms) = 0;
    // Blocks until one of fds is readable or timeoutMs has passed (timeoutMs
    // is at most 50 by convention). Returns true when something is readable.
    // The virtual clock returns at once, having advanced by the timeout.
    // Descriptors past the first kMaxWaitFds valid ones are not waited on.
    static constexpr std::size_t kMaxWaitFds = 8;
    virtual bool waitReadable(std::span<const int> fds, int timeoutMs) = 0;

    // Helpers on top of localTime().
    std::string dateText() const;     // "MM/DD/YY"
    std::string timeText() const;     // "HH:MM:SS"
    int secondsSinceMidnight() const;
};

class SystemClock final : public Clock {
public:
    std::int64_t epochSeconds() const override;
    TimeOfDay localTime() const override;
    std::int64_t monotonicMs() const override;
    std::int64_t coarseMonotonicMs() const override;
    void sleepMs(std::int64_t ms) override;
    bool waitReadable(std::span<const int> fds, int timeoutMs) override;
};

// A clock that runs a hook before every sleep and every wait, so whatever
// the program has buffered for the caller or the console goes out before it
// blocks. The node program wraps its real clock in one.
class FlushingClock final : public Clock {
public:
    explicit FlushingClock(Clock& inner) : inner_(inner) {}
    std::int64_t epochSeconds() const override { return inner_.epochSeconds(); }
    TimeOfDay localTime() const override { return inner_.localTime(); }
    std::int64_t monotonicMs() const override { return inner_.monotonicMs(); }
    std::int64_t coarseMonotonicMs() const override { return inner_.coarseMonotonicMs(); }
    void sleepMs(std::int64_t ms) override {
        if (beforeWait) beforeWait();
        inner_.sleepMs(ms);
    }
    bool waitReadable(std::span<const int> fds, int timeoutMs) override {
        if (beforeWait) beforeWait();
        return inner_.waitReadable(fds, timeoutMs);
    }

    std::function<void()> beforeWait;

private:
    Clock& inner_;
};

// For tests: time stands still until something sleeps or waits, then jumps.
class VirtualClock final : public Clock {
public:
    // Starts at the given local date and time.
    explicit VirtualClock(TimeOfDay start = {2026, 12, 23, 12, 0, 0, 3});
    std::int64_t epochSeconds() const override;
    TimeOfDay localTime() const override;
    std::int64_t monotonicMs() const override;
    void sleepMs(std::int64_t ms) override;
    bool waitReadable(std::span<const int> fds, int timeoutMs) override;

    void advanceMs(std::int64_t ms);
    void set(TimeOfDay t);

private:
    std::int64_t startEpoch_ = 0;  // as UTC, so localTime() needs no time zone
    std::int64_t elapsedMs_ = 0;
};

}  // namespace varn
