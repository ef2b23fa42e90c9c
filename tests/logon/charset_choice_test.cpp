// The caller whose screen shows the wrong characters says at the terminal-type
// prompt which it shows; the rest of the call is sent so.
#include <gtest/gtest.h>

#include <string>

#include "core/session.h"
#include "line/output.h"
#include "logon/logon.h"
#include "platform/utf8_translation.h"
#include "support/system_fixture.h"

using namespace varn;
using sysfix::LogonSystem;

namespace {

TEST(CharsetChoice, AKeyAfterTheTerminalTypeSetsTheCharsetForTheCall) {
    struct Case {
        const char* answer;
        LineCharset start, chosen;
        TerminalMode mode;
    } cases[] = {
        {"CU", LineCharset::Cp437, LineCharset::Utf8, TerminalMode::ColorAnsi},
        {"c u", LineCharset::Cp437, LineCharset::Utf8, TerminalMode::ColorAnsi},
        {"nu", LineCharset::Cp437, LineCharset::Utf8, TerminalMode::NonAnsi},
        {"CI", LineCharset::Utf8, LineCharset::Cp437, TerminalMode::ColorAnsi},
        {"b i", LineCharset::Utf8, LineCharset::Cp437, TerminalMode::BwAnsi},
    };
    for (const Case& c : cases) {
        LogonSystem sys;
        sys.s.port = withCharsetTranslation(std::move(sys.s.port));
        sys.s.port->setCharset(c.start);
        sys.line->answer(c.answer);
        EXPECT_FALSE(askTerminalType(sys.s, TerminalTypeAsked::AtLogon)) << c.answer;
        EXPECT_EQ(sys.s.display.terminalMode, c.mode) << c.answer;
        EXPECT_EQ(sys.s.port->charset(), c.chosen) << c.answer;
        // Chosen: no cursor test, now or later.
        EXPECT_EQ(sys.line->output.find("\x1b[6n"), std::string::npos) << c.answer;
        sys.line->output.clear();
        sys.line->answer("C");
        askTerminalType(sys.s, TerminalTypeAsked::ByCommand);
        EXPECT_EQ(sys.line->output.find("\x1b[6n"), std::string::npos) << c.answer;
        EXPECT_EQ(sys.s.port->charset(), c.chosen) << c.answer;

        sys.line->output.clear();
        printLine(sys.s, 0, "\xC9\xCD\xBB");
        EXPECT_EQ(sys.line->output, c.chosen == LineCharset::Utf8 ? "\u2554\u2550\u2557" : "\xC9\xCD\xBB") << c.answer;
        // The SysOp's screen shows the same either way.
        EXPECT_EQ(sys.s.screen.at(sys.s.screen.cursorRow, sys.s.screen.cursorCol - 3).ch, 0xC9) << c.answer;
    }
}

}  // namespace
