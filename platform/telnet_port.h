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
//
// On a listening socket shared by several nodes (a hunt group) a node takes
// calls only while its line is idle, and the first idle node to look takes
// each; a node in a call leaves new connections to the others. A connection
// that no node has taken for kUnansweredMs means every node is in a call: a
// busy node then gives it the busy line. A connection that arrives while a
// node is between two runs of the program waits in the socket's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/node_claim.h"
#include "platform/port.h"
#include "platform/port_io.h"
#include "platform/telnet_connection.h"

namespace varn {

class Clock;

class TelnetPort final : public Port {
public:
    static constexpr std::int64_t kRingIntervalMs = 2000;
    static constexpr int kMaxRings = 30;  // an unanswered call is dropped after a minute
    static constexpr const char* kBusyLine = "Sorry, this node is busy. Please call again later.\r\n";

    // address: a numeric address or host name, empty or "*" for every
    // interface; port 0 picks a free one (see boundPort).
    TelnetPort(std::string address, int port, Clock& clock);
    // On a listening socket shared with other nodes (it stays open here when
    // the port goes: it is the system's, not this node's).
    TelnetPort(int sharedListenFd, Clock& clock);
    // A call that is on already, given back by the line keeper after a door:
    // connected at once, no offer sent again, the options agreed at connect
    // (`modes`, TelnetCodec::modes) in force again; no further calls are taken.
    // With the hunt group's shared listener the node still gives the busy
    // line when every node is in a call.
    struct KeptCall {
        int fd;
        int sharedListenFd = -1;
        std::string modes;
    };
    TelnetPort(KeptCall call, Clock& clock);
    ~TelnetPort() override;

    static constexpr std::int64_t kUnansweredMs = 1000;
    static constexpr std::int64_t kBusyLookMs = 250;
    // How long a caller waits in the queue for a node of the hunt group
    // that is between calls (its program starting again) before the busy
    // line: a node that does not come back (stopped) holds nobody longer.
    static constexpr std::int64_t kBetweenCallsMs = 10000;

    // On a shared listener: the other nodes of the hunt group, so that this
    // node marks itself in a call while it is in one, and when it is in a
    // call itself gives the busy line only when every other node is in one
    // too (or kBetweenCallsMs has passed).
    void joinHuntGroup(const HuntGroup& group);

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
    bool realModem() const override { return false; }
    void setAnswering(bool on) override;

    void send(std::string_view bytes) override;
    bool sendLine(std::string_view text, std::string_view ending, std::int64_t coarseMs,
                  LineContent content) override {
        if (line_ != Line::Connected) return sendLineUnconnected(text, ending, content);
        call_->sendLine(text, ending, coarseMs, content);
        return !content.carrierTest || carrier();
    }
    void flush() override;
    // Between the call's looks at its socket (TelnetConnection::lookDue)
    // these two are answered from what the driver holds.
    bool dataWaiting() override {
        if (line_ == Line::Connected && !call_->lookDue()) return !results_.empty() || call_->buffered();
        return dataWaitingAfterLook();
    }
    std::uint8_t receive() override;
    bool carrier() override {
        if (line_ == Line::Connected && !call_->lookDue()) return call_->open();
        return carrierAfterLook();
    }
    bool transmitterEmpty() override;
    void purgeInput() override;
    void setDtr(bool high) override;
    int waitFd() const override;
    void waitEnded(bool readable) override;
    PeerTerminal peerTerminal() override;
    int callSocket() override;
    std::string callModes() override;

private:
    enum class Line { Idle, Ringing, Connected };
    struct Refused {
        int fd;
        std::int64_t closeAtMs;
    };

    bool sendLineUnconnected(std::string_view text, std::string_view ending, LineContent content);
    bool dataWaitingAfterLook();
    bool carrierAfterLook();
    void service();
    // service() once the call's look is due, or with no call on.
    void serviceNow();
    // The last wait ran out with nothing readable, within this coarse tick.
    bool quietNow();
    void acceptCalls();
    void refuse(int fd);
    void refuseWhenAllBusy();
    void watchListener(bool on);
    bool takesCalls() const { return line_ == Line::Idle && !callServed_ && (!shared_ || answering_); }
    void serviceRefused(bool all);
    void modemByte(char c);
    void modemCommand(const std::string& line);
    void result(const std::string& text);
    void dropCall();
    void updateCallMark();

    Clock& clock_;
    std::string address_;
    int port_;
    int boundPort_ = 0;
    int listenFd_ = -1;
    int epollFd_ = -1;
    bool shared_ = false;
    bool listenerWatched_ = false;   // the listener is in the epoll set
    bool callServed_ = false;        // a call was answered and has ended: no more are taken
    bool answering_ = false;         // the node waits for a call (matters on a shared socket)
    bool answeredBefore_ = false;    // it has waited for a call: not answering now is a local call
    std::unique_ptr<CallMark> callMark_;  // this node's mark in its hunt group
    std::int64_t nextBusyLookMs_ = 0;
    // Coarse run-clock time at which a wait on the epoll set ran out with
    // nothing readable; -1: none. Within the same coarse tick a look takes
    // that answer instead of asking the epoll set again.
    std::int64_t quietSinceMs_ = -1;
    std::int64_t unansweredSinceMs_ = -1;  // a connection was waiting at every look since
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
