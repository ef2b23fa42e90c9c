/*
 * Serves the Port interface over an already connected descriptor pair by forwarding to one
 * TelnetConnection, which init creates. Until init succeeds, output is dropped, receive gives 0
 * and carrier is false. The connection then stays for the port's lifetime, even after setDtr has
 * closed it.
 */
#include "platform/stdio_port.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/telnet_connection.h"

namespace varn {

StdioPort::StdioPort(Clock& clock, int inFd, int outFd) : clock_(clock), inFd_(inFd), outFd_(outFd) {}

StdioPort::StdioPort(KeptCall kept, Clock& clock)
    : clock_(clock), inFd_(kept.inFd), outFd_(kept.outFd), kept_(true), keptModes_(std::move(kept.modes)) {}

StdioPort::~StdioPort() {
    // Given back by a keeper and never brought up: the descriptors are still ours to close.
    if (kept_ && !call_) {
        ::close(inFd_);
        // One socket may serve both ways (5 and 5); a second close could hit a reused number.
        if (outFd_ != inFd_) ::close(outFd_);
    }
}

bool StdioPort::init() {
    if (call_) return true;
    if (::fcntl(inFd_, F_GETFL) < 0 || ::fcntl(outFd_, F_GETFL) < 0) return false;
    // From here a kept call's descriptors belong to the connection, so the destructor leaves them
    // alone.
    call_ = std::make_unique<TelnetConnection>(clock_, inFd_, outFd_, /*ownsFds=*/kept_);
    if (kept_) {
        call_->codec().restoreModes(keptModes_);
    } else {
        call_->sendOffer();
    }
    return true;
}

Port::CallLine StdioPort::callLine() {
    if (!call_ || !call_->open()) return {};
    call_->flush();
    // Tested again because the connection may have ended during the flush.
    if (!call_->open()) return {};
    return {inFd_, outFd_, true};
}

std::string StdioPort::callModes() { return call_ ? call_->codec().modes() : std::string(); }

void StdioPort::release() { flush(); }

void StdioPort::setTransparentInput(bool on) {
    if (call_) call_->codec().setBinaryInputTransparent(on);
}

bool StdioPort::sendLine(std::string_view text, std::string_view ending, std::int64_t coarseMs,
                         LineContent content) {
    if (call_) call_->sendLine(text, ending, coarseMs, content);
    // Without carrierTest the result is true even when no call exists.
    return !content.carrierTest || carrier();
}

void StdioPort::send(std::string_view bytes) {
    if (call_) call_->send(bytes);
}

void StdioPort::flush() {
    if (call_) call_->flush();
}

bool StdioPort::dataWaiting() { return call_ && call_->dataWaiting(); }

std::uint8_t StdioPort::receive() { return call_ ? call_->receive() : 0; }

bool StdioPort::carrier() { return call_ && call_->alive(); }

// No call counts as empty, so waiting for output to drain ends.
bool StdioPort::transmitterEmpty() { return !call_ || call_->outputEmpty(); }

void StdioPort::purgeInput() {
    if (call_) call_->purge();
}

void StdioPort::setDtr(bool high) {
    if (!high && call_) call_->close();
}

int StdioPort::waitFd() const {
    // With input full, polling a readable descriptor would return at once without progress.
    if (!call_ || call_->inputFull()) return -1;
    return call_->fd();
}

PeerTerminal StdioPort::peerTerminal() { return call_ && call_->open() ? call_->peer() : PeerTerminal{}; }

}  // namespace varn
