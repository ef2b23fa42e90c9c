// A call handed over on standard input and output without telnet: an SSH
// session, where sshd has already done what telnet's options would (the
// caller's bytes arrive as typed, code page 437 and ANSI go out unchanged).
// A terminal on standard input (the session's pty) is put into raw mode and
// set back when the port goes; carrier is the session being open, and
// dropping DTR ends it.
#pragma once

#include <termios.h>

#include <cstdint>

#include "platform/port.h"
#include "platform/port_io.h"

namespace varn {

class Clock;

class RawStdioPort final : public Port {
public:
    // With ownsFds (the descriptors a line keeper gave back after a door)
    // they are closed when the port goes.
    RawStdioPort(Clock& clock, int inFd = 0, int outFd = 1, bool ownsFds = false);
    ~RawStdioPort() override;

    bool init() override;
    void release() override { flush(); }
    void setSpeed(std::int32_t, bool) override {}
    void setFlowControl(bool) override {}
    void setWatchdog(bool on) override { watchdog_ = on; }
    bool watchdog() const override { return watchdog_; }
    bool hasModemLines() const override { return false; }
    bool realModem() const override { return false; }

    void send(std::string_view bytes) override;
    void flush() override;
    bool dataWaiting() override;
    std::uint8_t receive() override;
    bool carrier() override;
    bool transmitterEmpty() override;
    void purgeInput() override;
    void setDtr(bool high) override;
    int waitFd() const override;
    CallLine callLine() override;

private:
    void pump();
    void lose();

    Clock& clock_;
    int inFd_;
    int outFd_;
    bool owns_ = false;
    bool open_ = false;
    bool socket_ = false;
    bool watchdog_ = false;
    bool ttySaved_ = false;
    termios savedTty_{};
    InputBuffer in_;
    OutputBuffer out_;
};

}  // namespace varn
