#include "platform/telnet_connection.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"

namespace varn {

namespace {

// Bounds one pump: a peer that floods while its data is being thrown away
// cannot keep the node reading for ever.
constexpr int kMaxReadsPerPump = 16;

bool isSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

TelnetConnection::TelnetConnection(Clock& clock, int inFd, int outFd, bool ownsFds)
    : clock_(clock), inFd_(inFd), outFd_(outFd), owns_(ownsFds) {
    socket_ = isSocket(outFd_);
    // fcntl fails on an open descriptor only when it is not one (EBADF); the
    // first read or write then finds the line gone.
    (void)makeNonBlocking(inFd_, ownsFds);
    if (outFd_ != inFd_) (void)makeNonBlocking(outFd_, ownsFds);
}

TelnetConnection::~TelnetConnection() {
    // A handed-over connection that was not hung up stays as it is: the
    // program ends for a door (exit code 2) and the batch file, which holds
    // it too, runs the door on it and starts the program again.
    if (open_ && owns_) lose();
}

void TelnetConnection::sendOffer() {
    out_.append(codec_.offer());
    writeOut();
}

void TelnetConnection::lose() {
    if (!open_) return;
    open_ = false;
    out_.clear();
    if (owns_) {
        ::close(inFd_);
        if (outFd_ != inFd_) ::close(outFd_);
    } else if (socket_) {
        ::shutdown(outFd_, SHUT_RDWR);
    } else {
        // Pipes that are not ours to close: put /dev/null in their place so
        // the other end sees the end and the descriptor numbers stay taken.
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, outFd_);
            if (inFd_ != outFd_) ::dup2(null, inFd_);
            ::close(null);
        }
    }
}

void TelnetConnection::pump() {
    std::string raw, data, reply;
    for (int i = 0; open_ && i < kMaxReadsPerPump; ++i) {
        std::size_t room = discard_ ? InputBuffer::kCapacity : in_.room();
        if (room == 0) break;
        raw.clear();
        long n = readSome(inFd_, raw, room);
        if (n < 0) {
            lose();
            break;
        }
        if (n == 0) break;
        data.clear();
        codec_.decode(raw, data, reply);
        if (!discard_) in_.append(data);
    }
    if (open_ && !reply.empty()) {
        out_.append(reply);
        if (out_.writeSome(outFd_, socket_) == OutputBuffer::Result::Lost) lose();
    }
}

bool TelnetConnection::lookDueByClock() {
    const std::int64_t now = givenReadingMs_ >= 0 ? givenReadingMs_ : clock_.coarseMonotonicMs();
    givenReadingMs_ = -1;
    if (now - lastLookMs_ >= kLookIntervalMs) {
        lookDueAtMs_ = now;
        return true;
    }
    notDueAnswers_ = kQuestionsPerReading - 1;
    return false;
}

void TelnetConnection::looked() {
    sentSinceLook_ = false;
    notDueAnswers_ = 0;
    lastLookMs_ = lookDueAtMs_ >= 0 ? lookDueAtMs_ : clock_.coarseMonotonicMs();
    lookDueAtMs_ = -1;
}

void TelnetConnection::look() {
    looked();
    if (!open_) return;
    if (discard_ || in_.room() > 0) {
        pump();  // the end of the stream is read as such
        return;
    }
    // No room to read into: the end shows in the poll.
    pollfd p{inFd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) lose();
}

void TelnetConnection::lookedElsewhere() { looked(); }

bool TelnetConnection::alive() {
    if (open_ && lookDue()) look();
    return open_;
}

bool TelnetConnection::dataWaiting() {
    if (in_.empty() && lookDue()) look();
    return !in_.empty();
}

std::uint8_t TelnetConnection::receive() {
    if (in_.empty()) pump();
    return in_.take();
}

void TelnetConnection::purge() {
    in_.clear();
    bool keep = discard_;
    discard_ = true;
    pump();  // what has arrived so far, negotiation still answered
    discard_ = keep;
}

void TelnetConnection::send(std::string_view data) {
    if (!open_) return;
    sentSinceLook_ = true;
    notDueAnswers_ = 0;
    givenReadingMs_ = -1;
    codec_.encode(data, out_.bytes());
    if (out_.full()) writeOut();
}

void TelnetConnection::blockFull() {
    writeOut();
    givenReadingMs_ = -1;  // the write may have taken a while
}

void TelnetConnection::sendRaw(std::string_view bytes) {
    if (!open_) return;
    sentSinceLook_ = true;
    notDueAnswers_ = 0;
    givenReadingMs_ = -1;
    out_.append(bytes);
    if (out_.full()) writeOut();
}

void TelnetConnection::flush() {
    sentSinceLook_ = false;
    writeOut();
}

void TelnetConnection::writeOut() {
    if (!open_ || out_.empty()) return;
    if (out_.writeAll(outFd_, socket_, clock_, [] { return true; }) != OutputBuffer::Result::Done) lose();
}

bool TelnetConnection::outputEmpty() {
    if (!open_) return true;
    if (!out_.empty() && out_.writeSome(outFd_, socket_) == OutputBuffer::Result::Lost) lose();
    if (!open_) return true;
    if (!out_.empty()) return false;
    int queued = 0;
    if (socket_ && ::ioctl(outFd_, SIOCOUTQ, &queued) == 0) return queued == 0;
    return true;
}

void TelnetConnection::close() {
    if (!open_) return;
    writeOut();
    if (!open_) return;
    if (socket_) {
        ::shutdown(outFd_, SHUT_WR);
        // Unread input would make the close a reset, which can cost the
        // caller the last screen: read away what is there.
        std::string junk;
        for (int i = 0; i < kMaxReadsPerPump; ++i) {
            junk.clear();
            if (readSome(inFd_, junk, 4096) <= 0) break;
        }
    }
    lose();
}

}  // namespace varn
