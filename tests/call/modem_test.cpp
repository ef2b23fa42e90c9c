// Waiting for a call: the Hayes dialogue (init with its retries, RING
// counting, answer, CONNECT and its speed, time-out), the SysOp's keys at the
// waiting screen, and the drop request from another node. The modem is a
// scripted fake on the virtual clock, so minutes of waiting cost nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port.h"
#include "platform/signals.h"
#include "support/config_fixture.h"
#include "support/node_file_fixture.h"
#include "call/modem.h"
#include "call/waiting_screen.h"
#include "support/user_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

// The modem is ready for calls after two hang-ups (2.5 s each), the 100 ms
// pause, CR CR and its second, and the 2 s in which the OK comes: 8.1 s.
constexpr std::int64_t kReady = 11000;

// The virtual clock, with a record of how the program waited.
class WatchedClock final : public Clock {
public:
    std::int64_t epochSeconds() const override { return inner.epochSeconds(); }
    TimeOfDay localTime() const override { return inner.localTime(); }
    std::int64_t monotonicMs() const override { return inner.monotonicMs(); }
    void sleepMs(std::int64_t ms) override { inner.sleepMs(ms); }
    bool waitReadable(std::span<const int> fds, int timeoutMs) override {
        ++waits;
        longestWait = std::max(longestWait, timeoutMs);
        return inner.waitReadable(fds, timeoutMs);
    }
    VirtualClock inner;
    int waits = 0;
    int longestWait = 0;
};

// A Hayes modem on the virtual clock: it answers AT lines with OK (or stays
// silent for the first `silentInits` of them), connects some seconds after
// the answer command, and delivers scripted lines at given moments.
class ScriptedModem final : public Port {
public:
    explicit ScriptedModem(const Clock& clock) : clock_(clock) {}

    bool init() override { return true; }
    void release() override {}
    void setSpeed(std::int32_t bps, bool) override { speeds.push_back(bps); }
    void setFlowControl(bool) override {}
    void setWatchdog(bool) override {}
    void send(std::string_view bytes) override {
        sent.append(bytes);
        for (char c : bytes) {
            if (c != '\r') {
                line += c;
                continue;
            }
            commands.push_back(line);
            command(line);
            line.clear();
        }
    }
    void flush() override {}
    bool dataWaiting() override {
        deliver();
        return !input.empty();
    }
    std::uint8_t receive() override {
        if (!dataWaiting()) return 0;
        const auto c = static_cast<std::uint8_t>(input.front());
        input.pop_front();
        return c;
    }
    bool carrier() override { return carrierOn; }
    bool transmitterEmpty() override { return true; }
    void purgeInput() override { input.clear(); }
    void setDtr(bool high) override {
        if (!high && dtrDropsCarrier) carrierOn = false;
    }
    int waitFd() const override { return -1; }
    bool hasModemLines() const override { return modemLines; }
    bool realModem() const override { return real; }

    // Test side: text arriving `ms` after now.
    void after(std::int64_t ms, const std::string& text) {
        const std::int64_t at = clock_.monotonicMs() + ms;
        auto it = script.begin();
        while (it != script.end() && it->at <= at) ++it;
        script.insert(it, {at, text});
    }
    int count(const std::string& command) const {
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }

    int silentInits = 0;
    int silentAnswers = 0;
    std::string connectLine = "CONNECT 14400";
    std::int64_t connectAfterMs = 3000;
    bool carrierOn = false;
    bool dtrDropsCarrier = true;
    bool modemLines = true;
    bool real = true;
    std::string sent;
    std::vector<std::string> commands;  // every CR-terminated line the node sent
    std::vector<std::int32_t> speeds;
    std::deque<char> input;

private:
    struct Timed {
        std::int64_t at;
        std::string text;
    };
    void command(const std::string& l) {
        if (l.size() < 2 || (l.compare(0, 2, "AT") != 0)) return;
        if (l == "ATA") {
            if (silentAnswers > 0) {
                --silentAnswers;
                return;
            }
            if (!connectLine.empty()) after(connectAfterMs, "\r\n" + connectLine + "\r\n");
            return;
        }
        if (l == "ATZ" && silentInits > 0) {
            --silentInits;
            return;
        }
        after(100, "\r\nOK\r\n");
    }
    void deliver() {
        const std::int64_t now = clock_.monotonicMs();
        for (auto it = script.begin(); it != script.end();) {
            if (it->at <= now) {
                input.insert(input.end(), it->text.begin(), it->text.end());
                it = script.erase(it);
            } else {
                ++it;
            }
        }
    }

    const Clock& clock_;
    std::string line;
    std::vector<Timed> script;
};

// A console whose keys are pressed at given moments.
class TimedKeysConsole final : public Console {
public:
    explicit TimedKeysConsole(const Clock& clock) : clock_(clock) {}
    bool attached() const override { return false; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    void render(const LocalScreen&) override {
        if (onRender) onRender();
    }
    bool keyWaiting() override { return !keys.empty() && keys.front().first <= clock_.monotonicMs(); }
    PcKey readKey() override {
        if (!keyWaiting()) return {};
        PcKey k = keys.front().second;
        keys.pop_front();
        return k;
    }
    int inputFd() const override { return -1; }
    void sound(int) override {}
    void noSound() override {}
    void suspend() override {}
    void resume() override {}

    void press(std::int64_t atMs, std::uint8_t c) { add(atMs, PcKey{c, 0}); }
    void pressExtended(std::int64_t atMs, std::uint8_t scan) { add(atMs, PcKey{0, scan}); }
    void add(std::int64_t atMs, PcKey key) {
        auto at = keys.begin();
        while (at != keys.end() && at->first <= atMs) ++at;
        keys.insert(at, {atMs, key});
    }

    std::deque<std::pair<std::int64_t, PcKey>> keys;
    std::function<void()> onRender;

private:
    const Clock& clock_;
};

using userfix::fileText;

class ModemTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"DATA", "LOGS"}) fs::create_directory(dir + "/" + sub);
        s.cfg = testConfig(dir);
        s.cfg.noModem = false;
        s.cfg.ringsToAnswer = 1;
        s.cfg.lockedBaudRate = 38400;
        s.cfg.lockBaudRate = 0;
        s.cfg.nodeCheckInterval = 5;
        s.cfg.event1Enabled = s.cfg.event2Enabled = s.cfg.event3Enabled = 0;
        auto m = std::make_unique<ScriptedModem>(clock);
        modem = m.get();
        s.port = std::move(m);
        openNodeFile(s);
        openCallersLog(s);
        start = clock.monotonicMs();
        // A test whose call never comes still ends, an hour later.
        console.press(start + 3600 * 1000, kEscKey);
    }
    void TearDown() override {
        clearHangupRequest();
        s.callersLog.reset();
        s.nodeFile.reset();
    }

    // The exit code when waitForCall ends the program; -1 when it returned.
    int exitCode() {
        try {
            result = waitForCall(s);
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
    // The status field of the waiting screen (row 9 from column 15).
    std::string statusField() const {
        std::string text;
        for (int c = 14; c < 28; ++c) text += static_cast<char>(s.screen.at(8, c).ch);
        return text;
    }
    // Milliseconds since the test began.
    std::int64_t elapsed() const { return clock.monotonicMs() - start; }

    userfix::WorkingDir scratch;
    std::string dir = scratch.path();
    WatchedClock clock;
    TimedKeysConsole console{clock};
    Session s{clock, console};
    ScriptedModem* modem = nullptr;
    std::int64_t start = 0;
    std::optional<CallArrival> result;  // unset while waitForCall has not returned
    std::set<std::string> statuses;
};

}  // namespace

TEST_F(ModemTest, InitialisesThenAnswersTheRingAfterTheCountedOnesAndReadsTheSpeed) {
    s.cfg.lockBaudRate = 1;
    modem->after(20000, "\r\nRING\r\n");
    modem->after(26000, "\r\nRING\r\n");
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Modem);

    // The init string once, the answer once: on the second RING.
    ASSERT_GE(modem->commands.size(), 4u);
    EXPECT_EQ(modem->commands[0], "");
    EXPECT_EQ(modem->commands[1], "");
    EXPECT_EQ(modem->commands[2], "ATZ");
    EXPECT_EQ(modem->count("ATA"), 1);
    EXPECT_EQ(modem->commands.back(), "ATA");
    EXPECT_GE(elapsed(), 26000 + 3000);
    EXPECT_LT(elapsed(), 26000 + 3000 + 500);

    EXPECT_FALSE(s.call.localLogon);
    EXPECT_EQ(s.call.connectSpeed, 14400);
    EXPECT_EQ(s.call.portSpeed, 38400);  // locked
    EXPECT_FALSE(s.line.modemScreenMode);
    EXPECT_FALSE(s.wait.screenUp);
    EXPECT_TRUE(s.screen.cursorVisible);
    EXPECT_EQ(s.screen.at(0, 1).ch, ' ');  // cleared for the call

    // Every wait was a block in the clock of at most 50 ms: no spinning.
    EXPECT_LE(clock.longestWait, 50);
    EXPECT_GT(clock.waits, 15000 / 50);
}

TEST_F(ModemTest, UnlockedPortTakesTheConnectSpeedAndZeroRingsAnswersTheFirst) {
    s.cfg.ringsToAnswer = 0;
    modem->connectLine = "CONNECT 2400/ARQ/V42BIS";
    modem->after(kReady, "RING\r");
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Modem);
    EXPECT_EQ(s.call.connectSpeed, 2400);
    EXPECT_EQ(s.call.portSpeed, 2400);
    EXPECT_EQ(modem->count("ATA"), 1);
    EXPECT_LT(elapsed(), kReady + 3000 + 500);
}

TEST_F(ModemTest, CallRingingDuringTheInitIsCountedOnceTheModemIsReady) {
    // The first RING comes right after the OK: it stays for the wait to count.
    modem->after(7000, "RING\r\n");
    modem->after(9000, "RING\r\n");
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Modem);
    EXPECT_EQ(modem->count("ATZ"), 1);
    EXPECT_EQ(modem->count("ATA"), 1);
    EXPECT_LT(elapsed(), 9000 + 3000 + 200);
}

TEST_F(ModemTest, AnswerTimesOutAfterTwentyFiveSecondsAndTheNextRingIsAnsweredAtOnce) {
    s.cfg.ringsToAnswer = 2;
    modem->silentAnswers = 1;  // the first answer never connects
    modem->after(kReady, "RING\r");
    modem->after(kReady + 2000, "RING\r");
    modem->after(kReady + 4000, "RING\r");  // answered
    modem->after(kReady + 4000 + 25000 + 5000, "RING\r");
    console.onRender = [&] { statuses.insert(statusField()); };
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Modem);
    // ATA, the CR that aborts it, ATA again on the very next RING, which
    // this time connects.
    ASSERT_GE(modem->commands.size(), 3u);
    const auto n = modem->commands.size();
    EXPECT_EQ(modem->commands[n - 3], "ATA");
    EXPECT_EQ(modem->commands[n - 2], "");
    EXPECT_EQ(modem->commands[n - 1], "ATA");
    EXPECT_EQ(s.wait.ringCount, 2);
    EXPECT_GE(elapsed(), kReady + 4000 + 25000 + 5000);

    // What the SysOp saw in the status field on the way.
    for (const char* seen : {"Initializing  ", "Waiting ...   ", "Ring - 25     ", "Ring - 1      ", "Time Out!     ",
                             "CONNECT       "})
        EXPECT_EQ(statuses.count(seen), 1u) << seen;
    EXPECT_EQ(statuses.count("Ring - 0      "), 0u);
}

TEST_F(ModemTest, LineWithoutARealModemIsReadyAtOnceAndAnswersTheFirstRing) {
    // The virtual modem: no settling, no off-hook pauses, no counted rings
    // (ringsToAnswer is 1 here), and it connects at once.
    modem->real = false;
    modem->connectAfterMs = 0;
    modem->after(150, "\r\nRING\r\n");  // the OK comes after 100 ms
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Modem);
    EXPECT_EQ(modem->count("ATZ"), 1);
    EXPECT_EQ(modem->count("ATA"), 1);
    EXPECT_EQ(s.wait.ringCount, 0);
    EXPECT_LT(elapsed(), 150 + 100);
}

TEST_F(ModemTest, CarrierThatStaysAfterTheHangUpIsFatal) {
    modem->carrierOn = true;
    modem->dtrDropsCarrier = false;  // stuck off hook
    EXPECT_EQ(exitCode(), 3);
    EXPECT_NE(fileText(dir + "/VARN.ERR").find("Cannot Hang Up Modem"), std::string::npos);
}

TEST_F(ModemTest, LineWithoutModemLinesIsNotTakenForAModemOffHook) {
    // A pty: carrier only says that the other side is open.
    modem->carrierOn = true;
    modem->dtrDropsCarrier = false;
    modem->modemLines = false;
    console.press(start + 20000, kEscKey);
    EXPECT_EQ(exitCode(), 4);
    EXPECT_FALSE(fs::exists(dir + "/VARN.ERR"));
}

TEST_F(ModemTest, NoCarrierDuringTheAnswerGoesBackToWaiting) {
    modem->connectLine = "NO CARRIER";
    modem->connectAfterMs = 4000;
    modem->after(kReady, "RING\r");
    modem->after(kReady + 2000, "RING\r");
    // Esc ends the wait after the failed answer.
    console.press(start + kReady + 2000 + 4000 + 3000, kEscKey);
    EXPECT_EQ(exitCode(), 4);
    EXPECT_EQ(modem->count("ATA"), 1);
    // The answer ended long before the 25 seconds.
    EXPECT_LT(elapsed(), kReady + 2000 + 4000 + 3000 + 200);
}

TEST_F(ModemTest, InitIsRetriedUntilOkAndFailsAfterFiveAttempts) {
    modem->silentInits = 2;
    console.press(start + 60000, 'L');
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(modem->count("ATZ"), 3);
    EXPECT_EQ(s.wait.initTries, 2);
}

TEST_F(ModemTest, ModemThatNeverSaysOkIsAFatalErrorAfterFiveTries) {
    modem->silentInits = 1000;
    EXPECT_EQ(exitCode(), 3);
    EXPECT_EQ(modem->count("ATZ"), 5);
    EXPECT_NE(fileText(dir + "/VARN.ERR").find("Modem Initialization Failure"), std::string::npos);
}

TEST_F(ModemTest, IgnoredInitFailureCarriesOnToTheWait) {
    modem->silentInits = 1000;
    s.cfg.ignoreModemInitFailure = 1;
    console.press(start + 60000, kEscKey);
    EXPECT_EQ(exitCode(), 4);
    EXPECT_EQ(modem->count("ATZ"), 5);
    EXPECT_FALSE(fs::exists(dir + "/VARN.ERR"));
}

TEST_F(ModemTest, EscAtTheWaitingScreenTellsTheModemAndStopsTheNode) {
    console.press(start + 30000, kEscKey);
    EXPECT_EQ(exitCode(), 4);
    EXPECT_EQ(modem->commands.back(), "ATH0");
    EXPECT_GE(elapsed(), 30000);
    EXPECT_LT(elapsed(), 30100);
    // The node record is left as a stopped node's.
    EXPECT_EQ(nodefix::nodeRecordOnDisk(s.cfg.nodeInfoFile, 0).nodeStatus, nodeInactive);
}

TEST_F(ModemTest, EscWhileAnsweringGivesUpTheAnswerOnly) {
    modem->connectAfterMs = 20000;
    modem->after(kReady, "RING\r");
    modem->after(kReady + 2000, "RING\r");
    console.press(start + kReady + 5000, kEscKey);  // during the answer
    modem->after(kReady + 10000, "RING\r");
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Modem);
    // The first answer was aborted with a CR; the next RING was answered.
    EXPECT_EQ(modem->count("ATA"), 2);
}

TEST_F(ModemTest, LocalAndSnoopLogonsFromTheWaitingScreen) {
    console.press(start + 20000, 'l');
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Local);
    EXPECT_TRUE(s.call.localLogon);
    EXPECT_FALSE(s.call.snoopLogon);
    EXPECT_EQ(s.call.connectSpeed, 38400);
    EXPECT_EQ(s.call.portSpeed, 38400);
    EXPECT_EQ(modem->commands.back(), "ATH0");  // the modem goes busy
    EXPECT_FALSE(s.line.modemScreenMode);
    EXPECT_TRUE(s.screen.cursorVisible);
}

TEST_F(ModemTest, SnoopLogonLeavesTheModemAlone) {
    console.press(start + 20000, 'S');
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Local);
    EXPECT_TRUE(s.call.localLogon);
    EXPECT_TRUE(s.call.snoopLogon);
    EXPECT_EQ(modem->count("ATH0"), 0);
}

TEST_F(ModemTest, NodeWithoutAModemWaitsForTheSysOpOnly) {
    s.cfg.noModem = true;
    console.press(start + 5000, 'L');
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Local);
    EXPECT_TRUE(modem->sent.empty());
    EXPECT_LE(clock.longestWait, 50);
}

TEST_F(ModemTest, DropRequestFromAnotherNodeStopsTheWaitingNode) {
    // Another node posts the request into this node's record.
    NodeRecord posted = s.node.own;
    posted.dropRequest = 1;
    ASSERT_TRUE(nodefix::putNodeRecord(s, 0, posted));

    EXPECT_EQ(exitCode(), 4);
    EXPECT_EQ(modem->commands.back(), "ATH0");
    // Found at the first node check after the modem was ready.
    EXPECT_LT(elapsed(), kReady + 5000);
}

TEST_F(ModemTest, StopSignalWhileWaitingStopsTheNode) {
    installSignalHandlers();
    raise(SIGTERM);
    const int code = exitCode();
    restoreSignalHandlers();
    EXPECT_EQ(code, 4);
    EXPECT_EQ(modem->commands.back(), "ATH0");
}

TEST_F(ModemTest, RingFloodAndNoiseWithoutCrNeitherOverrunNorConfuseTheCount) {
    s.cfg.ringsToAnswer = 2;
    modem->connectAfterMs = 1000;
    // Line noise without a CR, far longer than the response buffer, then rings.
    modem->after(kReady, std::string(5000, '~'));
    std::string flood;
    for (int i = 0; i < 50; ++i) flood += "\r\nRING";
    modem->after(kReady + 1000, flood + "\r\n");
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(result, CallArrival::Modem);
    EXPECT_EQ(modem->count("ATA"), 1);
    EXPECT_EQ(s.call.connectSpeed, 14400);
    EXPECT_LE(s.wait.modemResponse.size(), 300u);
}

TEST_F(ModemTest, OverlongConnectLineIsReadWithinTheBuffer) {
    s.cfg.ringsToAnswer = 0;
    modem->connectLine = "CONNECT 9600" + std::string(288, 'x');
    modem->after(kReady, "RING\r");
    EXPECT_EQ(exitCode(), -1);
    EXPECT_EQ(s.call.connectSpeed, 9600);
}

TEST(ConnectSpeed, ReadEightCharactersAfterTheWord) {
    struct Case {
        const char* response;
        std::int32_t speed;
    };
    const Case cases[] = {
        {"\nCONNECT 14400", 14400},
        {"\nCONNECT 2400/ARQ", 2400},
        {"CONNECT", 300},
        {"\nCONNECT\n", 300},
        {"CONNECT 110", 300},
        {"CONNECT -2400", 300},
        {"CONNECT  9600", 9600},
        {"CARRIER 28800", 28800},
        {"xyzCONNECT 57600", 57600},
        {"CONNECT 2147483647", 2147483647},
        {"CONNECT 2147483648", 300},
        {"CONNECT 99999999999", 300},
        {"CONNECT 999999999999999999999999999999", 300},
        {"CONNECTED", 300},
        {"CONNECT/ARQ 2400", 300},
    };
    for (const Case& c : cases) EXPECT_EQ(connectSpeedOf(c.response), c.speed) << c.response;
}

TEST(ModemResponse, FullBufferDropsTheOldestCharacters) {
    std::string r;
    for (int i = 0; i < 1000; ++i) appendModemResponse(r, 'x');
    for (char c : std::string("RING")) appendModemResponse(r, c);
    EXPECT_EQ(r.size(), 300u);
    EXPECT_EQ(r.substr(296), "RING");
}
