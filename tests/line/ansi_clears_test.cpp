// Clears for today's terminals: an ANSI caller's screen is cleared and the
// cursor put home however the system asks for it; a Non ANSI caller gets the
// form feed; the SysOp's screen is not concerned.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/session.h"
#include "line/output.h"
#include "line/serial.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"

namespace varn {
namespace {

TEST(AnsiClears, Table) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\f", "\x1b[2J\x1b[H"},
        {"a\fb\f", "a\x1b[2J\x1b[Hb\x1b[2J\x1b[H"},
        {"\x1b[2J", "\x1b[2J\x1b[H"},
        {"\x1b[0m\x1b[2Jtext", "\x1b[0m\x1b[2J\x1b[Htext"},
        {"\x1b[2J\x1b[H", "\x1b[2J\x1b[H"},
        {"\x1b[2J\x1b[10;5H", "\x1b[2J\x1b[H\x1b[10;5H"},
        {"\x1b[2K\x1b[J", "\x1b[2K\x1b[J"},
        {"\x1b[2", "\x1b[2"},
    };
    for (const Case& c : cases) EXPECT_EQ(ansiClears(c.in), c.out) << c.in;
}

TEST(AnsiClears, ByTerminalType) {
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    auto p = std::make_unique<FakePort>();
    FakePort* port = p.get();
    s.port = std::move(p);
    struct Case {
        TerminalMode mode;
        std::string sent;
    } cases[] = {
        {TerminalMode::NonAnsi, "\f\fx\x1b[2J"},
        {TerminalMode::BwAnsi, "\x1b[2J\x1b[H\x1b[2J\x1b[Hx\x1b[2J\x1b[H"},
        {TerminalMode::ColorAnsi, "\x1b[2J\x1b[H\x1b[2J\x1b[Hx\x1b[2J\x1b[H"},
    };
    for (const Case& c : cases) {
        port->clearSent();
        s.display.terminalMode = c.mode;
        s.screen.at(5, 5).ch = 'Q';
        clearScreens(s);
        EXPECT_EQ(s.screen.at(5, 5).ch, ' ');
        sendRemoteText(s, "\fx\x1b[2J");
        EXPECT_EQ(port->sent(), c.sent);
    }
}

}  // namespace
}  // namespace varn
