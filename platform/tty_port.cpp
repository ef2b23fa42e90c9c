#include "platform/tty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/clock.h"

namespace varn {

namespace {

struct SpeedCode {
    std::int32_t bps;
    speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

TtyPort::TtyPort(std::string device, Clock& clock) : clock_(clock), device_(std::move(device)) {}

TtyPort::~TtyPort() {
    if (fd_ >= 0) ::close(fd_);
}

bool TtyPort::init() {
    if (fd_ >= 0) return true;
    fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = device_ + ": " + std::strerror(errno);
        return false;
    }
    if (!::isatty(fd_)) {
        error_ = device_ + ": not a terminal device";
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    int lines = 0;
    modemLines_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
    if (!apply()) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

termios ttyLineSettings(const termios& base, speed_t speed, bool eightN1, bool ctsRts) {
    termios t = base;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | HUPCL | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | (eightN1 ? CS8 : (CS7 | PARENB));
    if (ctsRts) t.c_cflag |= CRTSCTS;
    // One byte at least, no timer: with O_NONBLOCK an empty line reads as
    // EAGAIN and a hung-up one as end of file.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (speed != 0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    return t;
}

bool TtyPort::apply() {
    termios t{};
    if (::tcgetattr(fd_, &t) < 0) {
        error_ = device_ + ": " + std::strerror(errno);
        return false;
    }
    t = ttyLineSettings(t, speed_, eightN1_, ctsRts_);
    if (::tcsetattr(fd_, TCSANOW, &t) < 0) {
        error_ = device_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void TtyPort::release() {
    if (fd_ < 0) return;
    flush();
    ::close(fd_);  // HUPCL is clear: DTR stays up for the program that takes the line
    fd_ = -1;
    in_.clear();
}

void TtyPort::setSpeed(std::int32_t bps, bool eightN1) {
    for (const SpeedCode& s : kSpeeds)
        if (s.bps == bps) speed_ = s.code;
    eightN1_ = eightN1;
    if (fd_ >= 0) {
        flush();
        apply();
    }
}

void TtyPort::setFlowControl(bool ctsRts) {
    ctsRts_ = ctsRts;
    if (fd_ >= 0) apply();
}

void TtyPort::send(std::string_view bytes) {
    if (fd_ < 0) return;
    out_.append(bytes);
    if (out_.full()) {
        flush();
    } else if (modemLines_ && !carrier()) {
        // No call: these are commands for the modem, and the system waits for
        // their answer with a plain pause, so they go out at once.
        if (out_.writeSome(fd_, false) == OutputBuffer::Result::Lost) out_.clear();
    }
}

void TtyPort::flush() {
    if (fd_ < 0 || out_.empty()) return;
    // During a call, carrier loss ends the wait for room; talking to the
    // modem before a call only the stall limit does.
    bool hadCarrier = carrier();
    // A line that went, or stalled, leaves the buffer empty; the next carrier
    // check finds what became of it.
    (void)out_.writeAll(fd_, false, clock_, [this, hadCarrier] { return !hadCarrier || carrier(); });
}

void TtyPort::pump() {
    if (fd_ < 0) return;
    std::string got;
    while (in_.room() > 0) {
        got.clear();
        if (readSome(fd_, got, in_.room()) <= 0) break;  // nothing now, or hung up (carrier says so)
        in_.append(got);
    }
}

bool TtyPort::dataWaiting() {
    if (in_.empty()) pump();
    return !in_.empty();
}

std::uint8_t TtyPort::receive() {
    if (in_.empty()) pump();
    return in_.take();
}

bool TtyPort::carrier() {
    if (fd_ < 0) return false;
    if (modemLines_) {
        int lines = 0;
        if (::ioctl(fd_, TIOCMGET, &lines) == 0) return (lines & TIOCM_CAR) != 0;
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    return !(::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)));
}

bool TtyPort::transmitterEmpty() {
    if (fd_ < 0) return true;
    if (!out_.empty() && out_.writeSome(fd_, false) == OutputBuffer::Result::Lost) out_.clear();
    if (!out_.empty()) return false;
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) return false;
    unsigned int lsr = 0;
    if (::ioctl(fd_, TIOCSERGETLSR, &lsr) == 0) return (lsr & TIOCSER_TEMT) != 0;
    return true;
}

void TtyPort::purgeInput() {
    in_.clear();
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

void TtyPort::setDtr(bool high) {
    if (fd_ < 0) return;
    flush();
    int dtr = TIOCM_DTR;
    ::ioctl(fd_, high ? TIOCMBIS : TIOCMBIC, &dtr);  // fails on a pty, which has no DTR
}

int TtyPort::waitFd() const {
    if (in_.room() == 0) return -1;  // the node has not taken what is there
    return fd_;
}

}  // namespace varn
