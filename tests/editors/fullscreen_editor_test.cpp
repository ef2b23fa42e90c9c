// The full-screen message editor: keys from the caller's line (control keys,
// ANSI cursor sequences, NUL + scan code) and the SysOp's keyboard against the
// line array they leave; word wrap, splitting and joining; the bell where a
// key would push text out; what the caller's screen shows; the end of the
// call inside the editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/program_exit.h"
#include "support/system_fixture.h"
#include "line/ansi_interpreter.h"
#include "editors/fullscreen_editor.h"

using namespace varn;
using sysfix::SysopCall;

namespace {

using Lines = std::vector<std::string>;

constexpr char kCtrlU = '\x15';

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// "L1" ... "Ln".
Lines numbered(int n) {
    Lines lines;
    for (int i = 1; i <= n; ++i) lines.push_back("L" + std::to_string(i));
    return lines;
}

// The attribute a colour sequence gives new characters.
std::uint8_t attributeOf(std::string_view sequence) {
    LocalScreen screen;
    AnsiState state;
    interpretAnsi(screen, state, sequence);
    return screen.attribute;
}

struct EditorTest : ::testing::Test {
    SysopCall call;
    Session& s = call.s;
    FakePort& port = *call.port;
    FullScreenHeader header{"JOHN DOE", "LUNCH", EditorSecurity::Private, {}};
    std::int64_t handedOutAt = 0;

    EditorTest() {
        // The SysOp's keys come one at a time, each once the editor waits
        // again, as a person types.
        handedOutAt = call.clock.monotonicMs();
        call.console.ready = [this] { return call.clock.monotonicMs() > handedOutAt; };
        call.console.onRead = [this](PcKey) { handedOutAt = call.clock.monotonicMs(); };
    }

    void setText(const Lines& lines) {
        s.input.editorLines.clearAll();
        for (std::size_t i = 0; i < lines.size(); ++i) s.input.editorLines.set(static_cast<int>(i) + 1, lines[i]);
    }
    // Lines 1 up to the last non-empty one.
    Lines text() const {
        Lines lines;
        for (int n = 1; n <= editorLineCountOf(s); ++n) lines.emplace_back(s.input.editorLines.text(n));
        return lines;
    }
    // Runs the editor over the caller's keys; Ctrl-U ends it.
    int edit(const std::string& keys) {
        port.type(keys + kCtrlU);
        return fullScreenEdit(s, header);
    }
    int bells() const {
        const std::string sent = port.sent();
        return static_cast<int>(std::count(sent.begin(), sent.end(), '\x07'));
    }
    // The caller's screen as it was just before the editor cleared it at its end.
    LocalScreen screenBeforeEnd() const {
        const std::string sent = port.sent();
        LocalScreen screen;
        screen.clear();
        AnsiState state;
        interpretAnsi(screen, state, sent.substr(0, sent.rfind("\x1b[2J")));
        return screen;
    }
    static std::string row(const LocalScreen& screen, int r) { return SysopCall::rowText(screen, r); }
};

struct KeyCase {
    const char* name;
    Lines before;
    std::string keys;  // 'X' marks where the cursor ended up
    Lines after;
};

void runCases(EditorTest& t, const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        t.port.input.clear();
        t.setText(c.before);
        t.edit(c.keys);
        EXPECT_EQ(t.text(), c.after);
        EXPECT_TRUE(t.port.input.empty());
    }
}

}  // namespace

TEST_F(EditorTest, ControlKeysEditTheLines) {
    const Lines hw{"hello world"};
    runCases(*this, {
        {"typing into an empty text", {}, "abc", {"abc"}},
        {"the cursor starts at the end of the last line", {"one", "two"}, "X", {"one", "twoX"}},
        {"Ctrl-W column 1", hw, "\x17X", {"Xhello world"}},
        {"Ctrl-A onto the word", hw, "\x01X", {"hello Xworld"}},
        {"Ctrl-A twice: column 1", hw, "\x01\x01X", {"Xhello world"}},
        {"Ctrl-A at column 1: end of the line above", {"ab", "cd"}, "\x17\x01X", {"abX", "cd"}},
        {"Ctrl-F after the blank", hw, "\x17\x06X", {"hello Xworld"}},
        {"Ctrl-F at the end: next line", {"ab", "cd"}, "\x05\x10\x06X", {"ab", "Xcd"}},
        {"Ctrl-S left, Ctrl-D right", hw, "\x13\x13\x13\x04X", {"hello worXld"}},
        {"Ctrl-D stops at the line end", hw, "\x04\x04X", {"hello worldX"}},
        {"Ctrl-P end of line", {"ab", "cd"}, "\x05\x17\x10X", {"abX", "cd"}},
        {"Ctrl-E up keeps the column within the line", {"a", "bcd"}, "\x05X", {"aX", "bcd"}},
        {"Ctrl-X down", {"ab", "cd"}, "\x05\x17\x18X", {"ab", "Xcd"}},
        {"insert mode inserts", hw, "\x17J", {"Jhello world"}},
        {"Ctrl-V overwrite replaces", hw, "\x16\x17J", {"Jello world"}},
        {"BS rubs out left", hw, "\b\b", {"hello wor"}},
        {"DEL rubs out as BS does", hw, "\x7f", {"hello worl"}},
        {"BS at column 1 goes up without joining", {"ab", "cd"}, "\x17\bX", {"abX", "cd"}},
        {"Ctrl-G deletes under the cursor", hw, "\x17\x07", {"ello world"}},
        {"Ctrl-G at the line end does nothing", {"ab", "cd"}, "\x05\x10\x07", {"ab", "cd"}},
        {"Ctrl-T deletes the word", hw, "\x17\x14", {" world"}},
        {"TAB is eight blanks", hw, "\x17\tX", {"        Xhello world"}},
        {"CR splits and follows", hw, "\x01\rX", {"hello ", "Xworld"}},
        {"CR at the end opens a line", {"ab", "cd"}, "\x05\x10\rX", {"ab", "X", "cd"}},
        {"Ctrl-N splits, the cursor stays", hw, "\x01\x0eX", {"hello X", "world"}},
        {"Ctrl-J joins the next line", {"one", "two", "three"}, "\x05\x05\x10\nX", {"oneXtwo", "three"}},
        {"Ctrl-J takes an empty line away", {"one", "", "two"}, "\x05\x05\x10\n", {"one", "two"}},
        {"Ctrl-Y deletes the line", {"a", "bb", "c"}, "\x05\x19X", {"a", "cX"}},
        {"Ctrl-Y on the only line", hw, "\x19", {}},
        {"characters above 127 are text", {}, "\x82\xe9", {"\x82\xe9"}},
        {"other control keys do nothing", hw, "\x02\x0b", {"hello world"}},
    });
}

TEST_F(EditorTest, TerminalCursorSequencesAndScanCodes) {
    const Lines ab{"aaa", "bbb"};
    runCases(*this, {
        {"ESC [ A up", ab, "\x1b[AX", {"aaaX", "bbb"}},
        {"ESC [ B down", ab, "\x1b[A\x1b[B\x1b[BX", {"aaa", "bbb", "X"}},
        {"ESC [ D left", ab, "\x1b[DX", {"aaa", "bbXb"}},
        {"ESC [ C right", ab, "\x1b[H\x1b[CX", {"aaa", "bXbb"}},
        {"ESC [ H column 1, ESC [ K end", ab, "\x1b[HY\x1b[KX", {"aaa", "YbbbX"}},
        {"a count before the final byte is read and passed over", ab, "\x1b[2AX", {"aaaX", "bbb"}},
        {"ESC [ n toggles insert", ab, "\x1b[n\x1b[HX", {"aaa", "Xbb"}},
        {"ESC [ 24 ~ rubs out", ab, "\x1b[24~", {"aaa", "bb"}},
        {"ESC [ 1 ~ home, ESC [ 4 ~ end", ab, "\x1b[1~Y\x1b[4~X", {"aaa", "YbbbX"}},
        {"ESC [ 3 ~ deletes under the cursor", ab, "\x1b[H\x1b[3~", {"aaa", "bb"}},
        {"ESC [ F end", ab, "\x1b[H\x1b[FX", {"aaa", "bbbX"}},
        {"NUL H up", ab, std::string("\0H", 2) + "X", {"aaaX", "bbb"}},
        {"NUL G home, NUL O end", ab, std::string("\0G", 2) + "Y" + std::string("\0O", 2) + "X", {"aaa", "YbbbX"}},
        {"NUL K left, NUL M right", ab, std::string("\0K\0K\0M", 6) + "X", {"aaa", "bbXb"}},
        {"NUL S deletes; at the end it joins", ab,
         std::string("\0H\0S", 4) + "X", {"aaaXbbb"}},
        {"NUL s word left, NUL t word right", {"one two three"},
         std::string("\0s\0s\0t", 6) + "X", {"one two Xthree"}},
        {"NUL R toggles insert", ab, std::string("\0R\0G", 4) + "X", {"aaa", "Xbb"}},
        {"NUL with a scan code the editor does not know", ab, std::string("\0;", 2) + "X", {"aaa", "bbbX"}},
    });
}

TEST_F(EditorTest, EscEndsTheEditorUnlessASequenceFollows) {
    // A lone Esc ends the editor after a second with nothing following.
    setText({"text"});
    port.type("ab\x1b");
    const std::int64_t start = call.clock.monotonicMs();
    EXPECT_EQ(fullScreenEdit(s, header), 1);
    EXPECT_GE(call.clock.monotonicMs() - start, 1000);
    EXPECT_EQ(text(), Lines{"textab"});
    EXPECT_FALSE(s.guards.fullScreenActive);

    // An Esc followed by anything but '[' ends it too; the byte is kept for
    // what reads next.
    port.type("\x1bY");
    fullScreenEdit(s, header);
    EXPECT_EQ(s.display.typeAhead.text(), "Y");
    s.display.typeAhead.clear();

    // A sequence with a final byte the editor does not know ends it.
    port.type("\x1b[Z" "after");
    fullScreenEdit(s, header);
    EXPECT_EQ(text(), Lines{"textab"});
    port.input.clear();

    // The SysOp's Esc ends it at once.
    handedOutAt = call.clock.monotonicMs();
    call.console.press("\x1b");
    const std::int64_t localStart = call.clock.monotonicMs();
    fullScreenEdit(s, header);
    EXPECT_LT(call.clock.monotonicMs() - localStart, 1000);
    // The screen is cleared when the editor is done, the cursor put home.
    EXPECT_EQ(port.sent().substr(port.sent().size() - 7), "\x1b[2J\x1b[H");
}

TEST_F(EditorTest, SysopKeyboardCursorKeysAndTyping) {
    setText({"aaa", "bbb"});
    call.console.pressExtended(0x48);  // Up
    call.console.pressExtended(0x47);  // Home
    call.console.press("Y");
    call.console.pressExtended(0x4F);  // End
    call.console.pressExtended(0x50);  // Down
    call.console.pressExtended(0x4B);  // Left
    call.console.press("X\x15");
    fullScreenEdit(s, header);
    EXPECT_EQ(text(), (Lines{"Yaaa", "bbXb"}));
    EXPECT_TRUE(call.console.keys.empty());
}

TEST_F(EditorTest, WordWrapAtTheLineEnd) {
    const std::string full = repeat('a', 66) + " bcdef";  // 72 characters
    runCases(*this, {
        {"the last word moves to a new line", {full}, "gX", {repeat('a', 66), "bcdefgX"}},
        {"the lines below move down", {full, "next"}, "\x05\x10gX", {repeat('a', 66), "bcdefgX", "next"}},
        {"a blank typed at the end opens an empty line", {full}, " X", {full, "X"}},
        {"without a blank only the character moves", {repeat('a', 72)}, "bc", {repeat('a', 72), "bc"}},
        {"typing runs on line after line",
         {},
         repeat('w', 10) + " " + repeat('y', 60) + " zzzz",
         {repeat('w', 10) + " " + repeat('y', 60), "zzzz"}},
        {"overwriting a full line keeps wrapping away", {repeat('a', 72)}, "\x16\x17Q", {"Q" + repeat('a', 71)}},
    });
}

TEST_F(EditorTest, WrapOntoEmptyLinesMovesTheWordOnScreen) {
    setText({repeat('a', 66) + " bcdef"});
    port.type("g");
    port.type(std::string(1, kCtrlU));
    port.clearSent();
    fullScreenEdit(s, header);
    // The part of the word already shown is rubbed out and the word reprinted
    // at the start of the next row.
    EXPECT_NE(port.sent().find("\b \b\b \b\b \b\b \b\b \b\x1b[7;6Hbcdefg"), std::string::npos);
    const LocalScreen screen = screenBeforeEnd();
    EXPECT_EQ(row(screen, 6), "     " + repeat('a', 66));
    EXPECT_EQ(row(screen, 7), "     bcdefg");
}

TEST_F(EditorTest, KeysThatWouldPushTextOutRingTheBellInstead) {
    const Lines lines150 = numbered(150);
    Lines fullLast = numbered(149);
    fullLast.push_back(repeat('z', 72));
    struct Refusal {
        const char* name;
        Lines before;
        std::string keys;
        int bells;
    };
    const std::vector<Refusal> refusals{
        {"typing on a full line 150", fullLast, "y", 1},
        {"a TAB on a full line 150 rings once", fullLast, "\t", 1},
        {"wrapping while line 150 holds text", [] {
             Lines l = numbered(150);
             l[0] = repeat('a', 72);
             return l;
         }(), std::string(9, '\x12') + "\x10q", 1},
        {"CR while line 150 holds text", lines150, "\x12\r", 1},
        {"Ctrl-N while line 150 holds text", lines150, "\x12\x0e", 1},
        {"joining lines that do not fit into 72", {repeat('a', 40), repeat('b', 40)}, "\x05\x10\n", 1},
        {"the Del key joining lines that do not fit", {repeat('a', 40), repeat('b', 40)},
         std::string("\0H\0O\0S", 6), 1},
        {"inserting into a full line", {repeat('a', 72)}, "\x17X", 1},
        {"CR on line 150 does nothing", fullLast, "\r\x0e", 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        port.clearSent();
        setText(r.before);
        edit(r.keys);
        EXPECT_EQ(text(), r.before);
        EXPECT_EQ(bells(), r.bells);
        EXPECT_TRUE(port.input.empty());
    }

    // After a refusal the caller goes on: a join that fits still joins.
    setText({repeat('a', 40), repeat('b', 32), "c"});
    edit("\x05\x05\x10\n\n");
    EXPECT_EQ(text(), (Lines{repeat('a', 40) + repeat('b', 32), "c"}));
}

TEST_F(EditorTest, TheScreenShowsHeaderRulerWindowAndCursor) {
    setText({"first line", "second"});
    edit("");
    const LocalScreen screen = screenBeforeEnd();
    EXPECT_EQ(row(screen, 1), "           To: JOHN DOE" + repeat(' ', 31) + "Insert Mode: On");
    EXPECT_EQ(row(screen, 2), "      Subject: LUNCH" + repeat(' ', 34) + "(Ctrl-Z) Help");
    EXPECT_EQ(row(screen, 3), "     Security: Private" + repeat(' ', 32) + "(Esc) Done With Message");
    EXPECT_EQ(row(screen, 4), "");
    EXPECT_EQ(row(screen, 5), "    (" + repeat('-', 72) + ")");
    EXPECT_EQ(row(screen, 6), "     first line");
    EXPECT_EQ(row(screen, 7), "     second");
    EXPECT_EQ(row(screen, 8), "");
    // The cursor rests after "second": row 7, column 7 + 5.
    EXPECT_EQ(screen.cursorRow, 6);
    EXPECT_EQ(screen.cursorCol, 11);

    // The colours of the fields.
    const std::uint8_t cyan = attributeOf("\x1b[36;1m");
    const std::uint8_t white = attributeOf("\x1b[37;1m");
    const std::uint8_t red = attributeOf("\x1b[31;1m");
    const std::uint8_t green = attributeOf("\x1b[32;1m");
    const std::uint8_t yellow = attributeOf("\x1b[33;1m");
    EXPECT_EQ(screen.at(0, 11).attr, cyan);   // "To: "
    EXPECT_EQ(screen.at(0, 15).attr, white);  // the addressee
    EXPECT_EQ(screen.at(0, 67).attr, red);    // "On"
    EXPECT_EQ(screen.at(2, 15).attr, green);  // "Private"
    EXPECT_EQ(screen.at(1, 54).attr, yellow);
    EXPECT_EQ(screen.at(4, 4).attr, cyan);    // the ruler
    EXPECT_EQ(screen.at(5, 5).attr, white);   // the text

    // Ctrl-V redraws the indicator only.
    port.clearSent();
    edit("\x16");
    EXPECT_NE(port.sent().find("\x1b[1;55HInsert Mode: \x1b[31;1mOff"), std::string::npos);
    EXPECT_EQ(row(screenBeforeEnd(), 1).substr(54), "Insert Mode: Off");

    // The caller's text and the header fields are shown as they are, never
    // taken for macros.
    s.display.hooks.expandMacros = [](auto& , std::string_view) { return std::string("EXPANDED"); };
    header.to = "$USER$";
    setText({"costs $5 or $6"});
    port.clearSent();
    edit("");
    EXPECT_EQ(row(screenBeforeEnd(), 1).substr(11, 10), "To: $USER$");
    EXPECT_EQ(row(screenBeforeEnd(), 6), "     costs $5 or $6");
    header.to = "JOHN DOE";

    // The other securities.
    header.security = EditorSecurity::Password;
    port.clearSent();
    edit("");
    EXPECT_EQ(row(screenBeforeEnd(), 3).substr(5, 18), "Security: Password");
    header.security = EditorSecurity::Public;
    port.clearSent();
    edit("");
    EXPECT_EQ(row(screenBeforeEnd(), 3).substr(5, 16), "Security: Public");
}

TEST_F(EditorTest, TheWindowScrollsByNineAndPagesByEighteen) {
    // Forty lines: the cursor starts on line 40 with line 32 at the top.
    setText(numbered(40));
    edit("");
    LocalScreen screen = screenBeforeEnd();
    EXPECT_EQ(row(screen, 6), "     L32");
    EXPECT_EQ(row(screen, 14), "     L40");
    EXPECT_EQ(screen.cursorRow, 13);

    // Nine lines up leaves the window at the top: line 23 comes to the top.
    port.clearSent();
    edit(std::string(9, '\x05') + "X");
    screen = screenBeforeEnd();
    EXPECT_EQ(row(screen, 6), "     L23");
    EXPECT_EQ(row(screen, 14), "     L31X");
    EXPECT_EQ(screen.cursorRow, 13);
    EXPECT_EQ(screen.cursorCol, 9);

    // Page up: both the cursor and the top go back by 18, column 1.
    setText(numbered(40));
    port.clearSent();
    edit("\x12X");
    screen = screenBeforeEnd();
    EXPECT_EQ(row(screen, 6), "     L14");
    EXPECT_EQ(row(screen, 14), "     XL22");

    // Near the end, lines past 150 show as red stars and page down never
    // goes past line 150.
    setText(numbered(150));
    port.clearSent();
    edit("\x03\x03\x03X");
    screen = screenBeforeEnd();
    EXPECT_EQ(row(screen, 6), "     XL150");
    EXPECT_EQ(row(screen, 7), "     ***");
    EXPECT_EQ(row(screen, 23), "     ***");
    EXPECT_EQ(screen.at(6, 5).attr, attributeOf("\x1b[31;1m"));
    EXPECT_EQ(text().back(), "XL150");

    // Line down stops at 150 as well.
    setText(numbered(150));
    port.clearSent();
    edit("\x18\x18X");
    EXPECT_EQ(text().back(), "L150X");
}

TEST_F(EditorTest, QuotingInsertsTheChosenLinesAtTheCursor) {
    const Lines original = numbered(10);
    int reads = 0;
    header.quoteSource = [&](auto& ) {
        ++reads;
        return original;
    };
    s.display.pageLength = 0;
    setText({"Hi there", "", "bye"});
    // Up to line 2, quote lines 3 to 5, then type on.
    edit("\x05\x0f" "3\r5\r" "X");
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(text(), (Lines{"Hi there", ">L3", ">L4", ">L5", "", "byeX"}));
    EXPECT_NE(port.sent().find("  3: "), std::string::npos);
    EXPECT_NE(port.sent().find("Line to Start Quote, (Enter)=abort"), std::string::npos);

    // Ctrl-Q with Enter quotes the single start line; an end below the start
    // or past the last line, or no start, quotes nothing.
    struct QuoteCase {
        std::string answers;
        Lines after;
    };
    for (const QuoteCase& q : std::vector<QuoteCase>{
             {"7\r\r", {"a", ">L7"}},
             {"7\r6\r", {"a"}},
             {"7\r11\r", {"a"}},
             {"\r", {"a"}},
             {"0\r", {"a"}},
         }) {
        SCOPED_TRACE(q.answers);
        setText({"a"});
        edit("\r\x11" + q.answers);
        EXPECT_EQ(text(), q.after);
    }

    // Without a message to quote, the keys do nothing.
    header.quoteSource = nullptr;
    setText({"a"});
    edit("\x0f\x11X");
    EXPECT_EQ(text(), Lines{"aX"});
}

TEST_F(EditorTest, QuotingNeverPushesTextPastLine150) {
    header.quoteSource = [](auto& ) { return numbered(10); };
    s.display.pageLength = 0;
    // 147 lines in use: three of the five chosen lines fit, the bell tells of the rest.
    Lines lines = numbered(147);
    setText(lines);
    port.clearSent();
    edit("\x12\x12\x0f" "1\r5\r");
    const Lines after = text();
    ASSERT_EQ(after.size(), 150u);
    EXPECT_EQ(after.back(), "L147");
    EXPECT_EQ(bells(), 1);
    const int at = 147 - 36;  // the cursor's line after two pages up
    EXPECT_EQ(after[static_cast<std::size_t>(at) - 1], ">L1");
    EXPECT_EQ(after[static_cast<std::size_t>(at) + 1], ">L3");
    EXPECT_EQ(after[static_cast<std::size_t>(at) + 2], "L" + std::to_string(at));
}

TEST_F(EditorTest, HelpShowsThenRedraws) {
    setText({"text"});
    edit("\x1aZX");
    EXPECT_NE(port.sent().find("Press (Any Key) to Continue"), std::string::npos);
    EXPECT_EQ(text(), Lines{"textX"});  // the key that ended the help is not typed
    const LocalScreen screen = screenBeforeEnd();
    EXPECT_EQ(row(screen, 6), "     textX");
}

TEST_F(EditorTest, TheDosShellAndChatGiveTheEditorScreenBack) {
    setText({"text"});
    bool insideActive = false;
    s.sysop.hooks.runShell = [&](auto& ss) { insideActive = ss.guards.fullScreenActive; };
    call.console.pressExtended(0x24);  // Alt-J
    call.console.press("X\x15");
    fullScreenEdit(s, header);
    EXPECT_TRUE(insideActive);
    EXPECT_EQ(text(), Lines{"textX"});
    // After the shell's notice the editor's screen is drawn again.
    const std::string sent = port.sent();
    const std::size_t notice = sent.find("SysOp Shelling to DOS, Please Wait ...");
    ASSERT_NE(notice, std::string::npos);
    EXPECT_NE(sent.find("(Esc) Done With Message", notice), std::string::npos);
    EXPECT_FALSE(s.guards.fullScreenActive);
    // Outside the editor the hook is the one that was there before.
    int redraws = 0;
    s.sysop.hooks.redrawFullScreen = [&](auto& ) { ++redraws; };
    setText({});
    edit("");
    s.sysop.hooks.redrawFullScreen(s);
    EXPECT_EQ(redraws, 1);
}

TEST_F(EditorTest, CarrierLossEndsTheCallInsideTheEditor) {
    setText({"draft"});
    port.type(" more");
    // A key on the console that never comes lets the test see every wait:
    // once the caller's keys are read, the carrier goes.
    call.console.press("?");
    call.console.ready = [this] {
        if (port.input.empty()) port.carrierOn = false;
        return false;
    };
    int code = -1;
    try {
        fullScreenEdit(s, header);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(call.logTexts().empty());
    EXPECT_NE(call.logTexts()[0].find("JOHN DOE Dropped Carrier"), std::string::npos);
    EXPECT_EQ(text(), Lines{"draft more"});
    EXPECT_FALSE(s.guards.fullScreenActive);
}

TEST_F(EditorTest, TheIdleLimitRingsThenEndsTheCall) {
    s.cfg.keyboardIdleLimit = 120;
    setText({"draft"});
    // A console key that never comes: every pass of the wait is seen.
    const std::int64_t start = call.clock.monotonicMs();
    std::int64_t bellAt = -1;
    std::int64_t lastEditorPass = -1;
    call.console.press("?");
    call.console.ready = [&] {
        const std::string sent = port.sent();
        if (bellAt < 0 && sent.find('\x07') != std::string::npos) bellAt = call.clock.monotonicMs() - start;
        if (sent.find("Keyboard Idle") == std::string::npos) lastEditorPass = call.clock.monotonicMs() - start;
        return false;
    };
    int code = -1;
    try {
        fullScreenEdit(s, header);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_GT(bellAt, 90000);
    EXPECT_LE(bellAt, 90100);
    EXPECT_GT(lastEditorPass, 119900);
    EXPECT_LE(lastEditorPass, 120100);
    EXPECT_EQ(bells(), 1);
    EXPECT_NE(port.sent().find("Keyboard Idle Time Exceeded ..."), std::string::npos);
}

TEST_F(EditorTest, TimeFromTheBankBringsTheEditorBack) {
    s.call.allowedToday = 60;
    int bank = 10;
    s.guards.hooks.timeBankMinutes = [&](auto& ) { return bank; };
    s.guards.hooks.emptyTimeBank = [&](auto& ) { bank = 0; };
    setText({"draft"});
    // The caller takes the offer when it comes, then types on.
    std::size_t offerAt = std::string::npos;
    call.console.press("?");
    call.console.ready = [&] {
        const std::string sent = port.sent();
        if (offerAt == std::string::npos) {
            offerAt = sent.find("Remove Time from Time Bank");
            if (offerAt != std::string::npos) port.type(std::string("\rX") + kCtrlU);
        }
        return false;
    };
    fullScreenEdit(s, header);
    ASSERT_NE(offerAt, std::string::npos);
    EXPECT_EQ(text(), Lines{"draftX"});
    EXPECT_EQ(bank, 0);
    // The offer cleared the screen; the editor's screen came back after it.
    const std::string sent = port.sent();
    EXPECT_LT(sent.rfind("\x1b[2J", offerAt), offerAt);
    EXPECT_NE(sent.find("(Esc) Done With Message", offerAt), std::string::npos);
    EXPECT_EQ(row(screenBeforeEnd(), 6), "     draftX");
}

TEST_F(EditorTest, ALocalLogonSendsNothingToTheLine) {
    s.call.localLogon = true;
    setText({"text"});
    call.console.press("ab\x1b");
    EXPECT_EQ(fullScreenEdit(s, header), 1);
    EXPECT_EQ(text(), Lines{"textab"});
    EXPECT_EQ(port.sent(), "");
    EXPECT_EQ(row(s.screen, 6), "");  // the local screen is cleared at the end
}

TEST_F(EditorTest, TheLineCountIsTheLastNonEmptyLine) {
    setText({"a", "", "c", "", ""});
    EXPECT_EQ(edit(""), 3);
    setText({});
    EXPECT_EQ(edit(""), 0);
    setText({"x"});
    EXPECT_EQ(edit("\x19"), 0);
}
