// A terminal wired straight to a serial port (a null-modem cable): no modem
// on the line. Towards the node it acts as a modem that is always ready: an
// AT line gets OK; the call rings when the terminal sends a key (the key is
// not part of the call) or, on a cable that carries it (the dcd option),
// when DCD rises; the answer gets CONNECT at the speed last set. Carrier is
// then DCD (dcd option), the other side being open (a pty), or simply on;
// the call ends when the node hangs up (DTR low, as at a logoff) or DCD
// drops. The line is the TtyPort's in every other respect.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/port.h"
#include "platform/port_io.h"
#include "platform/tty_port.h"

namespace varn {

class DirectPort final : public Port {
public:
    DirectPort(std::string device, bool dcd, Clock& clock);

    const std::string& lastError() const { return tty_.lastError(); }

    bool init() override { return tty_.init(); }
    void release() override { tty_.release(); }
    void setSpeed(std::int32_t bps, bool eightN1) override;
    void setFlowControl(bool ctsRts) override { tty_.setFlowControl(ctsRts); }
    void setWatchdog(bool on) override { tty_.setWatchdog(on); }
    bool watchdog() const override { return tty_.watchdog(); }
    std::string programDevice() const override { return tty_.programDevice(); }
    bool hasModemLines() const override { return tty_.hasModemLines(); }
    bool realModem() const override { return false; }

    void send(std::string_view bytes) override;
    void flush() override;
    bool dataWaiting() override;
    std::uint8_t receive() override;
    bool carrier() override;
    bool transmitterEmpty() override { return tty_.transmitterEmpty(); }
    void purgeInput() override;
    void setDtr(bool high) override;
    int waitFd() const override { return tty_.waitFd(); }

private:
    enum class Line { Idle, Ringing, Connected, Ended };
    void service();
    void modemCommand(const std::string& line);
    void result(const std::string& text) { results_.append("\r\n" + text + "\r\n"); }

    TtyPort tty_;
    bool dcd_;
    Line line_ = Line::Idle;
    std::string commandLine_;
    InputBuffer results_;
    std::int32_t speed_ = 38400;
};

}  // namespace varn
