// A port for tests: input is queued by the test, output is collected, carrier
// and the transmitter are switches. Every operation is recorded so a test can
// check the order of driver calls.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/port.h"

namespace varn {

// The test sets and reads the public members directly. Sent bytes wait in pending until flush()
// moves them to output, so a test can see whether a flush was made. The calls list takes in
// set-up, speed, flow control, watchdog, purge and DTR; sending, flushing, receiving and the
// queries leave no entry there.
class FakePort final : public Port {
public:
    bool init() override {
        calls.push_back("init");
        // The call is recorded even when the test has it fail through initOk.
        return initOk;
    }
    void release() override { calls.push_back("release"); }
    void setSpeed(std::int32_t bps, bool eightN1) override {
        // setSpeed(2400, false) records "speed 2400 7E1".
        calls.push_back("speed " + std::to_string(bps) + (eightN1 ? " 8N1" : " 7E1"));
        speed = bps;
        framing8N1 = eightN1;
    }
    void setFlowControl(bool ctsRts) override { calls.push_back(ctsRts ? "flow on" : "flow off"); }
    void setWatchdog(bool on) override {
        calls.push_back(on ? "watchdog on" : "watchdog off");
        watchdogOn = on;
    }
    bool watchdog() const override { return watchdogOn; }
    void send(std::string_view bytes) override { pending.append(bytes); }
    void flush() override {
        // Only flushes that move bytes are counted.
        if (pending.empty()) return;
        output += pending;
        pending.clear();
        ++flushes;
    }
    bool dataWaiting() override { return !input.empty(); }
    std::uint8_t receive() override {
        // A queued NUL also reads as 0; dataWaiting() tells the two apart.
        if (input.empty()) return 0;
        // char may be signed, so the cast keeps bytes from 128 up in the range 128 to 255.
        std::uint8_t c = static_cast<std::uint8_t>(input.front());
        input.pop_front();
        return c;
    }
    bool carrier() override { return carrierOn; }
    bool transmitterEmpty() override { return txEmpty; }
    void purgeInput() override {
        calls.push_back("purge");
        input.clear();
    }
    void setDtr(bool high) override {
        calls.push_back(high ? "dtr high" : "dtr low");
        // Carrier outlives a low DTR unless the test asks otherwise, and raising DTR does not
        // bring it back.
        if (!high && dropCarrierOnDtr) carrierOn = false;
    }
    // No descriptor to wait on; SystemClock::waitReadable() skips negative ones.
    int waitFd() const override { return -1; }

    // Test side.
    void type(std::string_view keys) { input.insert(input.end(), keys.begin(), keys.end()); }
    bool hasModemLines() const override { return modemLines; }
    bool realModem() const override { return modem; }
    void setAnswering(bool on) override { answering = on; }
    void setTransparentInput(bool on) override { transparentInput = on; }

    // Everything sent so far, flushed or not.
    std::string sent() const { return output + pending; }
    // Forgets the bytes only: the flush count and the recorded calls stay.
    void clearSent() {
        output.clear();
        pending.clear();
    }

    std::deque<char> input;
    std::string output;    // flushed bytes
    std::string pending;   // buffered, not yet flushed
    std::vector<std::string> calls;
    bool carrierOn = true;
    bool watchdogOn = false;
    bool txEmpty = true;
    bool initOk = true;
    bool dropCarrierOnDtr = false;
    bool framing8N1 = true;
    bool modemLines = true;
    bool modem = true;
    bool answering = false;
    bool transparentInput = false;
    std::int32_t speed = 0;
    int flushes = 0;
};

}  // namespace varn
