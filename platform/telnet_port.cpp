#include "platform/telnet_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/telnet_connection.h"

namespace varn {

namespace {

constexpr std::size_t kMaxCommandLine = 255;
constexpr std::size_t kMaxRefused = 16;
constexpr std::int64_t kRefusedLingerMs = 2000;

// True when the last command of an AT line's body (what follows "AT") is A.
bool lastCommandIsAnswer(const std::string& body) {
    char last = 0;
    std::size_t i = 0;
    auto skipDigits = [&] {
        while (i < body.size() && isAsciiDigit(body[i])) ++i;
    };
    while (i < body.size()) {
        char c = asciiUpper(body[i]);
        if (c == ' ') {
            ++i;
        } else if (c == '&' || c == '\\' || c == '%' || c == '*' || c == '#' || c == '+') {
            last = c;  // an extended command: its letter is not a command of its own
            i += 2;
            skipDigits();
        } else if (c == 'S') {
            last = 'S';
            ++i;
            skipDigits();
            if (i < body.size() && (body[i] == '=' || body[i] == '?')) ++i;
            skipDigits();
        } else if (c == 'D') {
            last = 'D';  // a dial string takes the rest of the line
            break;
        } else if (c >= 'A' && c <= 'Z') {
            last = c;
            ++i;
            skipDigits();
        } else {
            last = c;
            ++i;
        }
    }
    return last == 'A';
}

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

TelnetPort::~TelnetPort() {
    call_.reset();
    serviceRefused(true);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (epollFd_ >= 0) ::close(epollFd_);
}

bool TelnetPort::listen(std::string* error) {
    if (listenFd_ >= 0) return true;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port_);
    const char* host = (address_.empty() || address_ == "*") ? nullptr : address_.c_str();
    int rc = ::getaddrinfo(host, service.c_str(), &hints, &list);
    if (rc != 0) return fail("cannot resolve " + address_ + ": " + ::gai_strerror(rc));
    std::string lastError = "no address to listen on";
    for (addrinfo* a = list; a && listenFd_ < 0; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) < 0 || ::listen(fd, 8) < 0) {
            lastError = std::strerror(errno);
            ::close(fd);
            continue;
        }
        listenFd_ = fd;
    }
    ::freeaddrinfo(list);
    if (listenFd_ < 0) return fail("cannot listen on " + address_ + ":" + service + ": " + lastError);

    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        if (ss.ss_family == AF_INET) boundPort_ = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        if (ss.ss_family == AF_INET6) boundPort_ = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd_;
    if (epollFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev) < 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return fail(std::string("cannot watch the listener: ") + std::strerror(errno));
    }
    return true;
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
    if (listenFd_ < 0) return;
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
        tuneCallSocket(fd);
        call_ = std::make_unique<TelnetConnection>(clock_, fd, fd, true);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
        call_->setDiscardData(true);  // nothing of the caller's reaches the node before the answer
        call_->sendOffer();
        line_ = Line::Ringing;
        rings_ = 1;
        result("RING");
        nextRingMs_ = clock_.monotonicMs() + kRingIntervalMs;
    }
}

void TelnetPort::dropCall() {
    call_.reset();
    line_ = Line::Idle;
}

// One poll of the listener and the call: a pending connection is accepted
// and the call's socket read only when the poll says there is something.
// While a call is on, this happens as often as the call's looks are due.
void TelnetPort::service() {
    const bool connected = line_ == Line::Connected;
    if (connected && !call_->lookDue()) return;
    serviceRefused(false);
    bool listenerReady = false;
    bool callReady = false;
    if (epollFd_ >= 0) {
        epoll_event events[4];
        const int callFd = call_ ? call_->fd() : -1;
        const int n = ::epoll_wait(epollFd_, events, 4, 0);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == listenFd_) listenerReady = true;
            if (callFd >= 0 && events[i].data.fd == callFd) callReady = true;
        }
    }
    if (listenerReady) acceptCalls();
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
    if (!lastCommandIsAnswer(line.substr(2))) {
        result("OK");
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

void TelnetPort::flush() {
    if (line_ == Line::Connected) call_->flush();
}

// The modem's last words (CONNECT) come before the caller's first.
bool TelnetPort::dataWaiting() {
    service();
    if (!results_.empty()) return true;
    return line_ == Line::Connected && call_->buffered();
}

std::uint8_t TelnetPort::receive() {
    service();
    if (!results_.empty()) return results_.take();
    return line_ == Line::Connected ? call_->receive() : 0;
}

bool TelnetPort::carrier() {
    service();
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

}  // namespace varn
