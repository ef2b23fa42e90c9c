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

// How the caller's terminal shows the bytes the system sends: as a PC did
// (code page 437, what the wire and the files carry), or as UTF-8, which the
// driver then translates to and from.
enum class LineCharset : std::uint8_t { Cp437, Utf8 };

// What the caller's client said of itself when it connected (telnet
// TERMINAL-TYPE and NEW-ENVIRON): the terminal type, and the locale of its
// environment (LC_ALL, else LC_CTYPE, else LANG), empty when not told.
struct PeerTerminal {
    bool pending = false;  // asked, the answer not yet in
    std::string terminalType;
    std::string locale;
};

// What the line printer found in a line's text, for the driver: false means
// the text surely holds no such byte.
struct LineContent {
    bool iac = true;  // byte 255, which telnet doubles
    bool cr = true;   // CR, which telnet follows with NUL unless LF follows
    // The printer asks for the carrier right after the line: sendLine
    // answers it (as carrier() would) instead of a second call.
    bool carrierTest = false;
};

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
    // The socket of a network call that is on, which a line keeper can hold
    // while the program is not running (a door by exit code 2); -1 when the
    // line survives the program by itself or there is no call.
    virtual int callSocket() { return -1; }
    // The same for any line a keeper can hold, with its two directions (one
    // socket twice, or a call handed over on two pipes) and its framing.
    // Asked just before the line goes to a keeper: the driver leaves the
    // line as it is from then on (a terminal keeps its raw mode).
    struct CallLine {
        int in = -1;  // -1: none
        int out = -1;
        bool telnet = true;  // false: bytes as they are (an SSH session)
    };
    virtual CallLine callLine() {
        const int fd = callSocket();
        return {fd, fd, true};
    }
    // What was agreed on that call's connection (TelnetCodec::modes), to go
    // with the socket; empty when there is no such call.
    virtual std::string callModes() { return {}; }

    virtual void send(std::string_view bytes) = 0;
    // The same for a printed line, its text and then its ending (its new
    // lines: CR LF pairs), with the reading of the clock's cheap run clock
    // (coarseMonotonicMs) the printer took for it a moment ago: a driver
    // that looks at its line by time may take it as the time of the
    // questions that follow the line instead of reading the clock again.
    // `content`: what the printer found in the text (a telnet driver need
    // not look again for bytes it does not hold). Returns carrier() as asked
    // right after the send when content.carrierTest, else true.
    virtual bool sendLine(std::string_view text, std::string_view ending, std::int64_t coarseMs,
                          LineContent content) {
        (void)coarseMs;
        send(text);
        send(ending);
        return !content.carrierTest || carrier();
    }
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
    // True when a real modem may be on the line. The pauses of the modem
    // dialogue (settling after an init string, a hang-up or a connect, the
    // off-hook pauses) and the ring count are for it; the virtual modem and a
    // call handed over on standard input have none of them and answer on
    // the first ring.
    virtual bool realModem() const { return true; }
    // Whether the node waits for a call now (at its waiting screen). A line
    // shared with other nodes takes a call only then, so that a node busy
    // with anything else (starting, a local logon) leaves it to the others.
    virtual void setAnswering(bool) {}
    // While a program has the line lent through a relay (a file transfer),
    // bytes from the caller pass as they are: a telnet line then reads CR
    // NUL and CR LF from a binary peer as two bytes. Nothing to do for a
    // line without such a rule.
    virtual void setTransparentInput(bool) {}

    // A descriptor that becomes readable when input (or a state change such as
    // a new connection) arrives, for the one poll of the wait loops; -1 when
    // the port has none (the fake port).
    virtual int waitFd() const = 0;
    // A wait on waitFd() has ended; `readable` false: it ran out with nothing
    // readable, so looks made at once after it need not ask the system again.
    virtual void waitEnded(bool readable) { static_cast<void>(readable); }

    // The caller's character set. Only a translating port (see
    // utf8_translation.h) takes another than CP437; the drivers pass bytes.
    virtual bool translates() const { return false; }
    virtual void setCharset(LineCharset) {}
    virtual LineCharset charset() const { return LineCharset::Cp437; }
    // What negotiation at connect found out about the caller's terminal.
    virtual PeerTerminal peerTerminal() { return {}; }
};

}  // namespace varn
