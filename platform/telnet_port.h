// The virtual modem: a telnet listener that the node drives as it would drive
// a Hayes modem.
//
// Towards the node:
//   - a line that starts with AT (any case) and ends with CR is a command; it
//     is answered "OK" in the modem's framing (CR LF before and after);
//   - a telnet connection coming in is a call: "RING" at once, then every two
//     seconds until it is answered;
//   - the answer command is an AT line whose last command is A (ATA, ATS0=0A,
//     AT&C1 A, ...): with a call ringing it gives "CONNECT <speed>" (the speed
//     last set on the port), with none "NO CARRIER" as a modem's answer attempt
//     would end;
//   - a caller who leaves before the answer gives "NO CARRIER"; one not
//     answered for a minute is told the node is busy and gets the same;
//   - carrier is on while the answered connection is open; DTR low ends it.
// While a call rings or is on, further connections get one busy line and are
// closed. The telnet protocol is spoken towards the caller (see TelnetCodec).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/port.h"
#include "platform/port_io.h"

namespace varn {

class Clock;
class TelnetConnection;

class TelnetPort final : public Port {
public:
    static constexpr std::int64_t kRingIntervalMs = 2000;
    static constexpr int kMaxRings = 30;  // an unanswered call is dropped after a minute
    static constexpr const char* kBusyLine = "Sorry, this node is busy. Please call again later.\r\n";

    // address: a numeric address or host name, empty or "*" for every
    // interface; port 0 picks a free one (see boundPort).
    TelnetPort(std::string address, int port, Clock& clock);
    ~TelnetPort() override;

    // Starts listening; init() does it when it has not been done. On failure
    // *error says why.
    [[nodiscard]] bool listen(std::string* error);
    int boundPort() const { return boundPort_; }

    bool init() override;
    void release() override;
    void setTransparentInput(bool on) override;
    void setSpeed(std::int32_t bps, bool eightN1) override;
    void setFlowControl(bool) override {}
    void setWatchdog(bool on) override { watchdog_ = on; }
    bool watchdog() const override { return watchdog_; }

    void send(std::string_view bytes) override;
    void flush() override;
    bool dataWaiting() override;
    std::uint8_t receive() override;
    bool carrier() override;
    bool transmitterEmpty() override;
    void purgeInput() override;
    void setDtr(bool high) override;
    int waitFd() const override;

private:
    enum class Line { Idle, Ringing, Connected };
    struct Refused {
        int fd;
        std::int64_t closeAtMs;
    };

    void service();
    void acceptCalls();
    void refuse(int fd);
    void serviceRefused(bool all);
    void modemByte(char c);
    void modemCommand(const std::string& line);
    void result(const std::string& text);
    void dropCall();

    Clock& clock_;
    std::string address_;
    int port_;
    int boundPort_ = 0;
    int listenFd_ = -1;
    int epollFd_ = -1;
    Line line_ = Line::Idle;
    std::unique_ptr<TelnetConnection> call_;
    std::int64_t nextRingMs_ = 0;
    int rings_ = 0;
    std::vector<Refused> refused_;
    std::string commandLine_;
    bool commandOverflow_ = false;
    InputBuffer results_;  // what the modem says to the node
    std::int32_t speed_ = 38400;
    bool watchdog_ = false;
};

}  // namespace varn
