// A call answered elsewhere: a connected telnet socket on standard input and
// output, as inetd or systemd (Accept=yes) hand it over. The telnet protocol
// is spoken on it (the offer goes out at the first init); carrier means the
// socket is open; dropping DTR ends the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/port.h"

namespace varn {

class Clock;
class TelnetConnection;

class StdioPort final : public Port {
public:
    // The descriptors of the connection: 0 and 1 as handed over, or any pair
    // (the same socket twice is fine). They are not closed here.
    StdioPort(Clock& clock, int inFd = 0, int outFd = 1);
    // The call given back by the line keeper after a door: the descriptors it
    // passed (closed here when the port goes), connected at once, no offer
    // sent again, the options agreed at connect (`modes`, TelnetCodec::modes)
    // in force again.
    struct KeptCall {
        int inFd;
        int outFd;
        std::string modes;
    };
    StdioPort(KeptCall kept, Clock& clock);
    ~StdioPort() override;

    bool watchdog() const override { return watchdog_; }
    bool realModem() const override { return false; }

    bool init() override;
    // The connection stays: an external program's line is relayed through it.
    void release() override;
    void setTransparentInput(bool on) override;
    void setSpeed(std::int32_t, bool) override {}
    void setFlowControl(bool) override {}
    void setWatchdog(bool on) override { watchdog_ = on; }

    void send(std::string_view bytes) override;
    bool sendLine(std::string_view text, std::string_view ending, std::int64_t coarseMs,
                  LineContent content) override;
    void flush() override;
    bool dataWaiting() override;
    std::uint8_t receive() override;
    bool carrier() override;
    bool transmitterEmpty() override;
    void purgeInput() override;
    void setDtr(bool high) override;
    int waitFd() const override;
    PeerTerminal peerTerminal() override;
    CallLine callLine() override;
    std::string callModes() override;

private:
    Clock& clock_;
    int inFd_;
    int outFd_;
    bool kept_ = false;
    std::string keptModes_;
    std::unique_ptr<TelnetConnection> call_;
    bool watchdog_ = false;
};

}  // namespace varn
