// The SysOp's console: the terminal the node runs in (or none: headless), its
// keyboard decoded into PC keys, and the speaker.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace varn {

class LocalScreen;

// A PC key as the keyboard BIOS gave it: an ordinary character (code != 0),
// or an extended key (code 0, scan code set).
struct PcKey {
    std::uint8_t code = 0;
    std::uint8_t scan = 0;
    bool extended() const { return code == 0; }
};

class Console {
public:
    virtual ~Console() = default;
    // True when a real terminal is attached (not headless).
    virtual bool attached() const = 0;
    virtual int columns() const = 0;
    virtual int rows() const = 0;
    // Mirror the cells to the terminal (only what changed since the last call).
    virtual void render(const LocalScreen& screen) = 0;
    // True when a key waits. A console may look at its terminal less often
    // than it is asked (see inputWaitEnded).
    virtual bool keyWaiting() = 0;
    virtual PcKey readKey() = 0;  // code 0 and scan 0 when none waits
    virtual int inputFd() const = 0;  // -1 when headless
    // Speaker: a tone (frequency in Hz, 0 = silence) for some milliseconds.
    // The call returns at once; the caller does the timing.
    virtual void sound(int hz) = 0;
    virtual void noSound() = 0;
    // Give the terminal back (before a DOS shell or at the end) and take it again.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // A wait on inputFd() has ended. When it may have become readable, the
    // next keyWaiting() looks at the terminal itself, however recently it
    // last did; when the wait ran out with nothing readable, the console
    // need not look again before its next look is due.
    virtual void inputWaitEnded(bool readable = true) { static_cast<void>(readable); }
};

// No terminal: the cells are kept by the caller, nothing is drawn, no key
// arrives unless a test puts one in. Tones are recorded.
class HeadlessConsole final : public Console {
public:
    bool attached() const override { return false; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    void render(const LocalScreen&) override { ++renders; }
    bool keyWaiting() override { return !keys.empty(); }
    PcKey readKey() override {
        if (keys.empty()) return {};
        PcKey k = keys.front();
        keys.pop_front();
        return k;
    }
    int inputFd() const override { return -1; }
    void sound(int hz) override { tones.push_back(hz); }
    void noSound() override { tones.push_back(0); }
    void suspend() override {}
    void resume() override {}

    void pressKey(std::uint8_t c) { keys.push_back(PcKey{c, 0}); }
    void pressExtended(std::uint8_t scan) { keys.push_back(PcKey{0, scan}); }

    std::deque<PcKey> keys;
    std::vector<int> tones;
    int renders = 0;
};

}  // namespace varn
