/*
 * Checks how a call settles on CP437 or UTF-8: by the cursor test, by the caller's own choice and
 * by what the client told at connect. A fake port sits below the translating port that the session
 * owns, so the tests see the raw bytes on the line while they ask the session's port for the
 * charset. The fake queues its report as soon as the request is sent, and the clock is read before
 * and after to bound the wait. Tests call SetUp() again to go on with an empty line. The last test
 * feeds the report reader alone, byte by byte.
 */
#include "line/terminal_detection.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/utf8_translation.h"

namespace varn {
namespace {

// A caller's terminal on a fake line: it answers a cursor-position request
// with `report` (nothing when empty), and its client tells `peer`.
class TerminalPort final : public Port {
public:
    bool init() override { return true; }
    void release() override {}
    void setSpeed(std::int32_t, bool) override {}
    void setFlowControl(bool) override {}
    void setWatchdog(bool) override {}
    // The report is queued inside the send, so it is waiting before the sender can look for it.
    // The request has to come whole in one send: split over two calls it would be neither counted
    // nor answered.
    void send(std::string_view bytes) override {
        sent.append(bytes);
        if (bytes.find("\x1b[6n") != std::string_view::npos) {
            ++requests;
            type(report);
        }
    }
    void flush() override {}
    bool dataWaiting() override { return !input.empty(); }
    // A 0 is both the answer of an empty queue and a NUL byte; dataWaiting() before the call tells
    // them apart.
    std::uint8_t receive() override {
        if (input.empty()) return 0;
        auto c = static_cast<std::uint8_t>(input.front());
        input.pop_front();
        return c;
    }
    bool carrier() override { return true; }
    bool transmitterEmpty() override { return true; }
    void purgeInput() override { input.clear(); }
    void setDtr(bool) override {}
    int waitFd() const override { return -1; }
    PeerTerminal peerTerminal() override { return peer; }

    // Appended behind what is still unread, so keys typed before the request are read ahead of the
    // report.
    void type(std::string_view keys) { input.insert(input.end(), keys.begin(), keys.end()); }

    std::deque<char> input;
    std::string sent;
    std::string report;
    int requests = 0;
    PeerTerminal peer;
};

struct DetectionTest : ::testing::Test {
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    // Not owned: it points into the port that s.port holds. It goes stale when s.port is replaced,
    // and SetUp() sets it anew.
    TerminalPort* line = nullptr;

    // Renews the port and the terminal mode alone. The clock and the rest of the session, s.line
    // included, carry over when a test calls this again, so the case tables clear s.line
    // themselves.
    void SetUp() override {
        auto p = std::make_unique<TerminalPort>();
        // Taken before the move, which leaves p null.
        line = p.get();
        s.port = withCharsetTranslation(std::move(p));
        s.display.terminalMode = TerminalMode::ColorAnsi;
    }
    std::string typeAhead() {
        std::string keys;
        while (!s.display.typeAhead.empty()) keys += static_cast<char>(s.display.typeAhead.pop());
        return keys;
    }
};

TEST_F(DetectionTest, TheCursorTestEachWayAndNotAtAll) {
    struct Case {
        const char* what;
        // typedFirst is on the line before the test starts; report arrives in answer to the
        // request.
        std::string typedFirst, report;
        LineCharset before, after;
        // What must be left in the type-ahead, in CP437: the typed UTF-8 bytes C3 A9 come out as
        // the single byte 82.
        std::string keysAfter;
        std::string foundBy;
    } cases[] = {
        {"one column: UTF-8", "", "\x1b[7;2R", LineCharset::Cp437, LineCharset::Utf8, "", "Cursor Test"},
        {"two columns: CP437", "", "\x1b[7;3R", LineCharset::Utf8, LineCharset::Cp437, "", "Cursor Test"},
        {"no answer: as before", "", "", LineCharset::Utf8, LineCharset::Utf8, "", "No Answer"},
        {"no answer: CP437 as before", "", "", LineCharset::Cp437, LineCharset::Cp437, "", "No Answer"},
        {"keys typed meanwhile stay, in UTF-8 read as such", "a\xC3\xA9", "\x1b[7;2R", LineCharset::Cp437,
         LineCharset::Utf8, "a\x82", "Cursor Test"},
        {"garbage is typed keys, no decision", "", "\x1b[7;xR", LineCharset::Cp437, LineCharset::Cp437, "\x1b[7;xR",
         "No Answer"},
        {"an arrow key then the report", "\x1b[A", "\x1b[1;2R", LineCharset::Cp437, LineCharset::Utf8, "\x1b[A",
         "Cursor Test"},
        {"another column decides nothing", "", "\x1b[7;9R", LineCharset::Cp437, LineCharset::Cp437, "",
         "No Answer"},
        {"a report that never ends", "", "\x1b[" + std::string(40, '1'), LineCharset::Cp437, LineCharset::Cp437,
         "\x1b[" + std::string(40, '1'), "No Answer"},
    };
    for (const Case& c : cases) {
        SetUp();
        // Without this the mark of the case before would still stand, and the test, which runs
        // once a call, would be skipped.
        s.line = {};
        s.line.charsetFoundBy = "No Answer";
        s.port->setCharset(c.before);
        line->type(c.typedFirst);
        line->report = c.report;
        const std::int64_t start = clock.monotonicMs();
        runCursorTest(s);
        // The CR puts the cursor in column 1. C3 A9 is then one character on a UTF-8 screen and
        // two on a CP437 screen, so the cursor stands in column 2 or 3 when ESC[6n asks. The last
        // CR and ESC[K wipe the probe away. The bytes are the same whichever charset was set
        // before, so the probe goes out untranslated.
        EXPECT_EQ(line->sent, "\r\xC3\xA9\x1b[6n\r\x1b[K") << c.what;
        EXPECT_EQ(s.port->charset(), c.after) << c.what;
        EXPECT_EQ(typeAhead(), c.keysAfter) << c.what;
        EXPECT_EQ(s.line.charsetFoundBy, c.foundBy) << c.what;
        // Never longer than the second, and no longer than the answer takes.
        EXPECT_LE(clock.monotonicMs() - start, kCursorTestWaitMs + 50) << c.what;
        if (c.foundBy == "Cursor Test") {
            EXPECT_LT(clock.monotonicMs() - start, 100) << c.what;
        }
    }
}

TEST_F(DetectionTest, TheTestRunsOnceForAnAnsiCallerWhoHasNotChosen) {
    line->report = "\x1b[3;2R";
    s.display.terminalMode = TerminalMode::NonAnsi;
    runCursorTest(s);
    EXPECT_EQ(line->requests, 0);

    // The call under NonAnsi must not have used up the one test: it still runs now, and the second
    // call adds no request.
    s.display.terminalMode = TerminalMode::BwAnsi;
    runCursorTest(s);
    runCursorTest(s);
    EXPECT_EQ(line->requests, 1);
    EXPECT_EQ(s.port->charset(), LineCharset::Utf8);

    // The caller's choice stands against any later test.
    SetUp();
    // This report would switch the line to UTF-8 if the test ran, so CP437 below shows that it did
    // not.
    line->report = "\x1b[3;2R";
    chooseCharset(s, LineCharset::Cp437);
    // Takes away the once-only mark, so that the caller's choice alone has to hold the test back.
    s.line.cursorTested = false;
    runCursorTest(s);
    EXPECT_EQ(line->requests, 0);
    EXPECT_EQ(s.port->charset(), LineCharset::Cp437);
    EXPECT_EQ(charsetLogText(s), "Character Set: CP437 (Chosen)");

    // A local caller, and a line that cannot translate, are left alone.
    SetUp();
    s.call.localLogon = true;
    runCursorTest(s);
    EXPECT_EQ(line->requests, 0);
    EXPECT_EQ(charsetLogText(s), "");
    s.call.localLogon = false;
    auto plain = std::make_unique<TerminalPort>();
    TerminalPort* untranslated = plain.get();
    // Drops the port that `line` points into; from here on `untranslated` is the one to look at.
    s.port = std::move(plain);
    runCursorTest(s);
    EXPECT_EQ(untranslated->requests, 0);
    EXPECT_EQ(charsetLogText(s), "");
}

// As the cases have it, a locale decides whatever the terminal is called. Without one, SyncTERM
// decides for CP437, while xterm decides nothing and is merely added to the log text.
TEST_F(DetectionTest, WhatTheClientToldAtConnect) {
    struct Case {
        // In this order: answers still pending, terminal type, locale.
        PeerTerminal peer;
        LineCharset charset;
        std::string log;
    } cases[] = {
        {{false, "XTERM-256COLOR", "en_US.UTF-8"}, LineCharset::Utf8,
         "Character Set: UTF-8 (Locale en_US.UTF-8), Terminal XTERM-256COLOR"},
        {{false, "", "C.utf8"}, LineCharset::Utf8, "Character Set: UTF-8 (Locale C.utf8)"},
        {{false, "xterm", "de_DE.ISO-8859-1@euro"}, LineCharset::Cp437,
         "Character Set: CP437 (Locale de_DE.ISO-8859-1@euro), Terminal xterm"},
        {{false, "SyncTERM", ""}, LineCharset::Cp437, "Character Set: CP437 (Terminal SyncTERM)"},
        {{false, "xterm", ""}, LineCharset::Cp437, "Character Set: CP437 (No Answer), Terminal xterm"},
        {{false, "", ""}, LineCharset::Cp437, "Character Set: CP437 (No Answer)"},
        {{true, "", ""}, LineCharset::Cp437, "Character Set: CP437 (No Answer)"},  // never told: a second's wait
    };
    for (const Case& c : cases) {
        SetUp();
        s.line = {};
        // Starts on the other charset, so that the CP437 seen after connecting was set by
        // detectCharsetAtConnect() itself.
        s.port->setCharset(LineCharset::Utf8);
        line->peer = c.peer;
        const std::int64_t start = clock.monotonicMs();
        detectCharsetAtConnect(s);
        // The banner is not held up: the answers are taken at the first question.
        EXPECT_EQ(clock.monotonicMs(), start) << c.log;
        EXPECT_EQ(s.port->charset(), LineCharset::Cp437) << c.log;
        settleConnectCharset(s);
        EXPECT_EQ(s.port->charset(), c.charset) << c.log;
        EXPECT_EQ(charsetLogText(s), c.log);
        EXPECT_LE(clock.monotonicMs() - start, c.peer.pending ? kNegotiationWaitMs + 50 : 50) << c.log;
    }
}

// A byte that may still belong to a report is held back, and comes out through passed() once the
// sequence proves to be something else. A second ESC gives the first one back and starts afresh. A
// column too large for an int stops at 9999 instead of overflowing.
TEST(CursorReport, Reader) {
    struct Case {
        std::string bytes;
        int column;  // 0: no report
        std::string passed;
    } cases[] = {
        {"\x1b[12;40R", 40, ""},
        {"x\x1b[1;2R", 2, "x"},
        {"\x1b\x1b[1;3R", 3, "\x1b"},
        {"\x1b[;2R", 0, "\x1b[;2R"},
        {"\x1b[2R", 0, "\x1b[2R"},
        {"\x1b[1;2;3R", 0, "\x1b[1;2;3R"},
        {"\x1bOA", 0, "\x1bOA"},
        {"\x1b[1;99999999999R", 9999, ""},
    };
    for (const Case& c : cases) {
        CursorReportReader r;
        std::string passed;
        int column = 0;
        for (char b : c.bytes) {
            auto result = r.take(static_cast<std::uint8_t>(b));
            if (result == CursorReportReader::Result::Done) column = r.column();
            // One byte can release several: ESC[2R could be a report up to its R, which shows that
            // the column is missing, and then the four bytes come back together.
            if (result == CursorReportReader::Result::NotReport) passed += r.passed();
        }
        EXPECT_EQ(column, c.column) << c.bytes;
        EXPECT_EQ(passed, c.passed) << c.bytes;
    }
}

}  // namespace
}  // namespace varn
