/*
 * Carries a call over two descriptors without interpreting its bytes. init has to succeed first:
 * it sets open_, without which nothing is read or sent. Input is pulled into in_ when the program
 * asks for data or carrier, output gathers in out_ until a flush, and a failure on either side
 * ends in lose().
 */
#include "platform/raw_stdio_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varn {

RawStdioPort::RawStdioPort(Clock& clock, int inFd, int outFd, bool ownsFds)
    : clock_(clock), inFd_(inFd), outFd_(outFd), owns_(ownsFds) {}

RawStdioPort::~RawStdioPort() {
    // Output goes first, while the terminal is still raw and the descriptors are open.
    if (open_) flush();
    if (ttySaved_) ::tcsetattr(inFd_, TCSADRAIN, &savedTty_);
    if (owns_) {
        ::close(inFd_);
        if (outFd_ != inFd_) ::close(outFd_);
    }
}

Port::CallLine RawStdioPort::callLine() {
    if (!open_) return {};
    flush();
    // A failed flush calls lose(), so the line may be gone by now.
    if (!open_) return {};
    // The line keeper has the session's terminal from now on, in raw mode
    // as it is: setting the old mode back when the program ends would give
    // the door's caller a cooked line.
    ttySaved_ = false;
    return {inFd_, outFd_, false};
}

bool RawStdioPort::init() {
    if (open_) return true;
    if (::fcntl(inFd_, F_GETFL) < 0 || ::fcntl(outFd_, F_GETFL) < 0) return false;
    if (!makeNonBlocking(inFd_, false) || !makeNonBlocking(outFd_, false)) return false;
    struct stat st{};
    socket_ = ::fstat(outFd_, &st) == 0 && S_ISSOCK(st.st_mode);
    if (::isatty(inFd_) && ::tcgetattr(inFd_, &savedTty_) == 0) {
        termios raw = savedTty_;
        ::cfmakeraw(&raw);
        // Set only when raw mode took effect, so the destructor restores nothing that was not
        // changed.
        ttySaved_ = ::tcsetattr(inFd_, TCSANOW, &raw) == 0;
    }
    open_ = true;
    return true;
}

// Received bytes stay in in_ and can still be taken after the loss; only unsent output is
// discarded.
void RawStdioPort::lose() {
    open_ = false;
    out_.clear();
}

void RawStdioPort::pump() {
    // With a full buffer the bytes stay in the system, which in time holds the sender back.
    if (!open_ || in_.room() == 0) return;
    std::string got;
    const long n = readSome(inFd_, got, in_.room());
    if (n < 0) {
        lose();
        return;
    }
    in_.append(got);
}

void RawStdioPort::send(std::string_view bytes) {
    if (!open_) return;
    out_.append(bytes);
    if (out_.full()) flush();
}

void RawStdioPort::flush() {
    if (!open_ || out_.empty()) return;
    // A stall ends the call just as a lost line does. open_ does not change during the wait, so a
    // hang-up is noticed by the write or its poll.
    if (out_.writeAll(outFd_, socket_, clock_, [this] { return open_; }) != OutputBuffer::Result::Done) lose();
}

bool RawStdioPort::dataWaiting() {
    if (in_.empty()) pump();
    return !in_.empty();
}

std::uint8_t RawStdioPort::receive() {
    if (in_.empty()) pump();
    return in_.take();
}

bool RawStdioPort::carrier() {
    if (!open_) return false;
    if (in_.room() > 0) {
        pump();
    } else {
        // A full buffer leaves no room for the read that would find the end, so poll asks for a
        // hang-up without waiting or taking data.
        pollfd p{inFd_, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) lose();
    }
    return open_;
}

bool RawStdioPort::transmitterEmpty() { return out_.empty(); }

void RawStdioPort::purgeInput() {
    in_.clear();
    std::string junk;
    while (open_ && readSome(inFd_, junk, 4096) > 0) junk.clear();
}

void RawStdioPort::setDtr(bool high) {
    if (high || !open_) return;
    flush();
    // Ends the connection even if other processes hold the socket, which closing this descriptor
    // would not do.
    if (socket_) ::shutdown(outFd_, SHUT_RDWR);
    lose();
}

// While the buffer is full, unread input would make a poll on this descriptor return at once,
// again and again.
int RawStdioPort::waitFd() const { return open_ && in_.room() > 0 ? inFd_ : -1; }

}  // namespace varn
