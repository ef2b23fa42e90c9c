/*
 * Moves bytes between the two buffers and non-blocking descriptors, repeating reads and writes
 * that a signal interrupted. Both buffers advance head_ past spent bytes instead of shifting the
 * rest each time. writeAll alternates writeSome with short polls until the buffer is empty or the
 * line is given up.
 */
#include "platform/port_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"

namespace varn {

// Done may leave bytes behind, as it also means that the descriptor takes no more now; callers
// look at empty() to tell. Lost does not clear the buffer here, writeAll does that.
OutputBuffer::Result OutputBuffer::writeSome(int fd, bool socket) {
    while (!empty()) {
        const char* p = bytes_.data() + head_;
        // MSG_NOSIGNAL makes a vanished peer show as EPIPE instead of raising SIGPIPE; write has
        // no such flag.
        ssize_t n = socket ? ::send(fd, p, size(), MSG_NOSIGNAL) : ::write(fd, p, size());
        if (n > 0) {
            head_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::Done;
        return Result::Lost;
    }
    clear();
    return Result::Done;
}

OutputBuffer::Result OutputBuffer::writeAll(int fd, bool socket, Clock& clock,
                                            const std::function<bool()>& lineUp) {
    std::int64_t lastProgress = clock.monotonicMs();
    while (!empty()) {
        std::size_t before = size();
        if (writeSome(fd, socket) == Result::Lost) {
            clear();
            return Result::Lost;
        }
        if (empty()) break;
        std::int64_t now = clock.monotonicMs();
        // Any byte written restarts the limit, so a slow line is kept and only 60000 ms without
        // progress end it.
        if (size() != before) lastProgress = now;
        if (now - lastProgress >= kStallLimitMs) {
            clear();
            return Result::Stalled;
        }
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, 50);
        if (r < 0 && errno != EINTR) {
            clear();
            return Result::Lost;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            clear();
            return Result::Lost;
        }
        if (!lineUp()) {
            clear();
            return Result::Lost;
        }
    }
    clear();
    return Result::Done;
}

void InputBuffer::append(std::string_view b) {
    if (head_ > 0 && head_ == bytes_.size()) clear();
    // Shifts the string only after 4096 bytes have been taken. With at most 4095 spent and 4096
    // waiting bytes it never grows past 8191.
    if (head_ >= kCapacity) {
        bytes_.erase(0, head_);
        head_ = 0;
    }
    bytes_.append(b.substr(0, room()));
}

std::uint8_t InputBuffer::take() {
    if (empty()) return 0;
    auto c = static_cast<std::uint8_t>(bytes_[head_++]);
    if (head_ == bytes_.size()) clear();
    return c;
}

long readSome(int fd, std::string& out, std::size_t max) {
    // A read of length zero returns 0, which would be taken for end of file below.
    if (max == 0) return 0;
    char buf[4096];
    std::size_t want = max < sizeof buf ? max : sizeof buf;
    for (;;) {
        ssize_t n = ::read(fd, buf, want);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            return n;
        }
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

bool makeNonBlocking(int fd, bool closeOnExec) {
    int fl = ::fcntl(fd, F_GETFL);
    // The old flags are kept. O_NONBLOCK belongs to the open file, so other descriptors duplicated
    // from it, even in other processes, change too.
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return false;
    if (!closeOnExec) return true;
    int fd_fl = ::fcntl(fd, F_GETFD);
    return fd_fl >= 0 && ::fcntl(fd, F_SETFD, fd_fl | FD_CLOEXEC) >= 0;
}

}  // namespace varn
