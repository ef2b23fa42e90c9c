/*
 * Plays the modem for a terminal on a direct cable, moving one line state from Idle through
 * Ringing and Connected to Ended. Until the answer, sent bytes are gathered into command lines and
 * the replies queue in results_; once connected, bytes pass to and from tty_. The call is noticed
 * only when the node polls, since dataWaiting(), receive() and carrier() each run service() first.
 * Nothing leads out of Ended, so one object serves one call.
 */
#include "platform/direct_port.h"

#include "platform/ascii.h"
#include "platform/hayes_command.h"

namespace varn {

namespace {
// Bytes past this length are dropped until the CR, and the shortened line is then still carried
// out.
constexpr std::size_t kMaxCommandLine = 255;
}

DirectPort::DirectPort(std::string device, bool dcd, Clock& clock) : tty_(std::move(device), clock), dcd_(dcd) {}

void DirectPort::setSpeed(std::int32_t bps, bool eightN1) {
    // Remembered for the CONNECT line; a rate of zero or less leaves the old figure but is still
    // handed to tty_.
    if (bps > 0) speed_ = bps;
    tty_.setSpeed(bps, eightN1);
}

// Before the answer: a key from the terminal (thrown away) or DCD rising is
// the call.
void DirectPort::service() {
    if (line_ != Line::Idle) return;
    bool calling = false;
    if (dcd_) {
        calling = tty_.carrier();
    } else if (tty_.dataWaiting()) {
        calling = true;
        tty_.purgeInput();
    }
    if (!calling) return;
    line_ = Line::Ringing;
    result("RING");
}

void DirectPort::modemCommand(const std::string& raw) {
    const std::size_t start = raw.find_first_not_of(' ');
    // A line that is blank or does not start with AT, in either case, gets no reply at all.
    if (start == std::string::npos || raw.size() - start < 2) return;
    const std::string line = raw.substr(start);
    if (asciiUpper(line[0]) != 'A' || asciiUpper(line[1]) != 'T') return;
    if (!lastAtCommandIsAnswer(line.substr(2))) {
        result("OK");
        if (line_ == Line::Ringing) result("RING");  // the terminal still waits
        return;
    }
    if (line_ != Line::Ringing) {
        result("NO CARRIER");
        return;
    }
    // Keys typed between the ring and the answer are dropped, so the call starts with no stale
    // input.
    tty_.purgeInput();
    line_ = Line::Connected;
    result("CONNECT " + std::to_string(speed_));
}

void DirectPort::send(std::string_view bytes) {
    if (line_ == Line::Connected) {
        tty_.send(bytes);
        return;
    }
    for (char c : bytes) {
        if (c == '\r') {
            modemCommand(commandLine_);
            commandLine_.clear();
        } else if (c != '\n' && commandLine_.size() < kMaxCommandLine) {
            commandLine_.push_back(c);
        }
    }
}

void DirectPort::flush() {
    if (line_ == Line::Connected) tty_.flush();
}

bool DirectPort::dataWaiting() {
    service();
    // Queued replies come before the terminal's bytes, so the node reads CONNECT before anything
    // typed after it.
    if (!results_.empty()) return true;
    return line_ == Line::Connected && tty_.dataWaiting();
}

std::uint8_t DirectPort::receive() {
    service();
    if (!results_.empty()) return results_.take();
    return line_ == Line::Connected ? tty_.receive() : 0;
}

bool DirectPort::carrier() {
    service();
    if (line_ != Line::Connected) return false;
    // Without the dcd option, on a device that has modem lines, carrier is not consulted: the line
    // counts as up until DTR goes low.
    if (dcd_ || !tty_.hasModemLines()) {
        if (tty_.carrier()) return true;
        line_ = Line::Ended;
        return false;
    }
    return true;
}

void DirectPort::purgeInput() {
    // Replies not yet read go too, so a purge straight after a command loses its OK or CONNECT.
    results_.clear();
    if (line_ == Line::Connected) tty_.purgeInput();
}

// The call ends with the hang-up; the terminal's next key is the next call,
// for the next run of the program.
void DirectPort::setDtr(bool high) {
    tty_.setDtr(high);
    if (!high && line_ == Line::Connected) {
        tty_.flush();
        line_ = Line::Ended;
    }
}

}  // namespace varn
