// One telnet connection to a caller: the descriptors, the protocol state and
// the two buffers. The virtual modem and the handed-over socket both carry
// their caller through one of these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/port.h"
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
    // True while the peer is there (as of the last look, see below). Data
    // the peer sent before it left stays readable; nothing is read away and
    // lost.
    bool alive();

    // Looking at the socket costs a system call, and a program that writes a
    // long text asks for the carrier and for keys after every line. So while
    // it writes (data sent since the last look) the socket is looked at no
    // more than once every kLookIntervalMs, by the kernel's coarse clock
    // (a few ns a read against tens for the fine one; its tick of a few ms
    // only makes the looks that much rarer). A program that asks without
    // having written since the last look is waiting for a change and gets a
    // fresh look, and so does one that has flushed (it is about to wait).
    // The clock itself is read once per send: the questions asked after a
    // line (the carrier, the abort keys) share the one reading, and a
    // program that goes on asking without writing gets a new reading every
    // kQuestionsPerReading questions.
    static constexpr std::int64_t kLookIntervalMs = 2;
    static constexpr int kQuestionsPerReading = 8;
    bool lookDue() {
        if (!sentSinceLook_) return true;
        if (notDueAnswers_ > 0) {
            --notDueAnswers_;
            return false;
        }
        return lookDueByClock();
    }
    // Takes what has arrived and notices the end of the stream: one read
    // when nothing has.
    void look();
    // Another poll of this socket (the virtual modem's) found nothing.
    void lookedElsewhere();

    bool dataWaiting();
    bool buffered() const { return !in_.empty(); }
    bool inputFull() const { return in_.room() == 0; }
    std::uint8_t receive();  // 0 when nothing waits
    void purge();            // buffered input and what has arrived so far
    // While set, received data is thrown away (negotiation is still answered):
    // the virtual modem uses it before the call is answered.
    void setDiscardData(bool on) { discard_ = on; }

    static constexpr std::size_t kBlockSize = 64 * 1024;
    // Data for the caller, telnet-encoded; written once the buffer passes
    // kBlockSize, else at flush(). A long text goes out in blocks of that
    // size rather than in a segment every few kilobytes; the socket's own
    // buffer holds more than a block, so an abort key is not seen any later.
    void send(std::string_view data);
    // A printed line, its text and its ending, with a reading of the coarse
    // clock taken a moment ago: the next question whose look rule needs the
    // time takes it (unless the send had to write out, which may have taken
    // a while). `content`: what the text is known not to hold.
    void sendLine(std::string_view text, std::string_view ending, std::int64_t coarseMs, LineContent content) {
        if (!open_) return;
        sentSinceLook_ = true;
        notDueAnswers_ = 0;
        givenReadingMs_ = coarseMs;
        std::string& out = out_.bytes();
        if (codec_.passesAsIs(content.iac, content.cr) && ending.size() == 2) {
            // Nothing to double or to follow with NUL; a CR LF goes as it is.
            out.append(text);
            out.push_back(ending[0]);
            out.push_back(ending[1]);
        } else {
            codec_.encode(text, out, content.iac, content.cr);
            codec_.encodeNewLines(ending, out);
        }
        if (out_.full()) blockFull();
    }
    // Bytes exactly as given (a line for a caller who is refused).
    void sendRaw(std::string_view bytes);
    // Writes what is buffered, waiting for room while the peer takes it.
    void flush();
    // Nothing waits in the program and nothing unsent in the system.
    bool outputEmpty();

    // Ends the connection: what is buffered goes out first (while the peer
    // takes it), then the sending side is shut down, unread input is
    // dropped and the descriptors are closed.
    void close();

    int fd() const { return open_ ? inFd_ : -1; }
    // What the client has told of its terminal so far.
    PeerTerminal peer() const { return {codec_.peerInfoPending(), codec_.terminalType(), codec_.locale()}; }
    TelnetCodec& codec() { return codec_; }

private:
    bool lookDueByClock();
    void blockFull();  // a line filled the block: out it goes
    void lose();
    void writeOut();
    void looked();

    Clock& clock_;
    int inFd_;
    int outFd_;
    bool owns_;
    bool socket_ = false;
    bool open_ = true;
    bool discard_ = false;
    bool sentSinceLook_ = false;
    std::int64_t lastLookMs_ = 0;
    // Questions left that the last reading (no look due) still answers;
    // a send clears it.
    int notDueAnswers_ = 0;
    // The reading that found a look due, kept as the look's time; -1: none.
    std::int64_t lookDueAtMs_ = -1;
    // A reading handed over with the last send; -1: none.
    std::int64_t givenReadingMs_ = -1;
    TelnetCodec codec_;
    InputBuffer in_;
    OutputBuffer out_{kBlockSize};
};

}  // namespace varn
