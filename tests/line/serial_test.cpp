/*
 * Checks the layer between a session and its port driver: starting it, setting speed and framing,
 * sending, reading, draining and hanging up. FakePort records the calls and bytes that reach the
 * driver. TimedPort wraps one and stamps its main calls with virtual time, so that the order and
 * the length of the pauses can be compared exactly without waiting for them. The session owns
 * whichever port is in use, and the tests look into it through a raw pointer.
 */
#include "line/serial.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"

namespace varn {
namespace {

// A fake port that also notes the virtual time of each driver call, and can
// lose carrier at a given time.
class TimedPort final : public Port {
public:
    TimedPort(Clock& clock) : clock_(clock) {}
    // The comma notes the call first and then returns the wrapped port's answer, so a failed init
    // is logged as well.
    bool init() override { return note("init"), fake.init(); }
    void release() override { note("release"); }
    void setSpeed(std::int32_t bps, bool e) override { fake.setSpeed(bps, e); }
    void setFlowControl(bool on) override { fake.setFlowControl(on); }
    void setWatchdog(bool on) override { fake.setWatchdog(on); }
    void send(std::string_view b) override { fake.send(b); }
    void flush() override {
        note("flush");
        fake.flush();
    }
    bool dataWaiting() override { return fake.dataWaiting(); }
    std::uint8_t receive() override { return fake.receive(); }
    // Carrier drops by itself once the clock reaches carrierUntil. That lets it vanish in the
    // middle of a wait, when the test has no chance to step in.
    bool carrier() override { return fake.carrierOn && clock_.monotonicMs() < carrierUntil; }
    bool transmitterEmpty() override { return fake.txEmpty; }
    void purgeInput() override { fake.purgeInput(); }
    // Only noted and not passed on, so DTR changes are found in this log and not in the wrapped
    // port's calls.
    void setDtr(bool high) override { note(high ? "dtr high" : "dtr low"); }
    int waitFd() const override { return -1; }
    bool realModem() const override { return real; }

    void note(const std::string& what) { log.push_back(std::to_string(clock_.monotonicMs()) + " " + what); }

    Clock& clock_;
    FakePort fake;
    std::vector<std::string> log;
    std::int64_t carrierUntil = INT64_MAX;
    bool real = true;
};

struct SerialTest : ::testing::Test {
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    FakePort* port = nullptr;

    void SetUp() override {
        auto p = std::make_unique<FakePort>();
        port = p.get();
        s.port = std::move(p);
    }
    // Runs what must end the program with the driver failure, in a scratch
    // directory that receives VARN.ERR.
    void expectDriverFailure(const std::function<void()>& run) {
        namespace fs = std::filesystem;
        fs::path here = fs::current_path();
        fs::path dir = fs::temp_directory_path() / ("varn-serial-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::current_path(dir);
        // -1 means that no ProgramExit came, which the check for 3 below reports as a failure.
        int code = -1;
        try {
            run();
        } catch (const ProgramExit& e) {
            code = e.code;
        }
        std::ifstream in(dir / "VARN.ERR");
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The log has been read by now, and the process must leave the directory before it is
        // removed.
        fs::current_path(here);
        fs::remove_all(dir);
        EXPECT_EQ(code, 3);
        EXPECT_NE(log.find("Cannot Initialize FOSSIL Driver"), std::string::npos) << log;
    }
    TimedPort* useTimedPort() {
        auto p = std::make_unique<TimedPort>(clock);
        TimedPort* raw = p.get();
        s.port = std::move(p);
        // Replacing s.port destroyed the FakePort, so the old pointer is cleared and not left
        // dangling.
        port = nullptr;
        return raw;
    }
};

TEST_F(SerialTest, NoModemTouchesNoDriver) {
    s.cfg.noModem = true;
    // The waiting byte must still be there at the end: without a modem a key is reported as absent
    // even though the port holds one.
    port->type("x");
    std::int64_t start = clock.monotonicMs();
    initFossil(s);
    s.call.portSpeed = 2400;
    setPortSpeed(s);
    switchTo7E1(s);
    sendRemoteChar(s, 'a');
    sendRemoteText(s, "text");
    EXPECT_FALSE(remoteKeyReady(s));
    EXPECT_EQ(readRemoteKey(s), 0);
    EXPECT_TRUE(noCarrier(s));
    purgeInput(s);
    drainOutput(s);
    hangUp(s);
    releaseFossil(s);
    EXPECT_TRUE(port->calls.empty());
    EXPECT_EQ(port->sent(), "");
    EXPECT_EQ(port->flushes, 0);
    EXPECT_EQ(port->input.size(), 1u);
    // Draining and hanging up return at once, with none of the pauses a real line needs.
    EXPECT_EQ(clock.monotonicMs(), start);
}

TEST_F(SerialTest, InitSetsFlowControlAndWatchdogOrIsFatal) {
    s.cfg.hardwareFlowControl = 1;
    initFossil(s);
    EXPECT_EQ(port->calls, (std::vector<std::string>{"init", "flow on", "watchdog off"}));

    port->calls.clear();
    s.cfg.hardwareFlowControl = 0;
    initFossil(s);
    EXPECT_EQ(port->calls, (std::vector<std::string>{"init", "flow off", "watchdog off"}));

    port->initOk = false;
    expectDriverFailure([&] { initFossil(s); });
}

TEST_F(SerialTest, SpeedKeepsThePreviousOneForSpeedsItCannotProgram) {
    struct Step {
        std::int32_t requested;
        bool eightN1;
        std::string call;
    };
    // The order of the steps matters, because a speed that cannot be programmed falls back on the
    // last one that was. 14400 gives 0 in the first step and 2400 in the third, after 2400 has
    // been set.
    const Step steps[] = {
        {14400, true, "speed 0 8N1"},  // nothing programmed yet: the driver keeps its own
        {2400, true, "speed 2400 8N1"},
        {14400, true, "speed 2400 8N1"},  // a connect speed with no FOSSIL code keeps 2400
        {600, false, "speed 2400 7E1"},   // framing still follows
        {38400, true, "speed 38400 8N1"},
        {28800, true, "speed 38400 8N1"},
        {115200, true, "speed 115200 8N1"},  // higher DTE rates are programmed
        {300, true, "speed 300 8N1"},
    };
    for (const Step& step : steps) {
        port->calls.clear();
        s.call.portSpeed = step.requested;
        s.call.eightN1 = step.eightN1;
        setPortSpeed(s);
        EXPECT_EQ(port->calls, std::vector<std::string>{step.call}) << step.requested;
    }
    port->calls.clear();
    s.call.eightN1 = true;
    // Changing the framing programs the port again with the speed it kept, here the 300 of the
    // last step.
    switchTo7E1(s);
    EXPECT_FALSE(s.call.eightN1);
    EXPECT_EQ(port->calls, std::vector<std::string>{"speed 300 7E1"});
}

TEST_F(SerialTest, SendingAndReceivingFollowTheLineFlags) {
    // The explicit length carries the zero byte into the view. Text ends at that zero, so "cd" is
    // not sent, while sendRemoteChar does send a zero: together they give "ab" and one zero byte.
    sendRemoteText(s, std::string_view("ab\0cd", 5));
    sendRemoteChar(s, 0);
    s.line.remoteOutputSuspended = true;
    sendRemoteText(s, "lost");
    sendRemoteChar(s, 'z');
    EXPECT_EQ(port->sent(), std::string("ab\0", 3));

    port->type("k");
    EXPECT_FALSE(remoteKeyReady(s));  // suspended
    s.line.remoteOutputSuspended = false;
    s.line.remoteKeyboardLocked = true;
    EXPECT_FALSE(remoteKeyReady(s));
    EXPECT_EQ(port->input.size(), 1u);  // the byte waits for the lock to go
    s.line.remoteKeyboardLocked = false;
    sendRemoteText(s, "echo");
    EXPECT_TRUE(remoteKeyReady(s));
    // Output moves from pending to output only when the buffer is written. Finding no key is the
    // moment for that, since the program is about to wait and the caller should see everything
    // sent so far.
    EXPECT_EQ(port->pending, "echo");  // a key to take: the program goes on, output stays buffered
    EXPECT_EQ(readRemoteKey(s), 'k');
    EXPECT_FALSE(remoteKeyReady(s));
    EXPECT_EQ(port->pending, "");  // nothing to take: the program waits, so it goes out
    EXPECT_EQ(port->output, std::string("ab\0echo", 7));
    EXPECT_EQ(readRemoteKey(s), 0);
}

TEST_F(SerialTest, ModemScreenModeShowsEveryByteAndPurgesByReading) {
    std::string shown;
    s.line.modemWindowEcho = [&](std::uint8_t c) { shown.push_back(static_cast<char>(c)); };
    port->type("ab");
    EXPECT_EQ(readRemoteKey(s), 'a');
    EXPECT_EQ(shown, "");  // only while the waiting screen talks to the modem

    s.line.modemScreenMode = true;
    // The 'b' typed earlier is still unread, so it is the first byte that the purge shows in the
    // window.
    port->type("\r\nRING\r\n");
    purgeInput(s);
    EXPECT_EQ(shown, "b\r\nRING\r\n");
    EXPECT_TRUE(port->input.empty());
    EXPECT_TRUE(port->calls.empty());  // no driver purge in this mode

    s.line.modemScreenMode = false;
    port->type("xyz");
    purgeInput(s);
    // Outside modem screen mode the driver throws the input away itself, so no byte is shown.
    EXPECT_EQ(port->calls, std::vector<std::string>{"purge"});
    EXPECT_EQ(shown, "b\r\nRING\r\n");
}

TEST_F(SerialTest, DrainWaitsAtMostTenSecondsForAStuckTransmitter) {
    struct Case {
        const char* name;
        bool carrier;
        bool txEmpty;
        std::int64_t lossAtMs;
        std::int64_t elapsed;
    };
    const Case cases[] = {
        {"empty at once", true, true, INT64_MAX, 0},
        {"no carrier", false, false, INT64_MAX, 0},
        {"stuck", true, false, INT64_MAX, 10000},
        {"carrier lost while stuck", true, false, 3000, 3000},
    };
    for (const Case& c : cases) {
        TimedPort* p = useTimedPort();
        p->fake.carrierOn = c.carrier;
        p->fake.txEmpty = c.txEmpty;
        // The clock runs on from case to case, so the moment of loss is counted from now and not
        // from 0.
        p->carrierUntil = c.lossAtMs == INT64_MAX ? INT64_MAX : clock.monotonicMs() + c.lossAtMs;
        std::int64_t start = clock.monotonicMs();
        s.port->send("bye");
        drainOutput(s);
        std::int64_t elapsed = clock.monotonicMs() - start;
        EXPECT_GE(elapsed, c.elapsed) << c.name;
        // The 20 ms leave room for the step in which the drain looks at the transmitter again.
        EXPECT_LE(elapsed, c.elapsed + 20) << c.name;
        EXPECT_EQ(p->fake.output, "bye") << c.name;  // flushed before waiting
    }
}

TEST_F(SerialTest, HangUpDrainsThenTogglesDtrWithItsPauses) {
    TimedPort* p = useTimedPort();
    hangUp(s);
    // The empty transmitter costs no time. Then come 1500 ms before DTR goes low, 500 ms low, and
    // 500 ms after it is high again, which makes 2500.
    EXPECT_EQ(p->log, (std::vector<std::string>{"0 flush", "1500 dtr low", "2000 dtr high"}));
    EXPECT_EQ(clock.monotonicMs(), 2500);

    // Flow control held off: the drain gives up after ten seconds.
    p->log.clear();
    p->fake.txEmpty = false;
    hangUp(s);
    // The drain runs from 2500 to 12500, and the same pauses follow: low at 14000, high at 14500,
    // done at 15000.
    EXPECT_EQ(p->log, (std::vector<std::string>{"2500 flush", "14000 dtr low", "14500 dtr high"}));
    EXPECT_EQ(clock.monotonicMs(), 15000);
}

TEST_F(SerialTest, HangUpWithoutARealModemHasNoPauses) {
    // The virtual modem, a direct line, a handed-over call: the drain, then
    // DTR low and high at once.
    TimedPort* p = useTimedPort();
    p->real = false;
    hangUp(s);
    EXPECT_EQ(p->log, (std::vector<std::string>{"0 flush", "0 dtr low", "0 dtr high"}));
    EXPECT_EQ(clock.monotonicMs(), 0);
    EXPECT_FALSE(realModemLine(s));
    p->real = true;
    EXPECT_TRUE(realModemLine(s));
}

TEST_F(SerialTest, NoDriverChosenMeansNoCarrierAndNoAction) {
    // The port is gone from here on, so the fixture's pointer must not be used in the rest of this
    // test.
    s.port.reset();
    EXPECT_TRUE(noCarrier(s));
    EXPECT_FALSE(remoteKeyReady(s));
    hangUp(s);
    sendRemoteText(s, "x");
    EXPECT_EQ(clock.monotonicMs(), 0);
    // Hanging up or sending without a driver is quietly ignored, but starting one that does not
    // exist ends the program.
    expectDriverFailure([&] { initFossil(s); });
}

}  // namespace
}  // namespace varn
