// The terminal console on a pseudo-terminal: how often it looks at the
// keyboard, and that a key a wait has found is never left for later.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/terminal_console.h"

namespace varn {
namespace {

struct TerminalConsoleTest : ::testing::Test {
    TerminalConsoleTest() {
        winsize ws{25, 80, 0, 0};
        if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
        ::setenv("TERM", "xterm", 1);
        console = std::make_unique<TerminalConsole>(slave, slave);
    }
    ~TerminalConsoleTest() override {
        console.reset();
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // The SysOp types; returns once the console's side can read it.
    void type(const char* text) {
        ASSERT_EQ(::write(master, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
        pollfd p{slave, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
    }
    int master = -1, slave = -1;
    std::unique_ptr<TerminalConsole> console;
};

// Between two looks at the terminal (kInputLookMs) a key may wait unseen,
// but a wait on the console's descriptor that has ended makes the next
// question look at once: a key is never left for the next wait slice.
TEST_F(TerminalConsoleTest, AKeyFoundByAWaitIsSeenAtOnce) {
    ASSERT_TRUE(console) << "no pseudo-terminal";
    EXPECT_FALSE(console->keyWaiting());  // looks: nothing yet
    type("x");
    console->inputWaitEnded();
    ASSERT_TRUE(console->keyWaiting());
    EXPECT_EQ(console->readKey().code, 'x');
    EXPECT_FALSE(console->keyWaiting());
}

// A wait that ran out with nothing readable spares the next look, but an Esc
// that may start a key sequence is finished by time: the looks after such a
// wait still go on, and the lone Esc comes out once its pause is over.
TEST_F(TerminalConsoleTest, ALoneEscComesOutAfterWaitsThatFoundNothing) {
    ASSERT_TRUE(console) << "no pseudo-terminal";
    type("\x1b");
    console->inputWaitEnded(true);
    EXPECT_FALSE(console->keyWaiting());  // read, but it may be the start of a sequence
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        pollfd p{slave, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 10), 0);
        console->inputWaitEnded(false);
        seen = console->keyWaiting();
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(console->readKey().code, 27);
}

}  // namespace
}  // namespace varn
