// One telnet connection to a caller: the descriptors, the protocol state and
// the two buffers. The virtual modem and the handed-over socket both carry
// their caller through one of these.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/port_io.h"
#include "platform/telnet_codec.h"

namespace varn {

class Clock;

class TelnetConnection {
public:
    // inFd and outFd may be the same socket. With ownsFds the connection
    // closes them when it ends; otherwise a socket is only shut down.
    TelnetConnection(Clock& clock, int inFd, int outFd, bool ownsFds);
    ~TelnetConnection();
    TelnetConnection(const TelnetConnection&) = delete;
    TelnetConnection& operator=(const TelnetConnection&) = delete;

    // Queues the server's option offer and sends it.
    void sendOffer();

    bool open() const { return open_; }
    // Reads what has arrived, as far as the input buffer has room, and
    // answers negotiation at once. The end of the stream closes the connection.
    void pump();
    // True while the peer is there. Data the peer sent before it left stays
    // readable; nothing is read away and lost.
    bool alive();

    bool dataWaiting();
    bool inputFull() const { return in_.room() == 0; }
    std::uint8_t receive();  // 0 when nothing waits
    void purge();            // buffered input and what has arrived so far
    // While set, received data is thrown away (negotiation is still answered):
    // the virtual modem uses it before the call is answered.
    void setDiscardData(bool on) { discard_ = on; }

    // Data for the caller, telnet-encoded; written once the buffer passes
    // its threshold, else at flush().
    void send(std::string_view data);
    // Bytes exactly as given (a line for a caller who is refused).
    void sendRaw(std::string_view bytes);
    void flush();
    // Nothing waits in the program and nothing unsent in the system.
    bool outputEmpty();

    // Ends the connection: what is buffered goes out first (while the peer
    // takes it), then the sending side is shut down, unread input is
    // dropped and the descriptors are closed.
    void close();

    int fd() const { return open_ ? inFd_ : -1; }
    TelnetCodec& codec() { return codec_; }

private:
    void lose();

    Clock& clock_;
    int inFd_;
    int outFd_;
    bool owns_;
    bool socket_ = false;
    bool open_ = true;
    bool discard_ = false;
    TelnetCodec codec_;
    InputBuffer in_;
    OutputBuffer out_;
};

}  // namespace varn
