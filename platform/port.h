// The caller's line: a serial port, the telnet virtual modem or a handed-over
// socket, behind the operations of a serial driver.
//
// Output is buffered here and reaches the line when the program waits for
// input (flush), drains, hangs up, or the buffer passes a few kilobytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace varn {

class Port {
public:
    virtual ~Port() = default;

    // Take the line (open the device, start listening). False when the driver
    // cannot be brought up; the caller reports the failure.
    [[nodiscard]] virtual bool init() = 0;
    // Give the line up (before an external program runs, at program end).
    virtual void release() = 0;

    // Speed in bps and framing (8N1 when eightN1, else 7E1). An unknown speed
    // keeps the previous one.
    virtual void setSpeed(std::int32_t bps, bool eightN1) = 0;
    virtual void setFlowControl(bool ctsRts) = 0;
    // When on, carrier loss during an external program hangs up its process group.
    virtual void setWatchdog(bool on) = 0;
    virtual bool watchdog() const { return false; }
    // The device an external program opens as its standard input and output
    // to take the line over itself (a serial line's tty); empty when the line
    // can only be lent through a relay that keeps the driver's framing.
    virtual std::string programDevice() const { return {}; }

    virtual void send(std::string_view bytes) = 0;
    virtual void flush() = 0;
    // True when a received byte waits (reads what the line has without blocking).
    virtual bool dataWaiting() = 0;
    // The next received byte; 0 when none waits.
    virtual std::uint8_t receive() = 0;
    virtual bool carrier() = 0;
    virtual bool transmitterEmpty() = 0;
    virtual void purgeInput() = 0;
    virtual void setDtr(bool high) = 0;
    // False when the line has no modem status lines (a pty): carrier then
    // only tells that the other side is open, and no hang-up can drop it.
    virtual bool hasModemLines() const { return true; }
    // While a program has the line lent through a relay (a file transfer),
    // bytes from the caller pass as they are: a telnet line then reads CR
    // NUL and CR LF from a binary peer as two bytes. Nothing to do for a
    // line without such a rule.
    virtual void setTransparentInput(bool) {}

    // A descriptor that becomes readable when input (or a state change such as
    // a new connection) arrives, for the one poll of the wait loops; -1 when
    // the port has none (the fake port).
    virtual int waitFd() const = 0;
};

}  // namespace varn
