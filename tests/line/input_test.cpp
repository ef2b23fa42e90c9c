// Prompted input: keystrokes in, the answer, its words and flags out; the
// single key; the word-wrapping line reader; 7E1 callers; the idle limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "call/call_guards.h"
#include "line/input.h"

using namespace varn;

namespace {

// A caller on a fake line, an hour to go, four minutes of idle limit.
struct LineCall {
    // The session is constructed from clock and console, so it must stay declared after them.
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    FakePort* port = nullptr;

    explicit LineCall(TerminalMode terminalMode = TerminalMode::NonAnsi) {
        auto p = std::make_unique<FakePort>();
        // The session takes ownership of the port, so the plain pointer is kept before the move;
        // it stays good as long as s.port is not replaced.
        port = p.get();
        s.port = std::move(p);
        s.cfg.keyboardIdleLimit = 240;
        s.call.callStart = clock.epochSeconds();
        s.call.allowedToday = 3600;
        s.display.terminalMode = terminalMode;
    }
    void type(std::string_view keys) { port->type(keys); }
    std::string sent() const { return port->sent(); }
    // Answers one prompt ("Q" unless it has a text) and returns what went
    // to the caller for it.
    std::string prompt(Prompt p) {
        if (p.text.empty()) p.text = "Q";
        port->clearSent();
        promptInput(s, p);
        return sent();
    }
    // Runs f and gives the code of the ProgramExit it throws, or -1 when f returns normally; an
    // expected 0 thus proves that the call was ended.
    int exitCode(const std::function<void()>& f) {
        try {
            f();
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
};

std::vector<std::string> words(const InputState& in) {
    return {in.answerWords.begin(), in.answerWords.begin() + in.answerWordCount};
}

// What one answer echoes: everything after the "? " that ends the prompt.
std::string echoOf(const std::string& sent) { return sent.substr(sent.find("? ") + 2); }

}  // namespace

// One row of the table below. The rows are filled by position, so a new field in the middle would
// shift the values after it.
struct AnswerCase {
    const char* name;
    int maxLength;
    int width;
    const char* def;
    bool mask, raw, mark, date;
    std::string keys;
    std::string answer;
    // The words the answer is split into. They can be empty although the answer is not: a default
    // that came back after erasing leaves no words.
    std::vector<std::string> words;
    bool yes = false;
    bool no = false;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, KeystrokesGiveTheAnswerWordsAndFlags) {
    const AnswerCase& c = GetParam();
    LineCall call;
    call.type(c.keys);
    call.prompt({.maxLength = c.maxLength, .fieldWidth = c.width, .defaultAnswer = c.def ? c.def : "",
                 .mask = c.mask, .raw = c.raw, .mark = c.mark, .date = c.date});
    const InputState& in = call.s.input;
    EXPECT_EQ(in.inputAnswer, c.answer);
    EXPECT_EQ(words(in), c.words);
    EXPECT_EQ(in.answerIsYes, c.yes);
    EXPECT_EQ(in.answerIsNo, c.no);
    EXPECT_TRUE(call.port->input.empty()) << "every key up to the CR is read";
}

const std::string kLongWord(70, 'w');

// With a maximum length of 0 the 70 character word is kept whole in the answer, while its entry in
// the words is cut at 60. A default answers only when the prompt has a field and is not raw. Enter
// alone also gives the default's word and its yes or no flag; typing and erasing first gives its
// text but neither of them. A date needs digits alone: 010291 becomes 01/02/91, and a seventh
// digit is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        AnswerCase{"cutAtMaximumLength", 5, 0, nullptr, false, false, false, false, "ABCDEFG\r", "ABCDE", {"ABCDE"}},
        AnswerCase{"defaultOnEnter", 1, 1, "N", false, false, false, false, "\r", "N", {"N"}, false, true},
        AnswerCase{"defaultBackAfterErasing", 1, 1, "N", false, false, false, false, "Y\b\r", "N", {}, false, false},
        AnswerCase{"typedReplacesDefault", 1, 1, "N", false, false, false, false, "y\r", "y", {"y"}, true, false},
        AnswerCase{"defaultNeedsAField", 5, 0, "N", false, false, false, false, "\r", "", {}},
        AnswerCase{"blanksAroundAWord", 20, 0, nullptr, false, false, false, false, "  word  \r", "word", {"word"}},
        AnswerCase{"blanksAndSemicolonsSplit", 20, 0, nullptr, false, false, false, false, "R;3 x;;y\r", "R;3 x;;y",
                   {"R", "3", "x", "y"}},
        AnswerCase{"fifteenWordsAtMost", 60, 0, nullptr, false, false, false, false,
                   "a b c d e f g h i j k l m n o p q\r", "a b c d e f g h i j k l m n o p q",
                   {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o"}},
        AnswerCase{"wordsCutAtSixty", 0, 0, nullptr, false, false, false, false, kLongWord + "\r", kLongWord,
                   {std::string(60, 'w')}},
        AnswerCase{"escapeEmptiesTheAnswer", 20, 0, nullptr, false, false, false, false, "abc\x1b" "d\r", "d", {"d"}},
        AnswerCase{"controlKeysIgnored", 20, 0, nullptr, false, false, false, false, "a\x01\x02\n\tb\r", "ab", {"ab"}},
        AnswerCase{"delErasesAsBackspaceDoes", 20, 0, nullptr, false, false, false, false, "abc\x7f\x7f" "d\r", "ad",
                   {"ad"}},
        AnswerCase{"backspaceOnEmptyIsHarmless", 20, 0, nullptr, false, false, false, false, "\b\ba\bb\r", "b", {"b"}},
        AnswerCase{"highBytesAreCharacters", 20, 0, nullptr, false, false, false, false, "\x8e\xff\x8d\r", "\x8e\xff\x8d",
                   {"\x8e\xff\x8d"}},
        AnswerCase{"rawKeepsBlanks", 20, 0, nullptr, false, true, false, false, " a  \r", " a  ", {"a"}},
        AnswerCase{"rawLoneBlankIsOneWord", 20, 0, nullptr, false, true, false, false, " \r", " ", {" "}},
        AnswerCase{"rawTakesNoDefault", 5, 5, "DEF", false, true, false, false, "x\b\r", "", {}},
        AnswerCase{"markStoresX", 20, 0, nullptr, false, false, true, false, "ab c\r", "XX X", {"XX", "X"}},
        AnswerCase{"maskKeepsTheText", 20, 0, nullptr, true, false, false, false, "Secret\r", "Secret", {"Secret"}},
        AnswerCase{"dateSuppliesSlashes", 8, 0, nullptr, false, false, false, true, "010291\r", "01/02/91", {"01/02/91"}},
        AnswerCase{"dateBackspaceAfterSlash", 8, 0, nullptr, false, false, false, true, "01\b10291\r", "01/02/91",
                   {"01/02/91"}},
        AnswerCase{"dateIgnoresNonDigits", 8, 0, nullptr, false, false, false, true, "a0/1 b02x91\r", "01/02/91",
                   {"01/02/91"}},
        AnswerCase{"dateStopsAtMaximum", 8, 0, nullptr, false, false, false, true, "0102914\r", "01/02/91", {"01/02/91"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PromptInput, EchoShowsWhatIsStoredOrStarsAndIgnoredKeysAreNotEchoed) {
    LineCall call;
    call.type("ABCDEFG\r");
    EXPECT_EQ(echoOf(call.prompt({.maxLength = 5})), "ABCDE\r\n");

    call.type("pw\r");
    EXPECT_EQ(echoOf(call.prompt({.maxLength = 10, .mask = true})), "**\r\n");
    // The local screen shows the stars too.
    EXPECT_EQ(call.s.screen.at(call.s.screen.cursorRow - 1, 3).ch, '*');
    // The mask was that prompt's: the next prompt echoes again.
    call.type("pw\r");
    EXPECT_EQ(echoOf(call.prompt({.maxLength = 10})), "pw\r\n");

    call.type("01\b10291\r");
    // After 01 the slash is echoed at once. The backspace takes away the slash and the 1 together,
    // hence two rubouts, and the typed 1 brings the slash back.
    EXPECT_EQ(echoOf(call.prompt({.maxLength = 8, .date = true})), "01/\b \b\b \b1/02/91\r\n");

    call.type("a b\r");
    EXPECT_EQ(echoOf(call.prompt({.maxLength = 8, .mark = true})), "X X\r\n");
}

TEST(PromptInput, FieldAndDefaultInAnsiMode) {
    LineCall call(TerminalMode::BwAnsi);  // cursor moves, no colours
    const Prompt sure{.text = "Sure", .maxLength = 3, .fieldWidth = 5, .defaultAnswer = "N"};
    call.type("\r");
    // The default takes one of the field's five columns and the cursor skips the other four. Six
    // back from behind the closing bracket is the field's first column, where typing starts.
    EXPECT_EQ(call.prompt(sure), "Sure? (N\x1b[4C)\x1b[6D\r\n");

    call.type("yes\r");
    EXPECT_EQ(call.prompt(sure), "Sure? (N\x1b[4C)\x1b[6D \x1b[1Dyes\r\n");

    // Typed and erased: the default comes back on screen.
    call.type("y\b\r");
    EXPECT_EQ(call.prompt(sure), "Sure? (N\x1b[4C)\x1b[6D \x1b[1Dy\b \bN\r\n");
    EXPECT_EQ(call.s.input.inputAnswer, "N");
    // The restored default is the answer, but it has not been split into words.
    EXPECT_EQ(call.s.input.answerWordCount, 0);
}

TEST(PromptInput, GuideLineAndDefaultForNonAnsiCallers) {
    LineCall call;
    call.type("x\r");
    call.port->clearSent();
    // The guide brackets stand around columns 6 to 8, as Name with its question mark and blank
    // takes columns 0 to 5. Without cursor sequences the two characters of the default are stepped
    // back over with backspaces, and the x first blanks both.
    promptInput(call.s, {.text = "Name", .maxLength = 3, .fieldWidth = 3, .defaultAnswer = "AB", .guide = true});
    // The field's first blank stands above the first typed character.
    EXPECT_EQ(call.sent(), "     (   )\r\nName? AB\b\b  \b\bx\r\n");
}

TEST(PromptInput, ColoursOnlyForColourCallers) {
    LineCall call(TerminalMode::ColorAnsi);
    call.type("\r");
    // The brackets are sent in 36;1 and the answer in 37;1. The default fills the one column
    // field, so no cursor move to the right is needed, and two back covers the field and its
    // closing bracket.
    EXPECT_EQ(call.prompt({.text = "Go", .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"}),
              "Go? \x1b[36;1m(\x1b[37;1mY\x1b[36;1m)\x1b[2D\x1b[37;1m\r\n");
}

TEST(PromptInput, StackedAnswersAnswerTheNextPromptsWithoutWaiting) {
    LineCall call;
    // A tilde ends one answer and puts the rest on the stack, while blanks and semicolons only
    // split words within an answer.
    call.type("R;3~Y~ b c~~x\r");
    call.prompt({.maxLength = 20});
    EXPECT_EQ(call.s.input.inputAnswer, "R;3");
    EXPECT_EQ(words(call.s.input), (std::vector<std::string>{"R", "3"}));
    EXPECT_EQ(call.s.input.stackedAnswers, "Y~ b c~~x");

    call.type("later\r");  // stays at the port while the stack answers
    EXPECT_EQ(echoOf(call.prompt({.maxLength = 20})), "Y\r\n");
    EXPECT_TRUE(call.s.input.answerIsYes);
    call.prompt({.maxLength = 1});  // cut at the maximum length; the leading blank goes
    EXPECT_EQ(call.s.input.inputAnswer, "b");
    // The last, empty, stacked answer still answers a prompt, with its default.
    call.prompt({.maxLength = 5, .fieldWidth = 5, .defaultAnswer = "DEF"});
    EXPECT_EQ(call.s.input.inputAnswer, "DEF");
    // Unlike Enter typed on a default, the empty stacked answer gives no words.
    EXPECT_EQ(call.s.input.answerWordCount, 0);
    call.prompt({.maxLength = 20});
    EXPECT_EQ(call.s.input.inputAnswer, "x");
    EXPECT_EQ(call.port->input.size(), 6u);

    call.prompt({.maxLength = 20});
    EXPECT_EQ(call.s.input.inputAnswer, "later");

    // A masked prompt answered from the stack shows no password.
    call.type("x~secret\r");
    call.prompt({.maxLength = 20});
    EXPECT_EQ(echoOf(call.prompt({.maxLength = 20, .mask = true})), "******\r\n");
}

TEST(PromptInput, EndsWithoutNewlineOnRequestAndKeepsInPromptOnlyWhileRunning) {
    LineCall call;
    call.type("a\r");
    EXPECT_EQ(echoOf(call.prompt({.maxLength = 5, .noNewline = true})), "a");
    EXPECT_FALSE(call.s.input.inPrompt);
    EXPECT_EQ(call.s.display.lastKey, '\r');
}

TEST(PromptInput, KeysTypedAheadComeFirstThenTheConsoleThenThePort) {
    LineCall call;
    call.s.display.typeAhead.push("T");
    call.console.pressKey('L');
    // One key waits in each source; the CR comes from the port, so it is read last and ends the
    // prompt.
    call.type("P\r");
    call.prompt({.maxLength = 10});
    EXPECT_EQ(call.s.input.inputAnswer, "TLP");
}

TEST(PromptInput, DateTypedAheadStillGetsItsSlashes) {
    LineCall call;
    // The CR is part of the type-ahead, since nothing waits at the console or the port to end the
    // prompt.
    call.s.display.typeAhead.push("010291\r");
    call.prompt({.maxLength = 8, .date = true});
    EXPECT_EQ(call.s.input.inputAnswer, "01/02/91");
}

TEST(PromptInput, AMegabyteOfLineNoiseStaysBounded) {
    LineCall call;
    std::string noise;
    // Indexing the literal reaches the bytes after its embedded zero, so the six byte pattern,
    // zero included, repeats over the full megabyte.
    for (int i = 0; i < (1 << 20); ++i) noise += static_cast<char>("A\0\x8d\xff ;"[i % 6]);
    call.type(noise);
    call.type("\r");
    // A maximum length of 0 still leaves a ceiling of 250 characters, and the keys beyond it are
    // read and dropped.
    call.prompt({.maxLength = 0});
    const InputState& in = call.s.input;
    EXPECT_LE(in.inputAnswer.size(), 250u);
    EXPECT_LE(in.answerWordCount, 15);
    for (const std::string& w : in.answerWords) EXPECT_LE(w.size(), 60u);
    EXPECT_LT(call.sent().size(), 64u * 1024) << "refused keys are not echoed";
    EXPECT_TRUE(call.port->input.empty());
}

TEST(GetKey, ReturnsOnlyCrEscAndPrintableKeys) {
    LineCall call;
    // The explicit length copies the seven bytes as they are. The first six are passed over within
    // one call, and DEL is the first key that getKey returns.
    call.type(std::string("\x01\b\t\n\x11\x13\x7f", 7));
    EXPECT_EQ(getKey(call.s), 0x7f);
    call.type("\x02\r");
    EXPECT_EQ(getKey(call.s), '\r');
    call.type("\x1b");
    EXPECT_EQ(getKey(call.s), 27);
    call.type("\xff");
    // High bytes come back as 128 to 255, not as negative numbers.
    EXPECT_EQ(getKey(call.s), 0xff);
    EXPECT_EQ(call.s.display.lastKey, 0xff);

    // Ctrl-Q only while a Ctrl-S pause runs, and it ends the pause.
    call.s.display.ctrlSPaused = true;
    call.type("\x11");
    EXPECT_EQ(getKey(call.s), 0x11);
    EXPECT_FALSE(call.s.display.ctrlSPaused);

    call.s.display.typeAhead.push("T");
    call.console.pressKey('L');
    call.type("P");
    EXPECT_EQ(getKey(call.s), 'T');
    EXPECT_EQ(getKey(call.s), 'L');
    EXPECT_EQ(getKey(call.s), 'P');
}

TEST(GetKey, LocalLogonIgnoresThePortAndItsCarrier) {
    LineCall call;
    call.s.call.localLogon = true;
    call.port->carrierOn = false;
    call.type("P");
    // No key at the console: the call ends at the idle limit, not for the
    // carrier, and the port's byte is never taken.
    EXPECT_EQ(call.exitCode([&] { getKey(call.s); }), 0);
    EXPECT_GE(call.clock.monotonicMs(), 240000);
    EXPECT_EQ(call.port->input.size(), 1u);
}

// Line reader ----------------------------------------------------------------

struct WrapCase {
    const char* name;
    // These choose the width at which a line ends: 45 with shortLines, 78 with chatMode and 73
    // with neither. noWrap keeps the width but refuses further keys until the CR.
    bool shortLines, chatMode, noWrap;
    int line;
    std::string keys;
    std::string lineText;
    std::string nextText;  // the next slot starts as "next"
    WrappedLineEnd result;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class Wrap : public ::testing::TestWithParam<WrapCase> {};

// readWrappedLine returns by itself once a line is full, so several wrapping cases have no CR, and
// the zz at the end of some is not part of the line.
TEST_P(Wrap, LinesEndAtTheirWidthAndCarryTheLastWord) {
    const WrapCase& c = GetParam();
    LineCall call;
    InputState& in = call.s.input;
    in.shortLines = c.shortLines;
    in.chatMode = c.chatMode;
    in.noWrap = c.noWrap;
    // A text in the following slot shows whether a word was carried into it. Behind the last slot
    // the index is out of range and set() ignores it.
    in.editorLines.set(c.line + 1, "next");
    call.type(c.keys);
    EXPECT_EQ(readWrappedLine(call.s, c.line), c.result);
    EXPECT_EQ(in.editorLines.text(c.line), c.lineText);
    if (EditorLines::valid(c.line + 1)) {
        EXPECT_EQ(in.editorLines.text(c.line + 1), c.nextText);
    }
    for (int i = 0; i < EditorLines::kSlots; ++i) EXPECT_LE(in.editorLines.length(i), 80u);
}

const std::string k60(60, 'a');
const std::string k72(72, 'x');

// In messageWidth73 the twelfth b is character 73, so the line ends there; its last word moves to
// the next slot and the blank before it goes. A blank as character 73 carries an empty word, which
// leaves the next slot empty. A line without a blank has no word to carry: it stays whole at 73
// characters and the next slot is left alone. In the last slot, as with noWrap, keys past the
// width are refused until the CR.
INSTANTIATE_TEST_SUITE_P(
    Table, Wrap,
    ::testing::Values(
        WrapCase{"enterEndsTheLine", false, false, false, 1, "Hello\r", "Hello", "next", WrappedLineEnd::Line},
        WrapCase{"messageWidth73", false, false, false, 1, k60 + " " + std::string(12, 'b') + "zz", k60,
                 std::string(12, 'b'), WrappedLineEnd::Line},
        WrapCase{"shortLines45", true, false, false, 1, std::string(40, 'a') + " cccc" + "zz", std::string(40, 'a'),
                 "cccc", WrappedLineEnd::Line},
        WrapCase{"chat78", false, true, false, 0, std::string(70, 'a') + " " + std::string(7, 'd'),
                 std::string(70, 'a'), std::string(7, 'd'), WrappedLineEnd::Line},
        WrapCase{"blankAtTheEnd", false, false, false, 1, k72 + " ", k72, "", WrappedLineEnd::Line},
        WrapCase{"noBlankEndsAsItIs", false, false, false, 1, k72 + "yzz", k72 + "y", "next", WrappedLineEnd::Line},
        WrapCase{"noWrapRefusesPastTheWidth", false, false, true, 150, k72 + "y" + "zzzz\r", k72 + "y", "next",
                 WrappedLineEnd::Line},
        WrapCase{"lastSlotNeverWraps", false, false, false, EditorLines::kSlots - 1, k72 + " " + "zzzz\r", k72 + " ",
                 "", WrappedLineEnd::Line},
        WrapCase{"backspaceRemoves", false, false, false, 1, "abc\b\bd\r", "ad", "next", WrappedLineEnd::Line},
        WrapCase{"controlKeysIgnored", false, false, false, 1, "a\x01\tb\r", "ab", "next", WrappedLineEnd::Line},
        WrapCase{"escEndsChat", false, true, false, 0, "hi\x1b", "hi", "next", WrappedLineEnd::ChatEscape},
        WrapCase{"escIgnoredInText", false, false, false, 1, "a\x1b" "b\r", "ab", "next", WrappedLineEnd::Line}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadWrappedLine, EchoRubsOutTheCarriedWord) {
    LineCall call;
    call.type(k60 + " bbbbbbbbbbbb");
    readWrappedLine(call.s, 1);
    std::string rubout;
    // One rubout for each of the 12 carried letters; the blank before them stays on the caller's
    // screen.
    for (int i = 0; i < 12; ++i) rubout += "\b \b";
    EXPECT_EQ(call.sent(), k60 + " bbbbbbbbbbbb" + rubout + "\r\n");
}

TEST(ReadWrappedLine, EscIsStoredWhenAllowedExceptInShortLines) {
    LineCall call;
    call.s.input.allowEscInText = true;
    call.type("a\x1b[1mb\r");
    readWrappedLine(call.s, 1);
    EXPECT_EQ(call.s.input.editorLines.text(1), "a\x1b[1mb");
    call.s.input.shortLines = true;
    // The literal is split because b is a hex digit and would be read as part of the escape before
    // it.
    call.type("a\x1b" "b\r");
    readWrappedLine(call.s, 2);
    EXPECT_EQ(call.s.input.editorLines.text(2), "ab");
}

TEST(EditorLines, SlotsNeverHoldMoreThanEightyCharacters) {
    EditorLines lines;
    // Longer text is cut at 80, so the append after it finds the slot full and returns false.
    lines.set(3, std::string(200, 'q'));
    EXPECT_EQ(lines.text(3), std::string(80, 'q'));
    EXPECT_FALSE(lines.append(3, 'r'));
    lines.set(-1, "x");
    lines.set(EditorLines::kSlots, "x");
    EXPECT_EQ(lines.text(EditorLines::kSlots), "");
    EXPECT_TRUE(EditorLines::valid(150));
}

// 7E1 -------------------------------------------------------------------------

TEST(SevenE1, ACrWithParityTurnsTheCallerAwayUnlessAllowed) {
    LineCall call;
    call.s.cfg.modemExitString = "ATZ";
    // 0x8d is a CR (0x0d, three bits set) with an even parity bit on top, which is how a 7E1
    // caller's Enter arrives on an 8N1 line.
    call.type("ab\x8d");
    EXPECT_EQ(call.exitCode([&] { call.prompt({.maxLength = 20, .sevenE1Check = true}); }), 0);
    EXPECT_FALSE(call.port->framing8N1);
    EXPECT_FALSE(call.s.call.eightN1);
    EXPECT_NE(call.sent().find("\r\n\r\nSorry, 7E1 Callers Are Not Allowed!  Call Back At 8N1."), std::string::npos);
    // The refusal also hangs up, seen as DTR going low in the port's log.
    EXPECT_NE(std::find(call.port->calls.begin(), call.port->calls.end(), "dtr low"), call.port->calls.end());
}

TEST(SevenE1, AllowedCallersGoOnIn7E1) {
    LineCall call;
    call.s.cfg.allow7E1 = 1;
    // The CR with parity changes the framing and discards the ab typed before it; the prompt goes
    // on and takes cd as its answer. The literal is split because c is a hex digit.
    call.type("ab\x8d" "cd\r");
    call.prompt({.maxLength = 20, .sevenE1Check = true});
    EXPECT_EQ(call.s.input.inputAnswer, "cd");
    EXPECT_FALSE(call.port->framing8N1);
}

TEST(SevenE1, OnlyCheckedWhenAskedAndNeverLocally) {
    LineCall call;
    // Without the check 0x8d is an ordinary high character, and the plain CR ends the prompt.
    call.type("\x8d\r");
    call.prompt({.maxLength = 20});
    EXPECT_EQ(call.s.input.inputAnswer, "\x8d");

    call.s.call.localLogon = true;
    // A key from the console never came over a line, so its high bit says nothing about parity,
    // even with the check asked for.
    call.console.pressKey(0x8d);
    call.console.pressKey('\r');
    call.prompt({.maxLength = 20, .sevenE1Check = true});
    EXPECT_EQ(call.s.input.inputAnswer, "\x8d");
    EXPECT_TRUE(call.port->framing8N1);
}
