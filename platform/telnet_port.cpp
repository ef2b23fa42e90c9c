#include "platform/telnet_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/hayes_command.h"
#include "platform/listen_socket.h"
#include "platform/telnet_connection.h"

namespace varn {

namespace {

constexpr std::size_t kMaxCommandLine = 255;
constexpr std::size_t kMaxRefused = 16;
constexpr std::int64_t kRefusedLingerMs = 2000;

void tuneCallSocket(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // output is buffered here already
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = 60, interval = 10, count = 6;  // a vanished caller is found in about two minutes
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

TelnetPort::TelnetPort(std::string address, int port, Clock& clock)
    : clock_(clock), address_(std::move(address)), port_(port) {}

TelnetPort::TelnetPort(int sharedListenFd, Clock& clock)
    : clock_(clock), port_(0), listenFd_(sharedListenFd), shared_(true) {}

TelnetPort::TelnetPort(KeptCall kept, Clock& clock)
    : clock_(clock), port_(0), listenFd_(kept.sharedListenFd), shared_(kept.sharedListenFd >= 0), callServed_(true) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    ::fcntl(kept.fd, F_SETFL, ::fcntl(kept.fd, F_GETFL) | O_NONBLOCK);
    tuneCallSocket(kept.fd);
    call_ = std::make_unique<TelnetConnection>(clock_, kept.fd, kept.fd, true);
    call_->codec().restoreModes(kept.modes);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = kept.fd;
    if (epollFd_ >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, kept.fd, &ev);
    line_ = Line::Connected;
}

int TelnetPort::callSocket() {
    if (line_ != Line::Connected || !call_ || !call_->open()) return -1;
    call_->flush();
    return call_->fd();
}

std::string TelnetPort::callModes() {
    if (line_ != Line::Connected || !call_) return {};
    return call_->codec().modes();
}

TelnetPort::~TelnetPort() {
    call_.reset();
    serviceRefused(true);
    if (listenFd_ >= 0 && !shared_) ::close(listenFd_);
    if (epollFd_ >= 0) ::close(epollFd_);
}

bool TelnetPort::listen(std::string* error) {
    if (epollFd_ >= 0) return true;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (listenFd_ < 0) listenFd_ = bindListenSocket(address_, port_, 8, error);
    if (listenFd_ < 0) return false;
    boundPort_ = boundPortOf(listenFd_);
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd_;
    if (epollFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev) < 0) {
        if (!shared_) ::close(listenFd_);
        listenFd_ = -1;
        return fail(std::string("cannot watch the listener: ") + std::strerror(errno));
    }
    listenerWatched_ = true;
    if (shared_ && !answering_) watchListener(false);
    return true;
}

void TelnetPort::watchListener(bool on) {
    if (on == listenerWatched_ || epollFd_ < 0 || listenFd_ < 0) return;
    if (on) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listenFd_;
        listenerWatched_ = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev) == 0;
    } else {
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
        listenerWatched_ = false;
    }
}

void TelnetPort::joinHuntGroup(const HuntGroup& group) {
    if (!shared_) return;
    callMark_ = std::make_unique<CallMark>(group);
    updateCallMark();
}

// In a call: one is ringing or on, or the node, having waited for calls,
// has stopped waiting without one (the SysOp's own call at the console).
void TelnetPort::updateCallMark() {
    if (callMark_) callMark_->set(line_ != Line::Idle || (!callServed_ && answeredBefore_ && !answering_));
}

void TelnetPort::setAnswering(bool on) {
    answering_ = on;
    if (on) answeredBefore_ = true;
    updateCallMark();
    if (shared_) watchListener(takesCalls());
}

bool TelnetPort::init() { return listen(nullptr); }

// The listener and a call that is on stay as they are: an external program's
// line is relayed through this port while it runs.
void TelnetPort::release() { flush(); }

void TelnetPort::setTransparentInput(bool on) {
    if (call_) call_->codec().setBinaryInputTransparent(on);
}

void TelnetPort::setSpeed(std::int32_t bps, bool) {
    if (bps > 0) speed_ = bps;
}

void TelnetPort::result(const std::string& text) { results_.append("\r\n" + text + "\r\n"); }

void TelnetPort::refuse(int fd) {
    const char* line = kBusyLine;
    (void)::send(fd, line, std::strlen(line), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    if (refused_.size() >= kMaxRefused) {
        ::close(fd);
        return;
    }
    // Kept a moment and read from, so that the caller's own bytes do not turn
    // the close into a reset that swallows the line.
    refused_.push_back(Refused{fd, clock_.monotonicMs() + kRefusedLingerMs});
}

void TelnetPort::serviceRefused(bool all) {
    std::int64_t now = clock_.monotonicMs();
    for (std::size_t i = 0; i < refused_.size();) {
        std::string junk;
        long n = 0;
        while ((n = readSome(refused_[i].fd, junk, 4096)) > 0) junk.clear();
        if (all || n < 0 || now >= refused_[i].closeAtMs) {
            ::close(refused_[i].fd);
            refused_.erase(refused_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void TelnetPort::acceptCalls() {
    if (listenFd_ < 0 || callServed_) return;
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN, or out of descriptors: the call waits in the backlog
        }
        if (line_ != Line::Idle) {
            refuse(fd);
            continue;
        }
        if (shared_) watchListener(false);  // the other nodes of the hunt group take the next calls
        tuneCallSocket(fd);
        call_ = std::make_unique<TelnetConnection>(clock_, fd, fd, true);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
        call_->setDiscardData(true);  // nothing of the caller's reaches the node before the answer
        call_->sendOffer();
        line_ = Line::Ringing;
        updateCallMark();
        rings_ = 1;
        result("RING");
        nextRingMs_ = clock_.monotonicMs() + kRingIntervalMs;
        if (shared_) return;  // one call; the rest are for the other nodes
    }
}

// A busy node of a hunt group looks at the shared listener now and then; a
// connection waiting there at every look for kUnansweredMs has found no idle
// node, and the callers waiting then are given the busy line.
void TelnetPort::refuseWhenAllBusy() {
    const std::int64_t now = clock_.coarseMonotonicMs();
    if (now < nextBusyLookMs_) return;
    nextBusyLookMs_ = now + kBusyLookMs;
    serviceRefused(false);
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) {
        unansweredSinceMs_ = -1;
        return;
    }
    if (unansweredSinceMs_ < 0) {
        unansweredSinceMs_ = now;
        return;
    }
    if (now - unansweredSinceMs_ < kUnansweredMs) return;
    // A node between calls (this one, its call over, or another) takes the
    // caller as soon as it has started again, which under load may take a
    // while: not busy yet.
    if (callMark_ && now - unansweredSinceMs_ < kBetweenCallsMs &&
        ((callServed_ && line_ == Line::Idle) || anotherNodeNotInCall(callMark_->group())))
        return;
    unansweredSinceMs_ = -1;
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        refuse(fd);
    }
}

void TelnetPort::dropCall() {
    call_.reset();
    const bool answered = line_ == Line::Connected;
    line_ = Line::Idle;
    if (answered) callServed_ = true;
    updateCallMark();
    if (answered) {
        // The program serves one call a run: a connection taken now would be
        // dropped when it ends. The next call waits for the next run (in
        // the shared socket's queue, or dials again when the node has its
        // own, which closes here).
        watchListener(false);
        if (!shared_ && listenFd_ >= 0) {
            ::close(listenFd_);
            listenFd_ = -1;
        }
        return;
    }
    if (shared_) watchListener(takesCalls());
}

// One poll of the listener and the call: a pending connection is accepted
// and the call's socket read only when the poll says there is something.
// While a call is on, this happens as often as the call's looks are due.
void TelnetPort::service() {
    if (line_ == Line::Connected && !call_->lookDue()) return;
    serviceNow();
}

// A busy node's look at the shared listener comes with the look at its call
// (while it writes, one every few ms; it has its own, longer, interval).
void TelnetPort::serviceNow() {
    if (shared_ && !takesCalls() && listenFd_ >= 0) refuseWhenAllBusy();
    const bool connected = line_ == Line::Connected;
    serviceRefused(false);
    bool listenerReady = false;
    bool callReady = false;
    if (epollFd_ >= 0 && !quietNow()) {
        epoll_event events[4];
        const int callFd = call_ ? call_->fd() : -1;
        const int n = ::epoll_wait(epollFd_, events, 4, 0);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == listenFd_) listenerReady = true;
            if (callFd >= 0 && events[i].data.fd == callFd) callReady = true;
        }
    }
    if (listenerReady && (!shared_ || takesCalls())) acceptCalls();
    if (line_ == Line::Idle) return;
    if (callReady)
        call_->look();
    else
        call_->lookedElsewhere();
    if (connected) return;
    if (!call_->open()) {
        dropCall();
        result("NO CARRIER");
        return;
    }
    if (clock_.monotonicMs() < nextRingMs_) return;
    if (rings_ >= kMaxRings) {
        call_->sendRaw(kBusyLine);
        call_->close();
        dropCall();
        result("NO CARRIER");
        return;
    }
    ++rings_;
    result("RING");
    nextRingMs_ += kRingIntervalMs;
}

void TelnetPort::modemCommand(const std::string& raw) {
    std::size_t start = raw.find_first_not_of(' ');
    if (start == std::string::npos || raw.size() - start < 2) return;
    std::string line = raw.substr(start);
    if (asciiUpper(line[0]) != 'A' || asciiUpper(line[1]) != 'T')
        return;  // not a command: a modem ignores it
    if (!lastAtCommandIsAnswer(line.substr(2))) {
        result("OK");
        // A node that set its modem up while a call rang has read the RINGs
        // away with the replies: the call rings again at once.
        if (line_ == Line::Ringing) {
            result("RING");
            nextRingMs_ = clock_.monotonicMs() + kRingIntervalMs;
        }
        return;
    }
    if (line_ != Line::Ringing) {
        result("NO CARRIER");
        return;
    }
    call_->setDiscardData(false);
    call_->purge();
    line_ = Line::Connected;
    result("CONNECT " + std::to_string(speed_));
}

void TelnetPort::modemByte(char c) {
    if (c == '\r') {
        if (commandOverflow_)
            result("ERROR");
        else
            modemCommand(commandLine_);
        commandLine_.clear();
        commandOverflow_ = false;
    } else if (c == '\n') {
    } else if (c == '\b' || c == 0x7f) {
        if (!commandLine_.empty()) commandLine_.pop_back();
    } else if (commandLine_.size() < kMaxCommandLine) {
        commandLine_.push_back(c);
    } else {
        commandOverflow_ = true;
    }
}

void TelnetPort::send(std::string_view bytes) {
    if (line_ == Line::Connected) {
        call_->send(bytes);  // nothing once the caller has gone
        return;
    }
    service();
    for (char c : bytes) modemByte(c);
}

bool TelnetPort::sendLineUnconnected(std::string_view text, std::string_view ending, LineContent content) {
    send(text);
    send(ending);
    return !content.carrierTest || carrier();
}

void TelnetPort::flush() {
    if (line_ == Line::Connected) call_->flush();
}

// The modem's last words (CONNECT) come before the caller's first.
bool TelnetPort::dataWaitingAfterLook() {
    serviceNow();
    if (!results_.empty()) return true;
    return line_ == Line::Connected && call_->buffered();
}

std::uint8_t TelnetPort::receive() {
    service();
    if (!results_.empty()) return results_.take();
    return line_ == Line::Connected ? call_->receive() : 0;
}

bool TelnetPort::carrierAfterLook() {
    serviceNow();
    return line_ == Line::Connected && call_->open();
}

bool TelnetPort::transmitterEmpty() {
    if (line_ == Line::Connected) return call_->outputEmpty();
    return true;
}

void TelnetPort::purgeInput() {
    service();
    results_.clear();
    if (line_ == Line::Connected) call_->purge();
}

// A ringing call goes on ringing: only an answered one is hung up.
void TelnetPort::setDtr(bool high) {
    if (high || line_ != Line::Connected) return;
    call_->close();
    dropCall();
}

int TelnetPort::waitFd() const {
    // A full input buffer is data the node has not taken: more of it must not
    // keep waking the wait loop.
    if (line_ == Line::Connected && call_->inputFull()) return -1;
    return epollFd_;
}

void TelnetPort::waitEnded(bool readable) {
    quietSinceMs_ = readable ? -1 : clock_.coarseMonotonicMs();
}

bool TelnetPort::quietNow() {
    if (quietSinceMs_ < 0) return false;
    if (clock_.coarseMonotonicMs() == quietSinceMs_) return true;
    quietSinceMs_ = -1;
    return false;
}

PeerTerminal TelnetPort::peerTerminal() {
    return call_ && line_ == Line::Connected && call_->open() ? call_->peer() : PeerTerminal{};
}

}  // namespace varn
