/*
 * Checks how a display file is chosen, converted for the caller's terminal, paged and stopped. A
 * test writes files into a temporary directory, queues the caller's keys in the fake port, runs
 * the display and compares the bytes sent. The keys must be queued beforehand because the display
 * runs to its end within one call. The fixture starts with a plain terminal and a page length of
 * 0, and a test that needs colours or paging changes that itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/names.h"
#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "platform/shared_file.h"
#include "support/user_fixture.h"
#include "displays/display_file.h"
#include "displays/macros.h"
#include "line/output.h"

namespace varn {
namespace {

const std::string kWhite = "\x1b[37;1m";
const std::string kReset = "\x1b[0m";
// Removes the More prompt: back to the first column, 75 blanks over the text, and back again. The
// prompt is 46 characters long, so it is covered completely.
const std::string kErase75 = "\r" + std::string(75, ' ') + "\r";
const std::string kMore = "More: (Y)es, (N)o, (C)ontinuous, (R)edisplay? ";

class DisplayFileTest : public ::testing::Test {
protected:
    DisplayFileTest() : s(clock, console) {
        auto p = std::make_unique<FakePort>();
        port = p.get();
        s.port = std::move(p);
        s.call.callActive = true;
        s.call.callStart = clock.epochSeconds();
        s.call.allowedToday = 4 * 3600;
        s.cfg.keyboardIdleLimit = 600;
        // The level picks the file variant: at level 20 the display looks for names ending in
        // ".20".
        s.user.record.securityLevel = 20;
        s.display.terminalMode = TerminalMode::NonAnsi;  // no colour sequences to compare
        s.display.pageLength = 0;
        s.screen.clear();
        // A new session has no macro expander in its hook, so without this call $MOREOFF$ and the
        // other macros would not be carried out.
        installMacroExpansion(s);
    }

    // Creates the directories in the name as well, so "case0/MENU" works. Binary mode matters
    // because the tests depend on exact CR, LF and Ctrl-Z bytes.
    void write(const std::string& name, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        std::ofstream(dir.file(name), std::ios::binary) << content;
    }
    DisplayResult show(const std::string& base) { return showDisplayFile(s, dir.file(base)); }

    // "L<from>\r\n" ... "L<to>\r\n"
    static std::string lines(int from, int to) {
        std::string t;
        for (int i = from; i <= to; ++i) t += "L" + std::to_string(i) + "\r\n";
        return t;
    }
    void writeNumberedLines(const std::string& name, int count) {
        std::string t;
        for (int i = 1; i <= count; ++i) t += "L" + std::to_string(i) + "\r\n";
        write(name, t);
    }

    userfix::TempDir dir;
    VirtualClock clock;
    HeadlessConsole console;
    Session s;
    FakePort* port = nullptr;
};

TEST_F(DisplayFileTest, TheFirstExistingVariantIsShown) {
    // Listed from first choice to last. The security level outranks graphics: with MENU.20 and
    // MENUG present, a colour caller at level 20 gets MENU.20. The level must match exactly, so
    // MENUG.10 and MENU.10 are passed over, and a plain terminal never gets a G file, even if
    // nothing else exists.
    const std::vector<std::string> all = {"MENUG.20", "MENU.20", "MENUG", "MENU"};
    struct Case {
        std::vector<std::string> files;
        TerminalMode mode;
        bool noSecurity, noGraphics;
        std::string shown;  // empty: none exists
    };
    const std::vector<Case> table = {
        {all, TerminalMode::ColorAnsi, false, false, "MENUG.20"},
        {all, TerminalMode::NonAnsi, false, false, "MENU.20"},
        {all, TerminalMode::ColorAnsi, true, false, "MENUG"},
        {all, TerminalMode::BwAnsi, false, true, "MENU.20"},
        {all, TerminalMode::NonAnsi, true, false, "MENU"},
        {{"MENUG", "MENU"}, TerminalMode::BwAnsi, false, false, "MENUG"},
        {{"MENU.20", "MENUG"}, TerminalMode::ColorAnsi, false, false, "MENU.20"},
        {{"MENUG.10", "MENU.10", "MENU"}, TerminalMode::ColorAnsi, false, false, "MENU"},
        {{"menu.20"}, TerminalMode::NonAnsi, false, false, "MENU.20"},  // names are found in any case
        {{"MENUG.20", "MENUG"}, TerminalMode::NonAnsi, false, false, ""},
        {{}, TerminalMode::ColorAnsi, false, false, ""},
    };
    int n = 0;
    for (const Case& c : table) {
        // Each row gets a directory of its own, so files from earlier rows cannot be picked up.
        const std::string base = "case" + std::to_string(n++) + "/MENU";
        // The file's text is its own name in upper case, so the output tells which variant was
        // chosen.
        for (const std::string& f : c.files) write("case" + std::to_string(n - 1) + "/" + f, "this is " + toUpper(f) + "\r\n");
        port->clearSent();
        s.displayFiles.lastDisplayFile.clear();
        s.display.terminalMode = c.mode;
        s.display.noSecurityVariants = c.noSecurity;
        s.display.noGraphicsVariants = c.noGraphics;
        // Asking whether a file exists must not use up the two suppressions. If it did, the
        // display after it would show MENUG.20 in the third row and not MENUG.
        EXPECT_EQ(displayFileExists(s, dir.file(base)), !c.shown.empty()) << base;
        const DisplayResult result = show(base);
        const std::string sent = port->sent();
        if (c.shown.empty()) {
            EXPECT_EQ(result, DisplayResult::Stopped) << base;
            EXPECT_EQ(sent, "") << base;
        } else {
            EXPECT_EQ(result, DisplayResult::Complete) << base;
            // substr(4) cuts off "MENU", so "MENUG.20" adds "G.20" to the base. For the file
            // stored as menu.20 the remembered name is still MENU.20, the spelling that was looked
            // for.
            EXPECT_EQ(s.displayFiles.lastDisplayFile, dir.file(base) + c.shown.substr(4)) << base;
            EXPECT_NE(sent.find("this is " + c.shown + "\r\n"), std::string::npos) << base << ": " << sent;
        }
        // The suppressions last for one display.
        EXPECT_FALSE(s.display.noSecurityVariants);
        EXPECT_FALSE(s.display.noGraphicsVariants);
    }
}

TEST_F(DisplayFileTest, ColourCallersGetWhiteFirstAndResetAfter) {
    s.display.terminalMode = TerminalMode::ColorAnsi;
    write("NEWS", "\x1b[1;31mRed\x1b[0m news\n");
    EXPECT_EQ(show("NEWS"), DisplayResult::Complete);
    // The file ends its line with a lone LF, which goes out as CR LF. The reset comes after that,
    // so the caller's next output starts without the file's colours.
    EXPECT_EQ(port->sent(), kWhite + "\x1b[1;31mRed\x1b[0m news\r\n" + kReset);

    // B&W ANSI: the colours go, cursor movements and clearing stay.
    port->clearSent();
    s.display.terminalMode = TerminalMode::BwAnsi;
    write("ART", "\x1b[1;31mRed\x1b[m \x1b[2J\x1b[10;5Hat\x1b[0;44;37m!\x1b[31\n");
    EXPECT_EQ(show("ART"), DisplayResult::Complete);
    // Three complete colour sequences are dropped, the clear-screen gets a cursor-home sequence
    // added, and the cursor position passes unchanged. The last sequence has no final letter, so
    // it is not recognised as a colour and is sent as it stands.
    EXPECT_EQ(port->sent(), "Red \x1b[2J\x1b[H\x1b[10;5Hat!\x1b[31\r\n");
}

TEST_F(DisplayFileTest, FilesAreReadAsDosWroteThem) {
    // CR LF ends a line, a lone CR stays, Ctrl-Z ends the file.
    write("DOS", "one\r\ntwo\rX\r\n\r\nthree\x1a\r\nhidden\r\n");
    EXPECT_EQ(show("DOS"), DisplayResult::Complete);
    // Ctrl-Z ends the file in the middle of a line, so "three" goes out without a line end.
    EXPECT_EQ(port->sent(), "one\r\ntwo\rX\r\n\r\nthree");

    // A CR LF split between two reads of the stream buffer.
    port->clearSent();
    // The CR is byte 10000 of the file and the LF byte 10001. The pair must still count as one
    // line end.
    write("SPLIT", std::string(9999, 'A') + "\r\nB\r\n");
    EXPECT_EQ(show("SPLIT"), DisplayResult::Complete);
    EXPECT_EQ(port->sent(), std::string(9999, 'A') + "\r\nB\r\n");
}

TEST_F(DisplayFileTest, AHundredKilobyteLineIsShownInPieces) {
    std::vector<std::size_t> pieces;
    // Wraps the real expander to record the length of each piece it is given. The line is all
    // dollar signs, so the whole of it passes through the hook.
    s.display.hooks.expandMacros = [&](auto&, std::string_view text) {
        pieces.push_back(text.size());
        return expandMacros(s, text);
    };
    s.display.pageLength = 24;
    write("LONG", std::string(100'000, '$') + "\r\nEND\r\n");
    EXPECT_EQ(show("LONG"), DisplayResult::Complete);
    // Paging is on, yet no prompt appears in the output: the huge line counts as one line, however
    // many screen rows it fills.
    EXPECT_EQ(port->sent(), std::string(100'000, '$') + "\r\nEND\r\n");
    // 392 * 255 = 99960, which leaves 40 bytes for the last piece. The END line has no dollar sign
    // and adds no piece, so the total below is exactly 100000.
    ASSERT_EQ(pieces.size(), 393u);  // 392 of 255 bytes and the last 40
    std::size_t total = 0;
    for (std::size_t n : pieces) {
        EXPECT_LE(n, 255u);
        total += n;
    }
    EXPECT_EQ(total, 100'000u);
}

TEST_F(DisplayFileTest, MorePromptPagesTheFile) {
    s.display.pageLength = 15;  // a prompt after 13 lines
    writeNumberedLines("BULL", 20);

    port->type("Y");
    EXPECT_EQ(show("BULL"), DisplayResult::Complete);
    EXPECT_EQ(port->sent(), lines(1, 13) + kMore + kErase75 + lines(14, 20));
    EXPECT_FALSE(s.display.redisplayOffered);

    // N stops the display.
    port->clearSent();
    port->type("n");
    EXPECT_EQ(show("BULL"), DisplayResult::Stopped);
    EXPECT_EQ(port->sent(), lines(1, 13) + kMore + kErase75);
    EXPECT_FALSE(s.display.redisplayOffered);

    // R starts the file again from its first line; C then runs it to the end.
    port->clearSent();
    port->type("rC");
    EXPECT_EQ(show("BULL"), DisplayResult::Complete);
    EXPECT_EQ(port->sent(), lines(1, 13) + kMore + kErase75 + "\r\n" + lines(1, 13) + kMore + kErase75 + lines(14, 20));
    EXPECT_FALSE(s.display.nonStop);
    EXPECT_FALSE(s.display.redisplayOffered);
    EXPECT_FALSE(s.display.redisplayRequested);

    // $MOREOFF$ in the file: no prompt at all.
    port->clearSent();
    // The macro acts before the first line is counted and leaves no text behind, so 21 lines run
    // through without a prompt.
    write("NOSTOP", "$MOREOFF$Top\r\n" + lines(1, 20));
    EXPECT_EQ(show("NOSTOP"), DisplayResult::Complete);
    EXPECT_EQ(port->sent(), "Top\r\n" + lines(1, 20));
    EXPECT_FALSE(s.display.nonStop);
}

TEST_F(DisplayFileTest, CtrlXStopsTheDisplayUnlessBreaksAreOff) {
    writeNumberedLines("STOP", 3);
    port->type("\x18");
    EXPECT_EQ(show("STOP"), DisplayResult::Stopped);
    // The key is already waiting when the display starts, but it is noticed after a line has been
    // sent, so L1 still goes out in full.
    EXPECT_EQ(port->sent(), lines(1, 1));

    port->clearSent();
    // The macro stands at the start of the first line, so breaks are off before the waiting Ctrl-X
    // could be noticed.
    write("NOBREAK", "$BREAKOFF$" + lines(1, 3));
    port->type("\x18");
    EXPECT_EQ(show("NOBREAK"), DisplayResult::Complete);
    EXPECT_EQ(port->sent(), lines(1, 3));
    EXPECT_TRUE(s.display.breakAllowed);  // back on after the display
}

TEST_F(DisplayFileTest, MacrosInTheFileUseTheCallersValues) {
    // The caller's name is itself a macro name. Values are inserted once and not expanded again,
    // so the name appears literally and the password is not sent.
    s.call.callerFirstName = "$PASSWORD$";
    s.user.record.password = "SECRET";
    write("WELCOME", "Hello $FIRSTNAMEM$, level $SEC$\r\n");
    EXPECT_EQ(show("WELCOME"), DisplayResult::Complete);
    EXPECT_EQ(port->sent(), "Hello $PASSWORD$, level 20\r\n");
}

TEST_F(DisplayFileTest, AFileThatCannotBeOpenedCountsAsShown) {
    write("LOCKED", "secret\r\n");
    // Another node holds it exclusively.
    auto holder = SharedFile::open(dir.file("LOCKED"), Access::ReadWrite, Sharing::Exclusive, false);
    ASSERT_TRUE(holder);
    s.display.nonStop = true;
    // A missing file gives Stopped, but one that exists and cannot be opened gives Complete. Its
    // name is remembered and nonStop is cleared, just as after a normal display.
    EXPECT_EQ(show("LOCKED"), DisplayResult::Complete);
    EXPECT_EQ(port->sent(), "");
    EXPECT_EQ(s.displayFiles.lastDisplayFile, dir.file("LOCKED"));
    EXPECT_FALSE(s.display.nonStop);
}

TEST_F(DisplayFileTest, HelpFilesAreFoundOnlyForWordsOfLettersAndDigits) {
    // The prefix is put directly in front of the word, so the slash at its end is needed to look
    // inside the directory.
    s.cfg.helpFilePrefix = dir.file("help") + "/";
    write("help/R", "Read help\r\n");
    write("help/OE", "Editor help\r\n");
    // This file and SECRET below exist, so "*" and "../SECRET" are refused because of their
    // characters and not because nothing was found.
    write("help/*", "star\r\n");
    write("SECRET", "secret\r\n");

    showHelpFile(s, "R");
    // R is shown with an empty line before its text, while OE starts with its text at once.
    EXPECT_EQ(port->sent(), "\r\nRead help\r\n\r\n");

    port->clearSent();
    showHelpFile(s, "OE");
    EXPECT_EQ(port->sent(), "Editor help\r\n\r\n");

    for (const char* word : {"../SECRET", "*", "R?", "", "R.20"}) {
        port->clearSent();
        s.display.nonStop = true;
        showHelpFile(s, word);
        // A refused word leaves just two line ends, and nonStop is cleared although no file was
        // displayed.
        EXPECT_EQ(port->sent(), "\r\n\r\n") << word;
        EXPECT_FALSE(s.display.nonStop) << word;
    }
}

}  // namespace
}  // namespace varn
