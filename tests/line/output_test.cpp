/*
 * Checks what the output layer sends to the caller against what it shows on the local screen. The
 * fixture joins a Session to a fake port, a headless console and a virtual clock, so a test can
 * compare bytes with cells and step the timers exactly. The tests go from single lines, macros and
 * colours through the More prompt and the abort keys to long random bursts, whose screen must
 * equal the one left by interpreting the same bytes one at a time. Tests with a table of cases run
 * them all on one session, so their loops set the relevant state again before each case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "displays/display_file.h"
#include "line/ansi_interpreter.h"
#include "line/output.h"

namespace varn {
namespace {

const std::string kYellow = "\x1b[33;1m";
const std::string kWhite = "\x1b[37;1m";
const std::string kEraseAnsi = "\r\x1b[0K";
// How the More prompt is wiped without ANSI: back to column 0, 75 blanks over the text, then back
// to column 0 for the next line.
const std::string kErasePlain75 = "\r" + std::string(75, ' ') + "\r";

class OutputTest : public ::testing::Test {
protected:
    OutputTest() : s(clock, console) {
        // The session owns the port; the raw pointer kept here is for looking inside it and is
        // good only while s.port is not replaced.
        auto p = std::make_unique<FakePort>();
        port = p.get();
        s.port = std::move(p);
        s.call.callActive = true;
        s.call.callStart = clock.epochSeconds();
        s.call.allowedToday = 4 * 3600;
        s.cfg.keyboardIdleLimit = 600;
        s.screen.clear();
    }

    // A screen row without its trailing blanks.
    std::string row(int r) const {
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
        // empty string and not an error.
        std::string t;
        for (int c = 0; c < LocalScreen::kColumns; ++c) t += static_cast<char>(s.screen.at(r, c).ch);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
    std::string screenText() const {
        std::string t;
        for (int r = 0; r < LocalScreen::kRows; ++r) t += row(r) + "\n";
        return t;
    }

    // The clock and console must be declared before the session, because members are built in this
    // order and the session is constructed from both.
    VirtualClock clock;
    HeadlessConsole console;
    Session s;
    FakePort* port = nullptr;
};

TEST_F(OutputTest, PrintLineSendsThenShowsThenEndsTheLineWithoutFlushing) {
    printLine(s, 2, "Hello there");
    EXPECT_EQ(port->sent(), "Hello there\r\n\r\n");
    EXPECT_EQ(row(0), "Hello there");
    EXPECT_EQ(s.screen.cursorRow, 2);
    EXPECT_EQ(s.screen.cursorCol, 0);
    // The port buffers; the output layer never forces a write per line.
    EXPECT_EQ(port->flushes, 0);

    // A count of 0 or less ends no line, so "A" and "B" land side by side on row 2, where the two
    // line ends above left the cursor.
    printLine(s, 0, "A");
    printLine(s, -1, "B");
    EXPECT_EQ(port->sent(), "Hello there\r\n\r\nAB");
    EXPECT_EQ(row(2), "AB");
}

TEST_F(OutputTest, PrintLineRunsNodeCheckMacrosPortLocalNewlinesKeysAndStatusInOrder) {
    std::vector<std::string> events;
    s.cfg.nodeCheckInterval = 10;
    // Each hook records what the port had already sent when it ran. That turns the event list into
    // a check of order: "node []" means the node check came before any byte of the line.
    s.display.hooks.checkNodeSignals = [&](auto& ) { events.push_back("node [" + port->sent() + "]"); };
    s.display.hooks.expandMacros = [&](auto& , std::string_view text) {
        events.push_back("expand [" + std::string(text) + "] [" + port->sent() + "]");
        return std::string("Hi Bob");
    };
    s.display.hooks.updateStatusLine = [&](auto& ) {
        events.push_back("status [" + port->sent() + "] [" + row(0) + "] [" + s.display.typeAhead.text() +
                         "] row " + std::to_string(s.screen.cursorRow));
    };
    // The key waits at the console before the line is printed. It shows up in the type-ahead
    // inside the status event, which proves that printLine polls the local keys before it
    // refreshes the status lines.
    console.pressKey('k');
    // Ten seconds make both timers due at once: the node check with its interval of 10 and the
    // status refresh with its limit of 5.
    clock.advanceMs(10'000);

    printLine(s, 1, "Hi $FIRST$");
    EXPECT_EQ(events, (std::vector<std::string>{
                          "node []",
                          "expand [Hi $FIRST$] []",
                          "status [Hi Bob\r\n] [Hi Bob] [k] row 1",
                      }));
    EXPECT_EQ(s.display.lastNodeCheck, 10);
    EXPECT_EQ(s.display.lastStatusRefresh, 10);

    // Node check every 10 s, status lines when more than 5 s have passed.
    events.clear();
    s.display.noExpandNextLine = true;
    printLine(s, 0, "x");
    // Both timers last ran at second 10. At 15 exactly 5 seconds have passed, which is not more
    // than 5, so nothing runs; at 16 the status lines are due; at 20 the node check is due, while
    // the status lines are only 4 seconds old.
    clock.advanceMs(5'000);
    printLine(s, 0, "x");
    EXPECT_TRUE(events.empty());
    clock.advanceMs(1'000);
    printLine(s, 0, "x");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].substr(0, 6), "status");
    clock.advanceMs(4'000);
    printLine(s, 0, "x");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].substr(0, 4), "node");

    // No node check at all with an interval of 0.
    events.clear();
    s.cfg.nodeCheckInterval = 0;
    clock.advanceMs(100'000);
    printLine(s, 0, "x");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].substr(0, 6), "status");
}

TEST_F(OutputTest, MacrosExpandOnlyInPrintLineTextWithADollar) {
    int expansions = 0;
    s.display.hooks.expandMacros = [&](auto& , std::string_view text) {
        ++expansions;
        // The angle brackets mark text that went through the hook, so the bytes sent show which
        // lines were expanded.
        return "<" + std::string(text) + ">";
    };
    printLine(s, 0, "no macro");
    EXPECT_EQ(expansions, 0);
    printLine(s, 0, "$A$");
    EXPECT_EQ(expansions, 1);
    s.display.noExpandNextLine = true;
    // This line uses up the flag, so "$C$" after it is expanded again. With "$A$" that makes two
    // expansions in all.
    printLine(s, 0, "$B$");  // one-shot: shown as it is
    EXPECT_FALSE(s.display.noExpandNextLine);
    printLine(s, 0, "$C$");
    printPlain(s, 0, "$D$");  // callers' text is never expanded
    EXPECT_EQ(expansions, 2);
    EXPECT_EQ(port->sent(), "no macro<$A$>$B$<$C$>$D$");
    EXPECT_EQ(row(0), "no macro<$A$>$B$<$C$>$D$");
}

TEST_F(OutputTest, CarrierLostAfterSendingEndsTheCallBeforeTheLineShowsLocally) {
    // What the port and the screen held when the caller's record was saved.
    std::string sentAtSave = "(not saved)", screenAtSave;
    // The hook runs while the call is being ended, so it is the last chance to see the port and
    // the screen as they stood before ProgramExit leaves printLine.
    s.guards.hooks.saveCallerRecord = [&](auto& , int) {
        sentAtSave = port->sent();
        screenAtSave = screenText();
    };
    port->carrierOn = false;
    EXPECT_THROW(printLine(s, 1, "Secret line"), ProgramExit);
    // The text is there without its line end: carrier is tested after the text is sent but before
    // the newlines and the local display.
    EXPECT_EQ(sentAtSave, "Secret line");
    EXPECT_EQ(screenAtSave.find("Secret"), std::string::npos);
}

TEST_F(OutputTest, CarrierTestSuppressedDuringTransfers) {
    // With the flag set a lost carrier does not end the call, so printLine returns and the line
    // reaches the local screen.
    s.display.carrierCheckSuppressed = true;
    port->carrierOn = false;
    printLine(s, 1, "Sending");
    EXPECT_EQ(row(0), "Sending");
}

TEST_F(OutputTest, LocalLogonSendsNothingAtAllToThePort) {
    s.call.localLogon = true;
    port->carrierOn = false;  // and never tests the line
    // This byte is bait: it must still be in the port's input at the end, which shows that neither
    // the prompt nor the abort check read from the port.
    port->type("x");
    s.display.terminalMode = TerminalMode::ColorAnsi;
    // The expansion clears the screen before its text, so "Local" stands at the top left whatever
    // was shown earlier.
    s.display.hooks.expandMacros = [](auto& , std::string_view) { return std::string("\x1b[2JLocal"); };

    printLine(s, 1, "Local $CLS$");
    printPlain(s, 1, "Plain");
    newLines(s, 2);
    setColourRed(s);
    resetColour(s);
    eraseLine(s, 20);
    s.display.terminalMode = TerminalMode::NonAnsi;
    eraseLine(s, 20);
    backspaceOver(s, 3);
    ringBell(s);
    s.display.forceMore = true;
    // The prompt needs an answer from somewhere, and in a local logon the port is not read, so the
    // key is put into the type-ahead first.
    s.display.typeAhead.push('Y');
    EXPECT_FALSE(morePrompt(s));
    EXPECT_FALSE(checkAbortKeys(s));

    EXPECT_EQ(port->sent(), "");
    EXPECT_EQ(port->input.size(), 1u);  // the port was not read either
    // Both texts survive the erasing and backspacing because those happen lower down: two printed
    // lines and two more newlines leave the cursor on row 4.
    EXPECT_EQ(row(0), "Local");
    EXPECT_EQ(row(1), "Plain");
    EXPECT_TRUE(s.display.typeAhead.empty());  // the More prompt read its key
}

TEST_F(OutputTest, ColoursAreSentOnlyInColorAnsiModeWithTheExactSequences) {
    struct Case {
        void (*set)(Terminal&);
        std::string sequence;
        std::uint8_t attribute;  // on the local screen, from white on black
    };
    // ANSI numbers red 1 and blue 4, the screen attribute has them the other way round, and bold
    // adds 8. So 31;1 gives 4 + 8 = 0x0C and 34;1 gives 1 + 8 = 0x09.
    const std::vector<Case> cases = {
        {setColourRed, "\x1b[31;1m", 0x0C},     {setColourGreen, "\x1b[32;1m", 0x0A},
        {setColourYellow, "\x1b[33;1m", 0x0E},  {setColourBlue, "\x1b[34;1m", 0x09},
        {setColourMagenta, "\x1b[35;1m", 0x0D}, {setColourCyan, "\x1b[36;1m", 0x0B},
        {setColourWhite, "\x1b[37;1m", 0x0F},   {resetColour, "\x1b[0m", 0x07},
    };
    for (TerminalMode mode : {TerminalMode::NonAnsi, TerminalMode::BwAnsi, TerminalMode::ColorAnsi}) {
        s.display.terminalMode = mode;
        for (const Case& c : cases) {
            // substr(1) drops the escape character, so that a failure message prints the sequence
            // as text and does not colour the terminal.
            SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + " " + c.sequence.substr(1));
            port->clearSent();
            // The previous setter leaves its colour behind. Starting again from 0x07 is what lets
            // the modes without colour prove that nothing was changed.
            s.screen.attribute = 0x07;
            c.set(s);
            if (mode == TerminalMode::ColorAnsi) {
                EXPECT_EQ(port->sent(), c.sequence);
                EXPECT_EQ(s.screen.attribute, c.attribute);
            } else {
                EXPECT_EQ(port->sent(), "");
                EXPECT_EQ(s.screen.attribute, 0x07);
            }
        }
    }
}

TEST_F(OutputTest, MorePromptComesAfterPageLengthLessTwoCountedLines) {
    for (int pageLength : {0, 15, 24, 255}) {
        SCOPED_TRACE("page length " + std::to_string(pageLength));
        s.display.pageLength = static_cast<std::uint8_t>(pageLength);
        s.display.linesSinceMore = 0;
        std::vector<int> promptedAt;
        for (int line = 1; line <= 600; ++line) {
            ++s.display.linesSinceMore;  // the listing counts its line
            if (s.display.typeAhead.empty()) s.display.typeAhead.push('Y');
            EXPECT_FALSE(morePrompt(s));
            if (s.display.typeAhead.empty()) promptedAt.push_back(line);
        }
        if (pageLength == 0) {
            EXPECT_TRUE(promptedAt.empty());
        } else {
            ASSERT_GE(promptedAt.size(), 2u);
            EXPECT_EQ(promptedAt[0], pageLength - 2);
            EXPECT_EQ(promptedAt[1], 2 * (pageLength - 2));
        }
        // At page length 0 no prompt ever takes the key, so it has to be removed here.
        s.display.typeAhead.clear();
    }
}

TEST_F(OutputTest, MorePromptAnswers) {
    // One row holds the paging state before the call, the key that is waiting, and the state
    // expected afterwards. The rules differ by answer: 'N' and 'C' leave the line count as it is,
    // while "yes" and unknown keys set it to 0.
    struct Case {
        const char* name;
        int pageLength;
        int lines;
        bool nonStop, forceMore, breakAllowed, redisplayOffered;
        std::uint8_t key;
        // Tells whether a prompt is shown at all, and with it whether the key is used up or still
        // waiting afterwards.
        bool prompts;
        bool stop;
        int linesAfter;
        bool nonStopAfter, redisplayAfter;
    };
    // The limit is the page length less two, so 24 prompts at 22 and not at 21, and 15 at 13 and
    // not at 12. A non-stop listing or a page length of 0 shows no prompt and clears the count,
    // unless forceMore asks for one. A letter whose option is not on offer, such as 'N' with
    // breaks off, counts as any other key and the listing goes on.
    const std::vector<Case> cases = {
        {"below the page", 24, 21, false, false, true, false, 'Y', false, false, 21, false, false},
        {"Y", 24, 22, false, false, true, false, 'Y', true, false, 0, false, false},
        {"Enter", 24, 22, false, false, true, false, 13, true, false, 0, false, false},
        {"other key", 24, 30, false, false, true, false, 'Q', true, false, 0, false, false},
        {"n stops", 24, 22, false, false, true, false, 'n', true, true, 22, false, false},
        {"N with breaks off goes on", 24, 22, false, false, false, false, 'N', true, false, 0, false, false},
        {"c continuous", 24, 22, false, false, true, false, 'c', true, false, 22, true, false},
        {"R redisplay", 24, 22, false, false, true, true, 'r', true, false, 22, false, true},
        {"R not offered", 24, 22, false, false, true, false, 'R', true, false, 0, false, false},
        {"F not offered", 24, 22, false, false, true, false, 'F', true, false, 0, false, false},
        {"nonStop", 24, 40, true, false, true, false, 'Y', false, false, 0, true, false},
        {"continuous caller", 0, 500, false, false, true, false, 'Y', false, false, 0, false, false},
        {"forced at page 0", 0, 0, false, true, true, false, 'Y', true, false, 0, false, false},
        {"forced with nonStop", 24, 0, true, true, true, false, 'C', true, false, 0, true, false},
        {"page 15 at 13", 15, 13, false, false, true, false, 'Y', true, false, 0, false, false},
        {"page 15 at 12", 15, 12, false, false, true, false, 'Y', false, false, 12, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->clearSent();
        DisplayState& d = s.display;
        d.typeAhead.clear();
        d.typeAhead.push(c.key);
        d.pageLength = static_cast<std::uint8_t>(c.pageLength);
        d.linesSinceMore = static_cast<std::uint16_t>(c.lines);
        d.nonStop = c.nonStop;
        d.forceMore = c.forceMore;
        d.breakAllowed = c.breakAllowed;
        d.redisplayOffered = c.redisplayOffered;
        d.redisplayRequested = false;

        EXPECT_EQ(morePrompt(s), c.stop);

        // The expected prompt is put together from the same flags that decide which answers are
        // valid, so an option that is shown but not accepted, or the reverse, makes a case fail.
        std::string prompt = "More: (Y)es";
        if (c.breakAllowed) prompt += ", (N)o";
        prompt += ", (C)ontinuous";
        if (c.redisplayOffered) prompt += ", (R)edisplay";
        prompt += "? ";
        EXPECT_EQ(port->sent(), c.prompts ? prompt + kErasePlain75 : "");
        EXPECT_EQ(d.typeAhead.empty(), c.prompts);
        EXPECT_EQ(d.linesSinceMore, c.linesAfter);
        EXPECT_EQ(d.nonStop, c.nonStopAfter);
        EXPECT_EQ(d.redisplayRequested, c.redisplayAfter);
        // The request is good for one call: it is cleared whether or not a prompt came.
        EXPECT_FALSE(d.forceMore);
    }
}

TEST_F(OutputTest, MorePromptFlagAndViewRunTheirDialoguesAndAskAgain) {
    s.display.terminalMode = TerminalMode::ColorAnsi;
    s.display.redisplayOffered = true;
    s.display.forceMore = true;
    std::vector<std::string> events;
    s.display.hooks.mayFlagFiles = [](auto& ) { return true; };
    s.display.hooks.mayViewFile = [](auto& ) { return true; };
    // The dialogue leaves three answer words behind. The view hook must find 0, so that it does
    // not take words meant for the flag dialogue as its own.
    s.display.hooks.flagFiles = [&](auto& ss) {
        events.push_back("flag");
        ss.input.answerWordCount = 3;
    };
    s.display.hooks.viewFile = [&](auto& ss) {
        // The tail of what was sent shows that the prompt had already been erased when the view
        // began, so the file does not start on the prompt's line.
        events.push_back("view after [" + port->sent().substr(port->sent().size() - kEraseAnsi.size()) +
                         "] words " + std::to_string(ss.input.answerWordCount));
        ss.input.answerWordCount = 2;
        // A view pages with the More prompt too; it offers no second view.
        ss.display.forceMore = true;
        EXPECT_FALSE(morePrompt(ss));
    };
    // The keys are used in this order: 'f' opens the flag dialogue, 'v' the view, 'y' answers the
    // prompt inside the view, and 'Y' the outer prompt when it comes back.
    s.display.typeAhead.push("fvyY");

    EXPECT_FALSE(morePrompt(s));

    const std::string full =
        kYellow + "More: (Y)es, (N)o, (C)ontinuous, (F)lag Files, (V)iew File, (R)edisplay? ";
    // During a view (V)iew File is left out although both its hooks are still set, which keeps one
    // view from opening another.
    const std::string inView = kYellow + "More: (Y)es, (N)o, (C)ontinuous, (F)lag Files, (R)edisplay? ";
    // Two full prompts follow each other directly because the flag dialogue is entered without
    // erasing. Only a prompt that ends the question sends white before the erase; the one left
    // through 'v' sends just the erase.
    EXPECT_EQ(port->sent(), full + full + kEraseAnsi + inView + kWhite + kEraseAnsi + full + kWhite + kEraseAnsi);
    // The flag dialogue's answer is cleared after it, the word count before the view.
    EXPECT_EQ(events, (std::vector<std::string>{"flag", "view after [" + kEraseAnsi + "] words 0"}));
    EXPECT_EQ(s.input.answerWordCount, 2);
    EXPECT_FALSE(s.display.fileViewInProgress);
}

// (F)lag Files and (V)iew File need both their hooks: with either empty the
// option is not offered and its key is taken as any unknown key is.
TEST_F(OutputTest, MorePromptFileOptionsOfUnbuiltFeaturesAreTakenAsUnknownKeys) {
    struct Case {
        const char* name;
        bool may;     // the may-hooks set, saying yes
        bool dialog;  // the dialogue hooks set
    };
    int dialogues = 0;
    for (const Case& c : {Case{"neither set", false, false}, Case{"only may", true, false},
                          Case{"only the dialogue", false, true}}) {
        SCOPED_TRACE(c.name);
        DisplayHooks& h = s.display.hooks;
        h.mayFlagFiles = h.mayViewFile = nullptr;
        h.flagFiles = h.viewFile = nullptr;
        if (c.may) h.mayFlagFiles = h.mayViewFile = [](Terminal&) { return true; };
        if (c.dialog) h.flagFiles = h.viewFile = [&](Terminal&) { ++dialogues; };
        // Asks one forced question and packs the result into a string: stop flag, line count,
        // bytes sent. Comparing the strings for 'f' and 'v' with the one for 'x' then checks all
        // three at once.
        const auto answer = [&](char key) {
            port->clearSent();
            s.display.forceMore = true;
            // Starting from 7 makes the reset visible: an unknown key has to bring the count to 0.
            s.display.linesSinceMore = 7;
            s.display.typeAhead.push(std::string(1, key));
            const bool stop = morePrompt(s);
            return std::to_string(stop) + " " + std::to_string(s.display.linesSinceMore) + " " + port->sent();
        };
        const std::string unknown = answer('x');
        EXPECT_EQ(unknown, "0 0 More: (Y)es, (N)o, (C)ontinuous? " + kErasePlain75);
        for (char key : {'f', 'v'}) EXPECT_EQ(answer(key), unknown) << key;
    }
    EXPECT_EQ(dialogues, 0);
}

TEST_F(OutputTest, CheckAbortKeysFindsCtrlXAndPausesOnCtrlS) {
    // Each row fills the three places a key can come from, and says what must be left in each. The
    // leftovers matter as much as the result, since a key taken from the wrong place would be lost
    // to the caller's next input.
    struct Case {
        const char* name;
        std::string typeAhead;
        std::string portKeys;
        std::vector<std::uint8_t> consoleKeys;
        bool abort;
        std::string typeAheadAfter;
        std::size_t portKeysLeft;
        std::size_t consoleKeysLeft;
    };
    // The type-ahead is searched first, for Ctrl-X before Ctrl-S, and everything up to the key
    // found is dropped. Otherwise a single key is read, from the port before the console: of "kl"
    // only 'k' moves to the type-ahead. After Ctrl-S the call waits and uses up the key that ends
    // the pause, while a control key such as 0x03 is swallowed without ending it. The first
    // literal is split because "\x18cd" would be read as one long hex number.
    const std::vector<Case> cases = {
        {"Ctrl-X typed ahead", "ab\x18" "cd", "z", {}, true, "cd", 1, 0},
        {"Ctrl-S typed ahead, any key goes on", "a\x13", "z", {}, false, "", 0, 0},
        {"Ctrl-X first of both", "\x13\x18", "", {}, true, "", 0, 0},
        {"Ctrl-X at the port", "", "\x18", {}, true, "", 0, 0},
        {"Ctrl-S at the port, Ctrl-Q goes on", "", "\x13\x11z", {}, false, "", 1, 0},
        {"Ctrl-S at the port, control keys wait", "", "\x13\x03k", {}, false, "", 0, 0},
        {"other key kept for input", "", "kl", {}, false, "k", 1, 0},
        {"port before console", "", "k", {24}, false, "k", 0, 1},
        {"Ctrl-X at the console", "", "", {24}, true, "", 0, 0},
        {"console key kept", "", "", {'m'}, false, "m", 0, 0},
        {"nothing", "", "", {}, false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.display.typeAhead.clear();
        s.display.typeAhead.push(c.typeAhead);
        // Some cases leave keys behind on purpose, so both queues are emptied before the next one.
        port->input.clear();
        port->type(c.portKeys);
        console.keys.clear();
        for (std::uint8_t k : c.consoleKeys) console.pressKey(k);

        EXPECT_EQ(checkAbortKeys(s), c.abort);
        EXPECT_EQ(s.display.typeAhead.text(), c.typeAheadAfter);
        EXPECT_EQ(port->input.size(), c.portKeysLeft);
        EXPECT_EQ(console.keys.size(), c.consoleKeysLeft);
        EXPECT_FALSE(s.display.ctrlSPaused);
    }
}

TEST_F(OutputTest, ListingLinesStayBufferedBetweenAbortChecks) {
    for (int i = 0; i < 50; ++i) {
        printLine(s, 1, "A line of a listing");
        EXPECT_FALSE(checkAbortKeys(s));
    }
    // An abort check that finds no key must not push the buffer out, or a listing that checks
    // after every line would pay for one write per line.
    EXPECT_EQ(port->flushes, 0);
    // A key the caller typed is still found, and a locked keyboard keeps it in the driver.
    s.line.remoteKeyboardLocked = true;
    port->type("\x18");
    EXPECT_FALSE(checkAbortKeys(s));
    s.line.remoteKeyboardLocked = false;
    EXPECT_TRUE(checkAbortKeys(s));
}

TEST_F(OutputTest, CheckAbortKeysEndsTheCallWhenCarrierIsGone) {
    bool saved = false;
    // The hook shows that the lost call is closed properly, with the caller's record saved, and
    // not just left by the exception.
    s.guards.hooks.saveCallerRecord = [&](auto& , int) { saved = true; };
    port->carrierOn = false;
    EXPECT_THROW(checkAbortKeys(s), ProgramExit);
    EXPECT_TRUE(saved);
}

TEST_F(OutputTest, EraseLineBlanksWithSpacesOrWithTheAnsiSequence) {
    for (TerminalMode mode : {TerminalMode::NonAnsi, TerminalMode::BwAnsi, TerminalMode::ColorAnsi}) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        s.display.terminalMode = TerminalMode::NonAnsi;
        s.screen.clear();
        // Twelve characters against a width of 10 separate the two ways: the spaces blank columns
        // 0 to 9 and leave "d!", while the ANSI sequence clears to the end of the line and takes
        // no notice of the width.
        printPlain(s, 0, "Hello world!");
        port->clearSent();
        s.display.terminalMode = mode;
        eraseLine(s, 10);
        if (mode == TerminalMode::NonAnsi) {
            EXPECT_EQ(port->sent(), "\r" + std::string(10, ' ') + "\r");
            EXPECT_EQ(row(0), std::string(10, ' ') + "d!");  // only the given width
        } else {
            EXPECT_EQ(port->sent(), kEraseAnsi);
            EXPECT_EQ(row(0), "");
        }
        EXPECT_EQ(s.screen.cursorCol, 0);
    }
}

TEST_F(OutputTest, NewLinesAndBackspaces) {
    newLines(s, 0);
    newLines(s, -2);
    EXPECT_EQ(port->sent(), "");
    printPlain(s, 0, "abcdef");
    backspaceOver(s, 2);
    newLines(s, 3);
    // Each backspace is three bytes: step back, overwrite with a blank, step back again. A lone
    // "\b" would move the cursor and leave the letter standing.
    EXPECT_EQ(port->sent(), "abcdef\b \b\b \b\r\n\r\n\r\n");
    EXPECT_EQ(row(0), "abcd");
    EXPECT_EQ(s.screen.cursorRow, 3);
}

TEST_F(OutputTest, RingBellSendsBelAndSoundsOnlyWithTheLocalSoundToggle) {
    ringBell(s);
    EXPECT_EQ(port->sent(), "\a");
    EXPECT_TRUE(console.tones.empty());
    s.local.localSound = true;
    ringBell(s);
    // The tone is switched on at 1000 and off with 0. The first bell added nothing to this list,
    // although its BEL was sent.
    EXPECT_EQ(console.tones, (std::vector<int>{1000, 0}));
    EXPECT_EQ(row(0), "");  // BEL is no glyph
}

TEST_F(OutputTest, FillStringAndTheNegativeLengthFatalError) {
    EXPECT_EQ(fillString(s, 0, '-'), "");
    EXPECT_EQ(fillString(s, 4, '-'), "----");

    // The fatal path writes VARN.ERR into the current directory.
    const auto dir = std::filesystem::temp_directory_path() / ("varn-output-" + std::to_string(getpid()));
    // The process number in the name keeps test programs that run at the same time out of each
    // other's log.
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // -1 means that nothing was thrown, so the check for 3 also fails if fillString simply
    // returns.
    int code = -1;
    try {
        fillString(s, -1, ' ');
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    // The working directory belongs to the whole process, so it is put back before any check and
    // before the scratch directory is removed.
    std::filesystem::current_path(previous);
    EXPECT_EQ(code, 3);
    std::ifstream log(dir / "VARN.ERR");
    std::string line;
    std::getline(log, line);
    EXPECT_NE(line.find("Attempted to Build a Negative String!"), std::string::npos) << line;
    std::filesystem::remove_all(dir);
}

TEST_F(OutputTest, ResetDisplayStateEndsTheDisplayFlags) {
    DisplayState& d = s.display;
    // Every field starts at the opposite of the value expected below, so one that the reset misses
    // cannot pass by chance.
    d.nonStop = d.noSecurityVariants = d.noGraphicsVariants = true;
    d.breakAllowed = false;
    s.guards.suspendTimeChecks = true;
    resetDisplayState(s);
    EXPECT_FALSE(d.nonStop);
    EXPECT_FALSE(d.noSecurityVariants);
    EXPECT_FALSE(d.noGraphicsVariants);
    EXPECT_FALSE(s.guards.suspendTimeChecks);
    EXPECT_TRUE(d.breakAllowed);
}

TEST(TypeAheadTest, HoldsAtMost2047KeysAndRemovesThroughAKey) {
    TypeAhead t;
    // pop answers 0 when nothing is held, so a stored 0 could not be told from an empty buffer;
    // push refuses it.
    EXPECT_FALSE(t.push(0));
    // The first 2047 keys are kept and the rest are refused, so a full buffer never overwrites
    // keys that were typed earlier.
    for (int i = 0; i < 3000; ++i) t.push(static_cast<std::uint8_t>('a' + i % 26));
    EXPECT_EQ(t.size(), TypeAhead::kCapacity);
    EXPECT_FALSE(t.push('z'));
    // Wrap around the end of the ring.
    for (int i = 0; i < 2040; ++i) t.pop();
    t.push("XY\x18Z");
    // 2047 keys less 2040 popped leaves 7, and the four new ones make 11. A key that is not found
    // removes nothing; removing through 24 drops ten keys and leaves the 'Z'.
    EXPECT_EQ(t.size(), 11u);
    EXPECT_FALSE(t.removeThrough(19));
    EXPECT_EQ(t.size(), 11u);
    EXPECT_TRUE(t.removeThrough(24));
    EXPECT_EQ(t.text(), "Z");
    EXPECT_EQ(t.pop(), 'Z');
    EXPECT_EQ(t.pop(), 0);
    EXPECT_TRUE(t.empty());
}

// A burst of display-file lines (colours, cursor moves, saved positions,
// lines that wrap, far more lines than the caller's area holds, so its rows
// turn round many times) leaves the local screen exactly as the same bytes
// written one at a time do, read cell by cell and as a whole; the caller got
// every byte in order.
TEST_F(OutputTest, ABurstOfLinesLeavesTheScreenThatByteByByteWritesLeave) {
    std::mt19937 rng(23);
    // The numbers of mt19937 are fixed by the C++ standard and the seed is constant. The plain
    // remainder avoids the library's distributions, whose results may differ between
    // implementations. n must be above 0.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* const words[] = {"Welcome", "to", "the", "board", "\xb0\xb1\xb2\xdb", "SysOp", "\t", "\x1b[K"};
    std::string whole;
    for (int line = 0; line < 400; ++line) {
        std::string text;
        const std::size_t target = 10 + static_cast<std::size_t>(pick(200));
        while (text.size() < target) {
            // Three of the eight values fall to the words, so sequences and text stay mixed. In
            // case 4 an absolute cursor move comes only once in twenty, since frequent jumps would
            // keep the text from running on and scrolling.
            switch (pick(8)) {
            case 0: text += "\x1b[" + std::to_string(30 + pick(8)) + ";" + std::to_string(40 + pick(8)) + "m"; break;
            case 1: text += "\x1b[" + std::to_string(1 + pick(5)) + "C"; break;
            case 2: text += pick(2) ? "\x1b[s" : "\x1b[u"; break;
            case 3: text += "\x1b[" + std::to_string(1 + pick(3)) + (pick(2) ? "A" : "B"); break;
            case 4: text += pick(20) ? "\x1b[1m" : "\x1b[" + std::to_string(1 + pick(30)) + ";" + std::to_string(1 + pick(90)) + "H"; break;
            default: text += std::string(words[pick(8)]) + " "; break;
            }
        }
        const int newLineCount = pick(8) == 0 ? 2 : 1;
        printLine(s, newLineCount, text);
        whole += text;
        for (int i = 0; i < newLineCount; ++i) whole += "\r\n";
    }
    EXPECT_EQ(port->sent(), whole);

    LocalScreen bytes;
    bytes.clear();
    // The state has to live across the calls: with one byte at a time every sequence is cut into
    // pieces, and the interpreter must remember where it was.
    AnsiState state;
    for (char c : whole) interpretAnsi(bytes, state, std::string_view(&c, 1));
    for (int r = 0; r < LocalScreen::kRows; ++r)
        for (int c = 0; c < LocalScreen::kColumns; ++c)
            ASSERT_EQ(s.screen.at(r, c), bytes.at(r, c)) << "row " << r << " column " << c;
    EXPECT_EQ(s.screen.cells(), bytes.cells());
    EXPECT_EQ(s.screen.cursorRow, bytes.cursorRow);
    EXPECT_EQ(s.screen.cursorCol, bytes.cursorCol);
    EXPECT_EQ(s.screen.attribute, bytes.attribute);
}

// A display file's worth of lines, dense in sequences (colours, cursor moves
// and the saved cursor), as one text.
std::vector<std::string> denseLines(std::mt19937& rng, int count) {
    // The generator is taken by reference, so each pick moves the caller's generator on and a
    // second call gives different lines.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<std::string> lines;
    for (int line = 0; line < count; ++line) {
        std::string text;
        const std::size_t target = 40 + static_cast<std::size_t>(pick(200));
        while (text.size() < target) {
            switch (pick(7)) {
            case 0: text += "\x1b[" + std::to_string(30 + pick(8)) + ";" + std::to_string(40 + pick(8)) + "m"; break;
            case 1: text += "\x1b[" + std::to_string(1 + pick(5)) + "C"; break;
            case 2: text += pick(2) ? "\x1b[s" : "\x1b[u"; break;
            // A run of 4 to 15 equal characters from 0xB0 up to 0xB0 + 43 = 0xDB.
            case 3: text.append(4 + static_cast<std::size_t>(pick(12)), static_cast<char>(0xB0 + pick(44))); break;
            default: text += "Welcome to the board "; break;
            }
        }
        lines.push_back(text);
    }
    return lines;
}

// The screen read straight after a burst far longer than the writer's
// wake-up size (before any frame is drawn, while the writer's thread is most
// likely still at it), starting with the cursor and the interpreter's state:
// everything is what the same bytes written one at a time leave.
TEST_F(OutputTest, TheScreenReadStraightAfterABurstIsTheByteByByteScreen) {
    std::mt19937 rng(2026);
    const std::vector<std::string> lines = denseLines(rng, 3000);
    // The first line may draw a frame, so it is printed before the renders are counted. After it
    // the clock does not move and no further frame falls due.
    printLine(s, 1, lines.front());
    const int rendersBefore = console.renders;
    std::string whole = lines.front() + "\r\n";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        printLine(s, 1, lines[i]);
        whole += lines[i] + "\r\n";
    }
    // Guards the test itself: a short burst might be finished before the first read and prove
    // nothing. Each line has at least 40 characters and its line end, so 3000 lines give 126000
    // bytes or more.
    ASSERT_GT(whole.size(), 40 * LocalScreenWriter::kWakeBytes);
    EXPECT_EQ(console.renders, rendersBefore);  // no frame in between (the clock stands still)

    // These three values are copied before the slow reference run below. Read after it, they could
    // be right merely because the writer's thread had had time to catch up.
    const int row = s.screen.cursorRow;  // the first read after the burst
    const int savedRow = s.local.ansi.savedRow;
    const int savedCol = s.local.ansi.savedCol;
    LocalScreen bytes;
    bytes.clear();
    AnsiState state;
    for (char c : whole) interpretAnsi(bytes, state, std::string_view(&c, 1));
    EXPECT_EQ(row, bytes.cursorRow);
    EXPECT_EQ(savedRow, state.savedRow);
    EXPECT_EQ(savedCol, state.savedCol);
    EXPECT_EQ(s.screen.cursorCol, bytes.cursorCol);
    EXPECT_EQ(s.screen.attribute, bytes.attribute);
    EXPECT_EQ(s.screen.cells(), bytes.cells());
    // Nothing may be left waiting once the screen has been read.
    EXPECT_EQ(s.local.writer.behind(), 0u);
    EXPECT_EQ(port->sent(), whole);
}

}  // namespace
}  // namespace varn
