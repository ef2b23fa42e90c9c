// A stand-in for the node on a real port driver, for end-to-end tests with a
// real telnet client. The driver comes from VARN_COM1 as the node's does.
//
//   port_echo answer READY_FILE   virtual modem: reset it, wait for the second
//                                 RING, answer, then echo
//   port_echo direct READY_FILE   a call already connected (stdio): echo
//
// The listening port (0 when not listening) is written to READY_FILE once the
// driver is up. Echo: every letter comes back upper-cased; at CR the line so
// far comes back as "GOT <hex>" (the bytes as received); "q" says BYE and
// hangs up. Messages for the test go to standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/program_exit.h"
#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port_factory.h"
#include "platform/telnet_port.h"
#include "line/serial.h"

using namespace varn;

namespace {

// Reads modem replies until one line holds `word`, for at most `seconds`.
bool waitForModem(Session& s, const std::string& word, int seconds) {
    std::string line;
    std::int64_t deadline = s.clock.monotonicMs() + seconds * 1000;
    while (s.clock.monotonicMs() < deadline) {
        int fd = s.port->waitFd();
        s.clock.waitReadable(std::span<const int>(&fd, 1), 50);
        while (remoteKeyReady(s)) {
            char c = static_cast<char>(readRemoteKey(s));
            if (c != '\r') {
                if (c != '\n') line.push_back(c);
                continue;
            }
            if (!line.empty()) std::fprintf(stderr, "port_echo: modem said %s\n", line.c_str());
            if (line.find(word) != std::string::npos) return true;
            line.clear();
        }
    }
    return false;
}

void echo(Session& s) {
    sendRemoteText(s, "WELCOME\r\n");
    std::string line;
    std::int64_t idleUntil = s.clock.monotonicMs() + 60000;
    while (!noCarrier(s) && s.clock.monotonicMs() < idleUntil) {
        int fd = s.port->waitFd();
        s.clock.waitReadable(std::span<const int>(&fd, 1), 50);
        while (remoteKeyReady(s)) {
            idleUntil = s.clock.monotonicMs() + 60000;
            std::uint8_t c = readRemoteKey(s);
            if (c == 'q') {
                sendRemoteText(s, "BYE\r\n");
                hangUp(s);
                return;
            }
            if (c == '\r') {
                std::string hex;
                char b[4];
                for (unsigned char ch : line) {
                    std::snprintf(b, sizeof b, "%02x", ch);
                    hex += b;
                }
                sendRemoteText(s, "\r\nGOT " + hex + "\r\n");
                line.clear();
                continue;
            }
            line.push_back(static_cast<char>(c));
            if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
            sendRemoteChar(s, c);
        }
    }
    std::fprintf(stderr, "port_echo: caller gone\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "answer") != 0 && std::strcmp(argv[1], "direct") != 0)) {
        std::fprintf(stderr, "usage: port_echo answer|direct READY_FILE\n");
        return 2;
    }
    bool answer = std::strcmp(argv[1], "answer") == 0;
    SystemClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    s.cfg.comPort = 1;
    std::string error;
    s.port = makePort(1, clock, &error);
    if (!s.port) {
        std::fprintf(stderr, "port_echo: %s\n", error.c_str());
        return 2;
    }
    try {
        initFossil(s);
        s.call.portSpeed = 38400;
        s.call.eightN1 = true;
        setPortSpeed(s);
        int listening = 0;
        if (auto* t = dynamic_cast<TelnetPort*>(s.port.get())) listening = t->boundPort();
        if (FILE* f = std::fopen(argv[2], "w")) {
            std::fprintf(f, "%d\n", listening);
            std::fclose(f);
        }
        if (answer) {
            s.line.modemScreenMode = true;
            sendRemoteText(s, "ATZ\r");
            if (!waitForModem(s, "OK", 5)) return 3;
            if (!waitForModem(s, "RING", 60) || !waitForModem(s, "RING", 5)) return 4;
            sendRemoteText(s, "ATA\r");
            if (!waitForModem(s, "CONNECT 38400", 5)) return 5;
            s.line.modemScreenMode = false;
            purgeInput(s);  // the LF that ends the CONNECT line
        }
        echo(s);
        drainOutput(s);
        releaseFossil(s);
    } catch (const ProgramExit& e) {
        return e.code;
    }
    return 0;
}
