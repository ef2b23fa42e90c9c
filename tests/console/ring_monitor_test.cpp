// The ring monitor of a snoop logon: a RING from the modem covers the status
// lines until the SysOp presses Enter at the console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "line/local_console.h"
#include "platform/local_screen.h"
#include "console/ring_monitor.h"

using namespace varn;

namespace {

// A console that keeps what rows 24-25 held at each render.
class RecordingConsole final : public Console {
public:
    bool attached() const override { return false; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    void render(const LocalScreen& screen) override {
        std::string r24, r25;
        for (int c = 0; c < LocalScreen::kColumns; ++c) {
            r24 += static_cast<char>(screen.at(23, c).ch);
            r25 += static_cast<char>(screen.at(24, c).ch);
        }
        // Cell indexes start at 0, so 23 and 24 are rows 24 and 25. One attribute stands for the
        // notice; column 20 lies inside its text, which starts at column 16.
        shown.push_back({r24, r25, screen.at(23, 20).attr});
    }
    bool keyWaiting() override { return !keys.empty(); }
    // Call this only after keyWaiting() has returned true: front() and erase() on an empty vector
    // are undefined.
    PcKey readKey() override {
        PcKey k = keys.front();
        keys.erase(keys.begin());
        return k;
    }
    int inputFd() const override { return -1; }
    void sound(int) override {}
    void noSound() override {}
    void suspend() override {}
    void resume() override {}

    struct Rows {
        std::string row24, row25;
        std::uint8_t attr;
    };
    std::vector<Rows> shown;
    std::vector<PcKey> keys;
};

struct RingMonitor : ::testing::Test {
    VirtualClock clock;
    RecordingConsole console;
    Session s{clock, console};
    FakePort* port = nullptr;

    // The session owns the port, and the raw pointer is kept so that a test can type into it and
    // look at its input. It is valid as long as s.port is not replaced.
    RingMonitor() {
        auto p = std::make_unique<FakePort>();
        port = p.get();
        s.port = std::move(p);
        s.call.localLogon = true;
        s.call.snoopLogon = true;
    }
};

TEST_F(RingMonitor, ARingShowsTheNoticeUntilEnterAtTheConsole) {
    // The RING is split over two calls to show that modemResponse carries the first part over to
    // the next one.
    port->type("\r\nRI");
    monitorRings(s);
    EXPECT_TRUE(console.shown.empty()) << "half a RING is only kept";
    EXPECT_EQ(s.wait.modemResponse, "\r\nRI");

    port->type("NG\r\n");
    // The keys are queued beforehand because the notice and its wait for Enter both run inside one
    // monitorRings call. 'x' and the extended key 0x3B are taken without ending the wait, 13 is
    // Enter, and 'y' must survive.
    console.keys = {PcKey{'x', 0}, PcKey{0, 0x3B}, PcKey{13, 0}, PcKey{'y', 0}};
    monitorRings(s);
    ASSERT_FALSE(console.shown.empty());
    // The first render is the one to check, since a later one may come after the notice is gone.
    // The text is centred: 48 characters leave 16 blanks on either side.
    EXPECT_EQ(console.shown.front().row24,
              "                RING Detected From Modem, Log Off to Answer Call                ");
    EXPECT_EQ(console.shown.front().row25,
              "                           Press (Enter) to Continue                            ");
    EXPECT_EQ(console.shown.front().attr, 0x4F) << "white on red";
    ASSERT_EQ(console.keys.size(), 1u) << "keys up to Enter are taken, the rest stay";
    EXPECT_EQ(console.keys.front().code, 'y');
    EXPECT_TRUE(s.wait.modemResponse.empty());
    EXPECT_TRUE(port->input.empty());
}

TEST_F(RingMonitor, TheBufferKeepsItsLastBytesAndOnlySnoopLogonsAreWatched) {
    port->type(std::string(101, 'x'));
    monitorRings(s);
    // The 101st byte goes over the limit, so 101 - 50 = 51 remain.
    EXPECT_EQ(s.wait.modemResponse.size(), 51u) << "past 100 characters the first 50 go";

    s.call.snoopLogon = false;
    port->type("RING\r\n");
    monitorRings(s);
    // All six bytes of RING, CR and LF are still unread.
    EXPECT_EQ(port->input.size(), 6u) << "a plain local logon leaves the modem alone";
    EXPECT_TRUE(console.shown.empty());
}

}  // namespace
