// The buffers between the port drivers and their descriptors: output kept in
// the program and written in blocks (waiting for room when the other end is
// slow, never dropping a byte while the line is up), input read in blocks
// into a buffer of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varn {

class Clock;

// Output waiting in the program. A driver flushes it when the program waits,
// drains or hangs up, and as soon as it passes its threshold (kFlushThreshold
// unless the driver gives another).
class OutputBuffer {
public:
    static constexpr std::size_t kFlushThreshold = 4096;
    explicit OutputBuffer(std::size_t flushThreshold = kFlushThreshold) : threshold_(flushThreshold) {}
    // How long a write may make no progress at all before the line is given up.
    static constexpr std::int64_t kStallLimitMs = 60000;

    enum class Result { Done, Lost, Stalled };

    std::string& bytes() { return bytes_; }
    bool empty() const { return bytes_.size() == head_; }
    std::size_t size() const { return bytes_.size() - head_; }
    bool full() const { return size() >= threshold_; }
    void append(std::string_view b) { bytes_.append(b); }
    void clear() {
        bytes_.clear();
        head_ = 0;
    }

    // Writes what the descriptor takes now. Lost when it reports the other end
    // gone (EPIPE, ECONNRESET, EIO, ...).
    [[nodiscard]] Result writeSome(int fd, bool socket);
    // Writes everything, waiting for room 50 ms at a time while lineUp() says
    // the line is still there. Lost when the line went; Stalled when nothing
    // could be written for kStallLimitMs. Both leave the buffer empty.
    [[nodiscard]] Result writeAll(int fd, bool socket, Clock& clock, const std::function<bool()>& lineUp);

private:
    std::size_t threshold_;
    std::string bytes_;
    std::size_t head_ = 0;
};

// Received bytes not yet taken by the program, at most kCapacity of them.
class InputBuffer {
public:
    static constexpr std::size_t kCapacity = 4096;

    bool empty() const { return bytes_.size() == head_; }
    std::size_t size() const { return bytes_.size() - head_; }
    std::size_t room() const { return kCapacity > size() ? kCapacity - size() : 0; }
    // Appends at most room() bytes of b.
    void append(std::string_view b);
    std::uint8_t take();  // 0 when empty
    void clear() {
        bytes_.clear();
        head_ = 0;
    }

private:
    std::string bytes_;
    std::size_t head_ = 0;
};

// One non-blocking read of up to `max` bytes into `out`. Returns the count,
// 0 when nothing is there now, -1 at end of file or when the descriptor failed.
[[nodiscard]] long readSome(int fd, std::string& out, std::size_t max);

// Sets O_NONBLOCK on a descriptor, and FD_CLOEXEC when closeOnExec.
[[nodiscard]] bool makeNonBlocking(int fd, bool closeOnExec);

}  // namespace varn
