#include "line/serial.h"

#include "line/terminal.h"
#include "common/call_services.h"
#include "platform/control_chars.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace varn {

namespace {

// The speeds the port is programmed to. The first seven are those a FOSSIL
// driver could encode; the higher DTE rates that modems locked at 57600 or
// above need are taken as well. Any other speed (a connect speed such as 14400
// or 28800) leaves the port at the speed it was last given.
bool programmable(std::int32_t bps) {
    switch (bps) {
    case 300: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400:
    case 57600: case 115200: case 230400: case 460800: case 921600:
        return true;
    default:
        return false;
    }
}

// Bounds a purge that reads byte by byte: a line that never stops sending
// cannot hold the node in it.
constexpr int kMaxPurgedBytes = 65536;
constexpr std::int64_t kDrainLimitMs = 10000;
constexpr std::int64_t kDrainPollMs = 10;

constexpr std::string_view kAnsiClearOnly = "\x1b[2J";
constexpr std::string_view kAnsiHome = "\x1b[H";

// Whether the text holds ESC[2J. Looked for by its last byte, which display
// text rarely holds, rather than by the escape, which it holds every few bytes.
bool holdsAnsiClear(std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin + std::min<std::size_t>(text.size(), kAnsiClearOnly.size() - 1);
    while (p < end) {
        const void* j = std::memchr(p, 'J', static_cast<std::size_t>(end - p));
        if (!j) return false;
        const char* at = static_cast<const char*>(j);
        if (std::string_view(at - (kAnsiClearOnly.size() - 1), kAnsiClearOnly.size()) == kAnsiClearOnly) return true;
        p = at + 1;
    }
    return false;
}


}  // namespace

void initFossil(Terminal& s) {
    if (s.cfg.noModem) return;
    if (!s.port || !s.port->init()) fatalError(s, "Cannot Initialize FOSSIL Driver");
    s.port->setFlowControl(s.cfg.hardwareFlowControl != 0);
    s.port->setWatchdog(false);
}

void releaseFossil(Terminal& s) {
    if (Port* p = linePort(s)) p->release();
}

void setPortSpeed(Terminal& s) {
    Port* p = linePort(s);
    if (!p) return;
    if (programmable(s.call.portSpeed)) s.line.programmedSpeed = s.call.portSpeed;
    p->setSpeed(s.line.programmedSpeed, s.call.eightN1);
}

void switchTo7E1(Terminal& s) {
    s.call.eightN1 = false;
    setPortSpeed(s);
}

std::string ansiClears(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == static_cast<char>(kCtrlL)) {
            out += kAnsiClear;
            continue;
        }
        out += text[i];
        if (text.substr(i).starts_with(kAnsiClearOnly) && !text.substr(i + kAnsiClearOnly.size()).starts_with(kAnsiHome)) {
            out.append(kAnsiClearOnly.substr(1));
            out += kAnsiHome;
            i += kAnsiClearOnly.size() - 1;
        }
    }
    return out;
}

void sendRemoteChar(Terminal& s, std::uint8_t c) {
    Port* p = linePort(s);
    if (!p || s.line.remoteOutputSuspended) return;
    if (c == kCtrlL && s.display.terminalMode != TerminalMode::NonAnsi) {
        p->send(kAnsiClear);
        return;
    }
    char ch = static_cast<char>(c);
    p->send(std::string_view(&ch, 1));
}

namespace {

// Today's terminals neither clear on a form feed nor home the cursor on a
// clear, as the PC's did: an ANSI caller gets both spelt out.
bool clearsToSpellOut(Terminal& s, std::string_view text, LineBytes found) {
    return s.display.terminalMode != TerminalMode::NonAnsi &&
           ((found.formFeed && text.find(static_cast<char>(kCtrlL)) != std::string_view::npos) ||
            (found.clearEnd && holdsAnsiClear(text)));
}

}  // namespace

void sendRemoteText(Terminal& s, std::string_view text) {
    Port* p = linePort(s);
    if (!p || s.line.remoteOutputSuspended) return;
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (clearsToSpellOut(s, text, {})) {
        p->send(ansiClears(text));
        return;
    }
    p->send(text);
}

bool sendRemoteLineChecked(Terminal& s, std::string_view text, std::string_view ending, std::int64_t coarseMs,
                           LineBytes found) {
    Port* p = linePort(s);
    if (!p || s.line.remoteOutputSuspended) return !found.carrierTest || !noCarrier(s);
    if ((found.formFeed || found.clearEnd) && clearsToSpellOut(s, text, found)) {
        p->send(ansiClears(text));
        p->send(ending);
        return !found.carrierTest || !noCarrier(s);
    }
    return p->sendLine(text, ending, coarseMs, {.iac = found.iac, .cr = found.cr, .carrierTest = found.carrierTest});
}

bool remoteKeyReady(Terminal& s) {
    Port* p = linePort(s);
    if (!p) return false;
    // Reading into the driver's buffer happens even while the keyboard is
    // locked, so the bytes wait there as they did in the serial driver.
    bool ready = p->dataWaiting() && !s.line.remoteOutputSuspended && !s.line.remoteKeyboardLocked;
    // Nothing to read: the program is about to wait, so what it has written
    // goes out now. (With a key to take it goes on, and a burst of typing is
    // echoed in one write.)
    if (!ready) p->flush();
    return ready;
}

std::uint8_t readRemoteKey(Terminal& s) {
    Port* p = linePort(s);
    if (!p || !p->dataWaiting()) return 0;
    std::uint8_t c = p->receive();
    if (s.line.modemScreenMode && s.line.modemWindowEcho) s.line.modemWindowEcho(c);
    return c;
}

void purgeInput(Terminal& s) {
    Port* p = linePort(s);
    if (!p) return;
    if (s.line.modemScreenMode) {
        for (int i = 0; i < kMaxPurgedBytes && remoteKeyReady(s); ++i) readRemoteKey(s);
        return;
    }
    p->purgeInput();
}

void drainOutput(Terminal& s) {
    Port* p = linePort(s);
    if (!p) return;
    p->flush();
    if (noCarrier(s)) return;
    std::int64_t deadline = s.clock.monotonicMs() + kDrainLimitMs;
    for (;;) {
        if (s.clock.monotonicMs() >= deadline) return;
        if (p->transmitterEmpty()) return;
        if (noCarrier(s)) return;
        s.clock.sleepMs(kDrainPollMs);
    }
}

bool realModemLine(Terminal& s) {
    Port* p = linePort(s);
    return p && p->realModem();
}

void hangUp(Terminal& s) {
    Port* p = linePort(s);
    if (!p) return;
    drainOutput(s);
    if (!p->realModem()) {
        p->setDtr(false);
        p->setDtr(true);
        return;
    }
    s.clock.sleepMs(1500);
    p->setDtr(false);
    s.clock.sleepMs(500);
    p->setDtr(true);
    s.clock.sleepMs(500);
}

}  // namespace varn
