// A real serial line (or a USB adapter, or a pty) to a real modem.
//
// The device is opened without becoming the controlling terminal and without
// blocking; CLOCAL is set so that opening and reading never wait for carrier,
// and HUPCL cleared so that giving the line to an external program (closing
// it here) does not hang the caller up. Data carrier detect is the carrier.
// A pty has no modem lines: there carrier means the other side is open, and
// DTR does nothing.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/port.h"
#include "platform/port_io.h"

namespace varn {

class Clock;

// The settings the line is given, made from what it had: raw bytes both ways,
// CLOCAL on and HUPCL off, 8N1 or 7E1, CTS/RTS when asked; speed 0 keeps the
// speed of `base`.
termios ttyLineSettings(const termios& base, speed_t speed, bool eightN1, bool ctsRts);

class TtyPort final : public Port {
public:
    TtyPort(std::string device, Clock& clock);
    ~TtyPort() override;

    // Why the last init() failed.
    const std::string& lastError() const { return error_; }
    bool watchdog() const override { return watchdog_; }

    bool init() override;
    void release() override;
    // Any speed the system's serial driver knows (50 to 4000000 bps); any
    // other keeps the previous one. 8N1, or 7E1 (7 bits, even parity).
    void setSpeed(std::int32_t bps, bool eightN1) override;
    void setFlowControl(bool ctsRts) override;
    void setWatchdog(bool on) override { watchdog_ = on; }

    void send(std::string_view bytes) override;
    void flush() override;
    bool dataWaiting() override;
    std::uint8_t receive() override;
    bool carrier() override;
    bool transmitterEmpty() override;
    void purgeInput() override;
    void setDtr(bool high) override;
    bool hasModemLines() const override { return modemLines_; }
    std::string programDevice() const override { return device_; }
    int waitFd() const override;

private:
    bool apply();
    void pump();

    Clock& clock_;
    std::string device_;
    std::string error_;
    int fd_ = -1;
    bool modemLines_ = true;  // false on a pty
    speed_t speed_ = 0;       // 0: as the device was
    bool eightN1_ = true;
    bool ctsRts_ = false;
    bool watchdog_ = false;
    InputBuffer in_;
    OutputBuffer out_;
};

}  // namespace varn
