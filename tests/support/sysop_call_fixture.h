// A remote call on node 2 for tests of what the SysOp does at the console
// during a call (the page, the chat): a fake port, a virtual clock, a
// scripted console, the node file and the callers log in a temporary
// directory, and a logged-on caller with an hour left.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "support/user_fixture.h"
#include "line/ansi_interpreter.h"
#include "platform/local_screen.h"

namespace varn::sysopfix {

// A console without a terminal whose keys come when the test allows them:
// keys wait until `ready` says yes (unset: at once), `onRead` sees each key
// as it is handed out, and `onSound` each tone as it starts (0 = off).
class ScriptedConsole final : public Console {
public:
    bool attached() const override { return false; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    void render(const LocalScreen&) override {}
    bool keyWaiting() override { return !keys.empty() && (!ready || ready()); }
    PcKey readKey() override {
        if (!keyWaiting()) return {};
        const PcKey k = keys.front();
        keys.pop_front();
        if (onRead) onRead(k);
        return k;
    }
    int inputFd() const override { return -1; }
    void sound(int hz) override { tone(hz); }
    void noSound() override { tone(0); }
    void suspend() override {}
    void resume() override {}

    void press(std::string_view text) {
        for (char c : text) keys.push_back(PcKey{static_cast<std::uint8_t>(c), 0});
    }
    void pressExtended(std::uint8_t scan) { keys.push_back(PcKey{0, scan}); }
    // The tones that started (off switches left out).
    std::vector<int> notes() const;

    std::deque<PcKey> keys;
    std::vector<int> tones;  // every speaker call, 0 = off
    std::function<bool()> ready;
    std::function<void(PcKey)> onRead;
    std::function<void(int)> onSound;

private:
    void tone(int hz) {
        tones.push_back(hz);
        if (onSound) onSound(hz);
    }
};

struct SysopCall {
    SysopCall();

    userfix::TempDir dir;
    VirtualClock clock;
    ScriptedConsole console;
    Session s{clock, console};
    FakePort* port = new FakePort;  // owned by the session

    // The caller's screen: what the port was sent, drawn by the same ANSI
    // interpreter as the local screen.
    LocalScreen remoteScreen() const;
    // Row r (1-based) of a screen, trailing blanks removed.
    static std::string rowText(const LocalScreen& screen, int row);
    // The text of callers-log line n (after "HH:MM "), trailing blanks removed.
    std::string logLine(int n) const;
    int logLines() const;
    // Detail lines from line `from` on, each without its three leading blanks.
    std::vector<std::string> detailLines(int from = 0) const;
    // This node's record as the file holds it.
    NodeRecord ownRecordOnDisk() const;
    // Seconds of the call counted against the caller now.
    int secondsUsed();
};

}  // namespace varn::sysopfix
