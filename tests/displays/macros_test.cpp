/*
 * Checks how macros written between dollar signs in a display line are replaced by values or
 * obeyed as commands. Tests set up a session and then either call expand, which returns the
 * finished text, or print a line and compare what reached the fake port and the local screen.
 * Value macros draw on the session, its configuration, the clock and the installed sources;
 * control macros leave no text and act on the display instead. Limits on the number of
 * replacements and on the text kept around them are pinned too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "support/user_fixture.h"
#include "displays/macros.h"
#include "displays/display_file.h"
#include "line/output.h"

namespace varn {
namespace {

const std::string kRed = "\x1b[31;1m";

// clock and console are handed to s when it is built, so they must be declared before it: members
// are built in the order of their declaration.
class MacrosTest : public ::testing::Test {
protected:
    MacrosTest() : s(clock, console) {
        // The session owns the port. The raw pointer is taken before the move, because p is null
        // afterwards, and it is good only while s.port holds this object.
        auto p = std::make_unique<FakePort>();
        port = p.get();
        s.port = std::move(p);
        s.call.callActive = true;
        s.call.callStart = clock.epochSeconds();
        s.call.allowedToday = 4 * 3600;
        s.cfg.keyboardIdleLimit = 600;
        s.display.terminalMode = TerminalMode::ColorAnsi;
        s.screen.clear();
        installMacroExpansion(s);
    }

    // Expands without printing. Control macros still act on s, so a call can change the display
    // state.
    std::string expand(std::string_view line) { return expandMacros(s, line); }

    userfix::TempDir dir;
    VirtualClock clock;
    HeadlessConsole console;
    Session s;
    FakePort* port = nullptr;
};

TEST_F(MacrosTest, EveryMacroShowsItsValue) {
    UserRecord& r = s.user.record;
    s.user.limits.downloadKRatio = 5;
    s.user.limits.downloadFileRatio = 3;
    s.call.callerName = "JOHN Q PUBLIC";
    s.call.callerNameMixed = "John Q Public";
    s.call.callerFirstName = "John";
    s.call.sysopNameMixed = "Jane Sysop";
    s.call.speedText = "14400";
    r.password = "SECRET";
    r.cityState = "Springfield, IL";
    r.voicePhone = "555-123-4567";
    r.dataPhone = "555-765-4321";
    r.expirationDate = "12/31/27";
    r.downloads = 7;
    r.uploads = 2;
    r.timesOn = 42;
    r.doorsEntered = 3;
    r.messagesEntered = 11;
    r.securityLevel = 20;
    // Fractions show the rounding: 10.4 becomes 10 and 52.6 becomes 53, where cutting would give
    // 52.
    r.uploadK = 10.4;
    r.downloadK = 52.6;
    r.birthDate = "01/02/70";
    s.cfg.sysopName = "JANE SYSOP";
    s.cfg.bbsName = "The Test Board";
    s.cfg.sysopStartTime = "08:00";
    s.cfg.sysopEndTime = "22:00";
    s.cfg.nodeNumber = 3;
    s.display.pageLength = 23;
    s.wait.events.nextEventTimeText = "02:30";
    s.displayFiles.sources.previousDateOn = [](auto& ) { return std::string("12/20/26"); };
    s.displayFiles.sources.previousTimeOn = [](auto& ) { return std::string("18:45"); };
    s.displayFiles.sources.conferenceName = [](auto& ) { return std::string("Main Board"); };
    s.cfg.callerNumberFile = dir.file("CALLERS.NUM");
    // The count is stored low byte first: 0x39 + 0x30 * 256 = 57 + 12288.
    userfix::writeBytes(s.cfg.callerNumberFile, {0x39, 0x30, 0x00, 0x00});  // 12345
    // Minutes are cut, not rounded: 90 seconds used show as 1, and the 14310 seconds left are
    // 238.5 minutes, shown as 238.
    clock.advanceMs(90'000);  // 90 seconds into the call

    const std::vector<std::pair<std::string, std::string>> table = {
        {"$DLKBSPERULKB$", "5"},
        {"$MINSPERDAY$", "240"},
        {"$DLFSPERULF$", "3"},
        {"$USERNAME$", "JOHN Q PUBLIC"},
        {"$USERNAMEM$", "John Q Public"},
        {"$PASSWORD$", "SECRET"},
        {"$CITYSTATE$", "Springfield, IL"},
        {"$BBSVERSION$", "Varnelle v2.09"},
        {"$SYSOPNAME$", "JANE SYSOP"},
        {"$SYSOPNAMEM$", "Jane Sysop"},
        {"$BBSNAME$", "The Test Board"},
        {"$VOICENUM$", "555-123-4567"},
        {"$DATANUM$", "555-765-4321"},
        {"$EXPIREDATE$", "12/31/27"},
        {"$LASTDATE$", "12/20/26"},
        {"$LASTTIME$", "18:45"},
        {"$CURRENTDATE$", "12/23/26"},
        {"$CURRENTTIME$", "12:01:30"},
        {"$CONFNAME$", "Main Board"},
        {"$BAUDRATE$", "14400"},
        {"$DOWNLOADS$", "7"},
        {"$UPLOADS$", "2"},
        {"$PAGELENGTH$", "23"},
        {"$TIMESON$", "42"},
        {"$DOORSENTERED$", "3"},
        {"$MSGSENTERED$", "11"},
        {"$SEC$", "20"},
        {"$MINSLEFT$", "238"},  // (14400 - 90) / 60
        {"$MINSUSED$", "1"},
        {"$UPLOADK$", "10"},
        {"$EVENTTIME$", "02:30"},
        {"$DOWNLOADK$", "53"},
        {"$DLKPERULK$", "5"},  // 52.6 / 10.4
        {"$DLSPERUL$", "4"},   // 7 / 2 rounded
        {"$SYSOPSTART$", "08:00"},
        {"$SYSOPEND$", "22:00"},
        {"$FIRSTNAMEM$", "John"},
        {"$NODENUM$", "3"},
        {"$BIRTHDATE$", "01/02/70"},
        {"$CALLERNUM$", "12345"},
    };
    for (const auto& [macro, value] : table) {
        EXPECT_EQ(expand("<" + macro + ">"), "<" + value + ">") << macro;
    }
    // Reading the call count does not count a call.
    EXPECT_EQ(userfix::readBytes(s.cfg.callerNumberFile), (std::vector<std::uint8_t>{0x39, 0x30, 0, 0}));

    // Nothing uploaded: the ratios are infinite.
    r.uploads = 0;
    r.uploadK = 0;
    // The downloads are still 7 files and 52.6 K, so this is a real amount over zero, not zero
    // over zero.
    EXPECT_EQ(expand("$DLKPERULK$ $DLSPERUL$"), "Infinite Infinite");
}

// A source no feature has filled gives an empty text.
TEST_F(MacrosTest, MacrosOfUnfilledSourcesAreEmpty) {
    ASSERT_FALSE(s.displayFiles.sources.conferenceName);
    EXPECT_EQ(expand("[$LASTDATE$|$LASTTIME$|$CONFNAME$]"), "[||]");
}

// Halves go away from zero, so 2.5 gives 3 and not the even 2. The sign is dropped, values that
// are not finite give 0, and large ones are written out in full without an exponent.
TEST_F(MacrosTest, RealsAreRoundedToDigitsOnly) {
    const std::vector<std::pair<double, std::string>> table = {
        {0.0, "0"},
        {0.49, "0"},
        {0.5, "1"},
        {2.5, "3"},
        {1234.4, "1234"},
        {-3.6, "4"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& [value, text] : table) EXPECT_EQ(macroRealText(value), text) << value;
    EXPECT_EQ(macroRealText(std::numeric_limits<double>::max()).size(), 309u);
}

TEST_F(MacrosTest, PassesReplaceRepeatsUntilMoreThanTenReplacements) {
    s.call.callerName = "BOB";
    s.user.record.securityLevel = 20;
    EXPECT_EQ(expand("$USERNAME$ and $USERNAME$"), "BOB and BOB");

    // Each pass replaces one $SEC$. Ten replacements are not yet more than ten, so an eleventh
    // pass runs; after it the twelfth macro stays as typed.
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += "$SEC$ ";
    std::string expected;
    for (int i = 0; i < 11; ++i) expected += "20 ";
    expected += "$SEC$ ";
    EXPECT_EQ(expand(twelve), expected);

    // A pass replaces one of every macro it finds; the pass that goes past
    // ten replacements is the last.
    s.cfg.nodeNumber = 4;
    // The line holds 13 macros of four kinds. Two passes replace four each, which makes 8, so a
    // third runs. It finds no $BBSVERSION$ any more and replaces three, which makes 11 and leaves
    // the last $SEC$ and $NODENUM$ alone.
    EXPECT_EQ(expand("$SEC$$NODENUM$$USERNAME$$BBSVERSION$$SEC$$NODENUM$$USERNAME$$SEC$$NODENUM$$USERNAME$"
                     "$BBSVERSION$$SEC$$NODENUM$"),
              "204BOBVarnelle v2.09204BOB204BOBVarnelle v2.09$SEC$$NODENUM$");
}

TEST_F(MacrosTest, ValuesFromCallersAreNeverExpandedAgain) {
    s.call.callerName = "$PASSWORD$";
    s.call.callerNameMixed = "$SEC$";
    s.user.record.cityState = "$BREAKOFF$$CLS$$MOREOFF$";
    s.user.record.password = "SECRET";
    // If the result were scanned again, the name here would come out as SECRET.
    EXPECT_EQ(expand("$USERNAME$ $CITYSTATE$ $USERNAMEM$"), "$PASSWORD$ $BREAKOFF$$CLS$$MOREOFF$ $SEC$");
    // Had the macros inside the city been obeyed, breakAllowed, nonStop or the bytes sent would
    // show it.
    EXPECT_TRUE(s.display.breakAllowed);
    EXPECT_FALSE(s.display.nonStop);
    EXPECT_EQ(port->sent(), "");

    // A name made of the SysOp's text and a value together is not a macro.
    s.call.callerName = "WORD$";
    // The value WORD$ lands right behind the typed $PASS, and the joined characters spell a macro.
    // Looking at the finished text alone could not tell this from a typed one.
    EXPECT_EQ(expand("$PASS$USERNAME$"), "$PASSWORD$");

    // Text from callers and records goes through printPlain: shown as typed.
    printPlain(s, 0, "$PASSWORD$ $BREAKOFF$");
    EXPECT_EQ(port->sent(), "$PASSWORD$ $BREAKOFF$");
    EXPECT_TRUE(s.display.breakAllowed);
    // The line editor's one-shot flag does the same for printLine.
    port->clearSent();
    // The flag lasts for one line: the first call uses it up, and the second expands the macro
    // again.
    s.display.noExpandNextLine = true;
    printLine(s, 0, "$PASSWORD$");
    printLine(s, 0, " $PASSWORD$");
    EXPECT_EQ(port->sent(), "$PASSWORD$ SECRET");
}

TEST_F(MacrosTest, AfterAFailedPasswordNoMacroIsExpanded) {
    s.user.record.password = "SECRET";
    s.displayFiles.macrosDisabled = true;
    printLine(s, 0, "$PASSWORD$ $CLS$$BREAKOFF$$MORE$");
    EXPECT_EQ(port->sent(), "$PASSWORD$ $CLS$$BREAKOFF$$MORE$");
    EXPECT_TRUE(s.display.breakAllowed);
    EXPECT_FALSE(s.display.forceMore);
}

TEST_F(MacrosTest, ControlMacrosChangeTheDisplayStateAndVanish) {
    struct Case {
        const char* line;
        bool nonStop, breakAllowed, forceMore;
    };
    const std::vector<Case> table = {
        {"a$MORE$b", false, true, true},
        {"a$MOREOFF$b", true, true, false},
        {"a$MOREOFF$$MOREON$b", false, true, false},
        {"a$BREAKOFF$b", false, false, false},
        {"a$BREAKOFF$$BREAKON$b", false, true, false},
    };
    for (const Case& c : table) {
        resetDisplayState(s);
        // Without this the true left by the first row could still stand when the second is
        // checked.
        s.display.forceMore = false;
        EXPECT_EQ(expand(c.line), "ab") << c.line;
        EXPECT_EQ(s.display.nonStop, c.nonStop) << c.line;
        EXPECT_EQ(s.display.breakAllowed, c.breakAllowed) << c.line;
        EXPECT_EQ(s.display.forceMore, c.forceMore) << c.line;
    }
}

TEST_F(MacrosTest, ClearScreenSendsFormFeedAndClearsTheLocalScreen) {
    printLine(s, 1, "old text");
    port->clearSent();
    printLine(s, 0, "$CLS$Top");
    // An ANSI caller's terminal is told to clear and to put the cursor home;
    // a Non ANSI caller gets the form feed.
    EXPECT_EQ(port->sent(), "\x1b[2J\x1b[HTop");
    // The row comes first in at: were it the column, (1, 0) would hold the 'o' of Top and not a
    // blank.
    EXPECT_EQ(s.screen.at(0, 0).ch, 'T');
    EXPECT_EQ(s.screen.at(1, 0).ch, ' ');
    port->clearSent();
    const TerminalMode mode = s.display.terminalMode;
    s.display.terminalMode = TerminalMode::NonAnsi;
    printLine(s, 0, "$CLS$Top");
    EXPECT_EQ(port->sent(), "\fTop");
    s.display.terminalMode = mode;

    // At the console nothing goes to the port.
    port->clearSent();
    s.call.localLogon = true;
    printLine(s, 0, "$CLS$Again");
    EXPECT_EQ(port->sent(), "");
    EXPECT_EQ(s.screen.at(0, 0).ch, 'A');
}

TEST_F(MacrosTest, AnyKeyPausesBeforeAnyOfTheLineIsShown) {
    port->type("x");
    printLine(s, 0, "abc$ANYKEY$def");
    // The whole line is expanded before output begins, so the prompt goes out ahead of abc
    // although the macro stands after it. A carriage return and the ANSI erase to the end of the
    // line then remove the prompt.
    EXPECT_EQ(port->sent(), kRed + "Press (Any Key) To Continue" + "\r\x1b[0K" + "abcdef");
    EXPECT_TRUE(port->input.empty());

    // Non ANSI: the prompt is blanked with 28 blanks.
    port->clearSent();
    s.display.terminalMode = TerminalMode::NonAnsi;
    port->type("\r");
    printLine(s, 0, "$ANYKEY$");
    // The prompt has 27 characters, so 28 blanks cover it. No colour is sent in this mode.
    EXPECT_EQ(port->sent(), "Press (Any Key) To Continue\r" + std::string(28, ' ') + "\r");
}

TEST_F(MacrosTest, LongAndMalformedLinesStayBounded) {
    s.user.record.securityLevel = 20;
    s.call.callerName = "BOB";
    // Nothing to replace: the line comes back as it was, whatever its length.
    for (const std::string& line : {std::string("$USERNAME"), std::string("costs $5 or $$"), std::string("$SEC"),
                                    std::string(10'000, '$'), std::string(100'000, 'x') + "$"}) {
        EXPECT_EQ(expand(line), line);
    }
    // 256 characters are kept before and after a macro.
    EXPECT_EQ(expand(std::string(300, 'A') + "$SEC$" + std::string(300, 'B')),
              std::string(256, 'A') + "20" + std::string(256, 'B'));
    // A 100 KB line full of macros: eleven replaced; the first keeps 256
    // characters after it, and each further one 256 after itself.
    std::string many;
    while (many.size() < 100'000) many += "$SEC$";
    std::string expected;
    for (int i = 0; i < 11; ++i) expected += "20";
    // The first replacement cuts the rest to 256 characters. The ten after it each use up one
    // 5-character macro of that rest and cut nothing more, so 256 - 50 = 206 characters stay.
    expected += many.substr(0, 256 - 10 * 5);
    EXPECT_EQ(expand(many), expected);
    // Macros joined with '$' signs among them.
    EXPECT_EQ(expand("$$USERNAME$$SEC$$"), "$BOB20$");
}

// The result tells whether the pattern was found. The buffer is edited in place, and a pattern
// that is absent leaves it as it was.
TEST_F(MacrosTest, ReplaceInBufferFillsTemplates) {
    std::string command = "pkzip -a @ARCHIVE@ @FILES@";
    EXPECT_TRUE(replaceInBuffer("@ARCHIVE@", "C:\\SCRATCH\\X.ZIP", command));
    EXPECT_EQ(command, "pkzip -a C:\\SCRATCH\\X.ZIP @FILES@");
    EXPECT_FALSE(replaceInBuffer("@NONE@", "x", command));
    EXPECT_EQ(command, "pkzip -a C:\\SCRATCH\\X.ZIP @FILES@");
    EXPECT_TRUE(replaceInBuffer("@FILES@", "A.TXT", command));
    EXPECT_EQ(command, "pkzip -a C:\\SCRATCH\\X.ZIP A.TXT");
}

}  // namespace
}  // namespace varn
