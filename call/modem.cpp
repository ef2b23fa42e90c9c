#include "call/modem.h"

#include <limits>

#include "call/call.h"
#include "common/call_services.h"
#include "nodes/node_record.h"
#include "platform/signals.h"
#include "call/events.h"
#include "line/serial.h"
#include "line/wait_loop.h"
#include "call/waiting_screen.h"

namespace varn {

namespace {

constexpr std::int32_t kLowestSpeed = 300;
constexpr int kInitAttempts = 5;
constexpr int kAnswerSeconds = 26;  // the countdown shows 25 down to 1
// A modem that never stops talking cannot hold the initialisation forever,
// nor one pass of the answer loop.
constexpr int kMaxInitReadRounds = 10;
constexpr int kMaxBytesPerRead = 4096;
constexpr int kReplyPollMs = 5;  // how often a line without a real modem is looked at for its reply

bool hasPort(Call& s) { return !s.cfg.noModem && s.port; }

void flushPort(Call& s) {
    if (hasPort(s)) s.port->flush();
}

void sendToModem(Call& s, std::string_view text) {
    sendRemoteText(s, text);
    sendRemoteChar(s, '\r');
    flushPort(s);
}

// Whether carrier can say anything after a hang-up: a line without modem
// status lines (a pty) shows only that its other side is open.
bool carrierIsReal(Call& s) { return hasPort(s) && s.port->hasModemLines(); }

void nodeCheck(Call& s) {
    const int interval = s.cfg.nodeCheckInterval;
    if (interval <= 0) return;
    WaitState& w = s.wait;
    const std::int64_t now = s.clock.monotonicMs();
    if (now < w.nextNodeCheckMs) return;
    if (rereadOwnNodeRecord(s)) s.guards.dropRequested = s.node.own.dropRequest != 0;
    if (s.guards.dropRequested) exitFromWaitingScreen(s);
    w.nextNodeCheckMs = now + std::int64_t{interval} * 1000;
}

// SIGTERM or SIGHUP while no call is on: the node is being stopped.
void stopCheck(Call& s) {
    if (hangupRequested()) exitFromWaitingScreen(s);
}

void answerTimeOut(Call& s) {
    WaitState& w = s.wait;
    w.modemResponse.clear();
    setWaitingStatus(s, kStatusTimeOut);
    sendToModem(s, "");  // a CR aborts the modem's answer attempt
    if (realModemLine(s)) s.clock.sleepMs(1000);
    purgeInput(s);
}

void connected(Call& s) {
    s.call.connectSpeed = connectSpeedOf(s.wait.modemResponse);
    s.call.portSpeed = s.cfg.lockBaudRate ? s.cfg.lockedBaudRate : s.call.connectSpeed;
    setPortSpeed(s);
    setWaitingStatus(s, kStatusConnect);
    s.call.localLogon = false;
    closeWaitingScreen(s);
}

// What one look of the answer loop found, beside nothing (kNoKey).
constexpr int kAnswerBytesRead = 0;  // bytes came: look again at once
constexpr int kAnswerConnected = 1;
constexpr int kAnswerGivenUp = 2;    // time-out, NO CARRIER or Esc: the modem was told

// One look of the answer loop: the SysOp's Esc, the countdown, then what the
// modem has sent.
int answerLook(Call& s, std::int64_t answeredMs) {
    WaitState& w = s.wait;
    if (pollWaitingKeys(s) == kEscKey) {
        answerTimeOut(s);
        return kAnswerGivenUp;
    }
    // Counted on the run clock, so a wall clock set back cannot stretch it.
    w.answerSeconds = static_cast<int>(1 + (s.clock.monotonicMs() - answeredMs) / 1000);
    if (w.answerSeconds >= kAnswerSeconds) {
        answerTimeOut(s);
        return kAnswerGivenUp;
    }
    w.status = "Ring - " + std::to_string(kAnswerSeconds - w.answerSeconds) + "    ";
    updateWaitingFields(s);

    bool read = false;
    for (int i = 0; i < kMaxBytesPerRead && remoteKeyReady(s); ++i) {
        read = true;
        const char c = static_cast<char>(readRemoteKey(s));
        if (c != '\r') {
            appendModemResponse(w.modemResponse, c);
            continue;
        }
        if (w.modemResponse.find("NO CARRIER") != std::string::npos) {
            answerTimeOut(s);
            return kAnswerGivenUp;
        }
        if (w.modemResponse.find("CONNECT") != std::string::npos ||
            w.modemResponse.find("CARRIER") != std::string::npos) {
            connected(s);
            return kAnswerConnected;
        }
        w.modemResponse.clear();
    }
    return read ? kAnswerBytesRead : kNoKey;
}

// The answer and the 25 seconds in which the modem must connect. True when
// it did; false after a time-out, NO CARRIER or Esc.
bool answerCall(Call& s) {
    WaitState& w = s.wait;
    sendToModem(s, s.cfg.modemAnswerString);
    w.answerSeconds = 1;
    w.modemResponse.clear();
    const std::int64_t answeredMs = s.clock.monotonicMs();
    for (;;) {
        const int outcome = waitLoop(s, {
            .guard = [&s] { stopCheck(s); },
            .keys = [&s, answeredMs] { return answerLook(s, answeredMs); },
        });
        if (outcome != kAnswerBytesRead) return outcome == kAnswerConnected;
    }
}

// What the look of the wait for a call gives beside a byte from the modem.
constexpr int kLoggedOnLocally = 256;

// One look of the wait for a call: the SysOp's keys at the waiting screen,
// then a byte from the modem.
int waitingLook(Call& s) {
    switch (waitingCommand(pollWaitingKeys(s))) {
        case WaitingCommand::Exit:
            exitFromWaitingScreen(s);
        case WaitingCommand::LocalLogon:
            takeLocalLogon(s, false);
            return kLoggedOnLocally;
        case WaitingCommand::SnoopLogon:
            takeLocalLogon(s, true);
            return kLoggedOnLocally;
        case WaitingCommand::None:
            break;
    }
    if (s.cfg.noModem || !remoteKeyReady(s)) return kNoKey;
    return readRemoteKey(s);
}

}  // namespace

void appendModemResponse(std::string& response, char c) {
    if (response.size() >= WaitState::kResponseSize) response.erase(0, response.size() - WaitState::kResponseSize + 1);
    response.push_back(c);
}

std::int32_t connectSpeedOf(std::string_view response) {
    std::size_t at = response.find("CONNECT");
    if (at == std::string_view::npos) at = response.find("CARRIER");
    if (at == std::string_view::npos) return kLowestSpeed;
    std::size_t i = at + 8;  // after the word and one blank
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < response.size() && space(response[i])) ++i;
    bool negative = false;
    if (i < response.size() && (response[i] == '+' || response[i] == '-')) negative = response[i++] == '-';
    std::int64_t value = 0;
    bool digits = false;
    for (; i < response.size() && response[i] >= '0' && response[i] <= '9'; ++i) {
        digits = true;
        value = value * 10 + (response[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return kLowestSpeed;  // no speed at all
    }
    if (!digits || negative || value < kLowestSpeed) return kLowestSpeed;
    return static_cast<std::int32_t>(value);
}

void initializeModem(Call& s) {
    WaitState& w = s.wait;
    hangUp(s);
    s.screen.attribute = 0x0F;
    for (;;) {
        sendRemoteText(s, "\r\r");
        flushPort(s);
        if (realModemLine(s)) s.clock.sleepMs(1000);
        purgeInput(s);
        if (w.initTries >= kInitAttempts) {
            if (s.cfg.ignoreModemInitFailure) return;
            fatalError(s, "Modem Initialization Failure");
        }
        setWaitingStatus(s, kStatusInitializing);
        sendToModem(s, s.cfg.modemInitString);
        w.modemResponse.clear();

        // The reply is read 2 seconds at a time until the line is quiet, or
        // until it holds the OK: a call ringing meanwhile keeps the line
        // busy, and its RINGs are left for the wait to count. A line without
        // a real modem is read as soon as its answer is there.
        const bool settle = realModemLine(s);
        bool ok = false;
        for (int round = 0; round < kMaxInitReadRounds && !ok; ++round) {
            if (settle) {
                s.clock.sleepMs(2000);
            } else {
                const std::int64_t until = s.clock.monotonicMs() + 2000;
                while (!remoteKeyReady(s) && s.clock.monotonicMs() < until) s.clock.sleepMs(kReplyPollMs);
            }
            if (!remoteKeyReady(s)) break;
            for (int i = 0; i < kMaxBytesPerRead && !ok && remoteKeyReady(s); ++i) {
                appendModemResponse(w.modemResponse, static_cast<char>(readRemoteKey(s)));
                const std::string& r = w.modemResponse;
                if (r.size() >= 2 && r.compare(r.size() - 2, 2, "OK") == 0) ok = true;
            }
        }
        if (ok) return;
        ++w.initTries;
        setWaitingStatus(s, kStatusInitError);
        s.clock.sleepMs(1000);
    }
}

CallArrival waitForCall(Call& s) {
    WaitState& w = s.wait;
    s.screen.cursorVisible = false;
    s.line.modemScreenMode = true;
    initFossil(s);
    drawWaitingScreen(s);
    renderLocalScreen(s);

    if (!s.cfg.noModem) {
        s.call.portSpeed = s.cfg.lockedBaudRate;
        s.call.eightN1 = true;
        setPortSpeed(s);
        hangUp(s);
        if (realModemLine(s)) s.clock.sleepMs(100);
        initializeModem(s);
        if (carrierIsReal(s) && !noCarrier(s)) fatalError(s, "Cannot Hang Up Modem");
        w.ringCount = 0;
        w.modemResponse.clear();
    }
    if (s.cfg.nodeCheckInterval > 0)
        w.nextNodeCheckMs = s.clock.monotonicMs() + std::int64_t{s.cfg.nodeCheckInterval} * 1000;
    // Below 0 no RING would ever be answered; a line without a real modem
    // answers the first.
    const int ringsToAnswer = s.cfg.ringsToAnswer < 0 || !realModemLine(s) ? 0 : s.cfg.ringsToAnswer;
    // From here the node takes a call (a line shared with other nodes
    // leaves calls to them until now).
    if (hasPort(s)) s.port->setAnswering(true);

    for (;;) {
        const int byte = waitLoop(s, {
            .guard =
                [&s, &w] {
                    nodeCheck(s);
                    stopCheck(s);
                    if (w.status != kStatusWaiting) w.status = std::string(kStatusWaiting);
                    if (waitingFieldsStale(s)) updateWaitingFields(s);
                },
            .keys = [&s] { return waitingLook(s); },
            .beforeSleep =
                [&s, &w] {
                    const std::int64_t second = s.clock.epochSeconds();
                    if (second == w.eventCheckSecond) return;
                    w.eventCheckSecond = second;
                    checkEvent(s);
                },
        });
        if (byte == kLoggedOnLocally) {
            if (hasPort(s)) s.port->setAnswering(false);
            return CallArrival::Local;
        }
        const char c = static_cast<char>(byte);
        if (c != '\r') {
            appendModemResponse(w.modemResponse, c);
            checkEvent(s);
            continue;
        }
        const std::size_t ring = w.modemResponse.find("RING");
        if (ring == std::string::npos) {
            w.modemResponse.clear();
            continue;
        }
        if (w.ringCount != ringsToAnswer) {
            w.modemResponse.erase(ring, 4);
            ++w.ringCount;
            continue;
        }
        if (answerCall(s)) {
            if (hasPort(s)) s.port->setAnswering(false);
            return CallArrival::Modem;
        }
    }
}

}  // namespace varn
