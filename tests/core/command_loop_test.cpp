// The command dispatcher: word matching in the command table, the menus and
// the prompt, the security check, the pause after a command, the door
// fallthrough, and the commands that live in the dispatcher (?, T, X, 5).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "core/command_loop.h"
#include "files/protocol_file.h"
#include "messages/conference_join.h"
#include "nodes/node_record.h"
#include "nodes/who_is_on.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"

using namespace varn;
using sysfix::Board;

namespace {

// Matches only while the session shows 60 minutes left and sits in conference 0 under the name
// LoopBoard gives it.
const std::string kPrompt = "(60 mins left) MAIN BOARD (0) Conference Command? ";
// The pause wipes itself out: after the 27-character text a carriage return goes back to the
// start, 28 blanks cover it and a second return leaves the cursor there for the next output.
const std::string kAnyKey = "Press (Any Key) To Continue\r" + std::string(28, ' ') + "\r";
const std::string kMenu = "Main menu\r\n\r\n";
const std::string kSysopMenu = "SysOp menu\r\n\r\n";

// The main conference with a menu and a SysOp menu; the caller (level 20,
// below the SysOp menu's 100) is not in expert mode.
struct LoopBoard : Board {
    // The conference and both menu files are written before conference 0 is opened. The check is
    // an EXPECT because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    LoopBoard() {
        writeConference(0, "MAIN BOARD");
        display("MENU0", {"Main menu"});
        display("SYSMENU0", {"SysOp menu"});
        EXPECT_TRUE(openConference(s, 0));
    }
    // Types the keys, takes one command answer and returns what running the
    // command sent (the prompt itself not included).
    std::string command(const std::string& keys) {
        // The keys are queued before the prompt appears. The prompt takes them up to the first
        // carriage return, and the rest wait for the command's own questions and its pause: in
        // "?\rj\r " the ? is the command, j answers the help question and the blank ends the
        // pause.
        type(keys);
        showCommandPrompt(s);
        // Clearing here drops the prompt and the echoed answer, so only the output of
        // dispatchCommand is returned.
        clearSent();
        dispatchCommand(s);
        return sent();
    }
    // Runs the loop over the keys followed by G, which ends the call; returns
    // what was sent up to the good-bye command.
    std::string loop(const std::string& keys) {
        clearSent();
        type(keys + "G\r");
        EXPECT_EQ(sysfix::exitCodeOf([&] { commandLoop(s); }), 0);
        const std::string all = sent();
        // The prompt can occur several times, so the last one, answered with G, marks the end. A
        // menu shown before that prompt stays in the result, which is why loop("") still returns a
        // menu.
        return all.substr(0, all.rfind(kPrompt + "G\r\n"));
    }
};

// Fills the action slot of the rows in the CommandTable test, which looks rows up without running
// them.
AfterCommand noAction(Session&) { return AfterCommand::Prompt; }

}  // namespace

TEST(CommandTable, WordsMatchOnlyAsAWhole) {
    const CommandEntry table[] = {
        {{"RE"}, nullptr, noAction},
        {{"R"}, nullptr, noAction},
        {{"WH", "WHO"}, nullptr, noAction},
        {{"W"}, nullptr, noAction},
    };
    struct Case {
        const char* word;
        int row;  // -1: no command
    };
    // READ and WHOM begin with a word of the table and still find nothing, so a longer word does
    // not match a shorter one. The row number is the distance of the returned pointer from the
    // start of the table.
    for (const Case c : {Case{"R", 1}, Case{"RE", 0}, Case{"READ", -1}, Case{"WH", 2}, Case{"WHO", 2},
                         Case{"W", 3}, Case{"WHOM", -1}, Case{"", -1}}) {
        SCOPED_TRACE(c.word);
        const CommandEntry* found = findCommand(table, c.word);
        EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - table), c.row);
    }

    // The commands there are now, in the order they are searched.
    std::vector<std::string> words;
    for (const CommandEntry& e : commandTable()) words.emplace_back(e.words[0]);
    EXPECT_EQ(words, (std::vector<std::string>{"A", "BB", "BI", "B", "CH", "C", "DO", "D", "ED", "E", "FL", "F", "G", "I", "J", "K", "L", "M", "N", "O", "?", "P", "Q", "RE", "R", "S", "TI", "T", "US", "U", "VI", "V", "WH", "W", "X", "Y", "Z", "11", "10", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    // Comparing the returned pointers shows that the other words lead to the very same row as the
    // first, which the list above, holding only words[0], cannot show.
    for (const char* word : {"NO", "CHAT", "NODE"}) EXPECT_EQ(findCommand(commandTable(), word), findCommand(commandTable(), "CH")) << word;
    EXPECT_EQ(findCommand(commandTable(), "WHO"), findCommand(commandTable(), "WH"));
    for (const char* word : {"OP", "DOOR", "OPEN"}) EXPECT_EQ(findCommand(commandTable(), word), findCommand(commandTable(), "DO")) << word;
    for (const char* word : {"JO", "AA", "55", "BBS", "XX", "?5", "WHOM", "DOORS", "USER", "VOTE"}) EXPECT_EQ(findCommand(commandTable(), word), nullptr) << word;
}

TEST(CommandLoop, UnknownWordIsLookedUpAsADoor) {
    LoopBoard b;
    std::vector<std::string> asked;
    bool doorExists = false;
    // The hook notes the word it is asked for and answers with doorExists. Both are captured by
    // reference, so the test can switch the answer between commands without setting a new hook.
    b.s.command.hooks.openDoorByName = [&](auto& , std::string_view word) {
        asked.emplace_back(word);
        return doorExists;
    };
    EXPECT_EQ(b.command("bbs list\r"), "Invalid Command Selection!\r\n\r\n") << "and no pause after it";
    EXPECT_EQ(b.s.command.answerAsTyped, "bbs list");
    EXPECT_EQ(b.s.input.inputAnswer, "BBS LIST");

    doorExists = true;
    EXPECT_EQ(b.command("GAMES\r"), "") << "a door of that name was opened: straight back to the prompt";
    // Only the first word goes to the hook, in capitals, and once per command: bbs list arrives as
    // BBS.
    EXPECT_EQ(asked, (std::vector<std::string>{"BBS", "GAMES"}));
}

// Without the doors feature every word that is no command is an invalid
// command, as it is when no door has that name.
TEST(CommandLoop, UnknownWordWithoutDoorsIsAnInvalidCommand) {
    LoopBoard b;
    ASSERT_FALSE(b.s.command.hooks.openDoorByName);
    for (const char* keys : {"bbs list\r", "GAMES\r", "doors 3\r", "READ\r"}) {
        SCOPED_TRACE(keys);
        EXPECT_EQ(b.command(keys), "Invalid Command Selection!\r\n\r\n");
    }
}

TEST(CommandLoop, InsufficientSecurityRunsNothing) {
    LoopBoard b;
    b.s.cfg.security(CommandSecurity::ExpertMode) = 21;   // X
    b.s.cfg.security(CommandSecurity::PageBell) = 21;     // 5
    b.s.cfg.security(CommandSecurity::Conferences) = 21;  // A and J
    b.s.cfg.security(CommandSecurity::Goodbye) = 21;      // G
    // Conference 5 exists, so J 5 is refused for its security level (20 against 21) and not
    // because the conference is missing.
    b.writeConference(5, "TECH TALK");
    for (const char* keys : {"X\r", "5\r", "J 5\r", "A\r", "G\r"}) {
        SCOPED_TRACE(keys);
        EXPECT_EQ(b.command(keys), "\r\nInsufficient Security for Command!\r\n\r\n");
    }
    EXPECT_EQ(b.s.user.record.expertMode, 0);
    EXPECT_TRUE(b.s.node.pageBell);
    EXPECT_EQ(b.s.conference.currentConferenceNumber, 0);

    // Exactly the level is enough; C, T and ? need none.
    b.s.user.record.securityLevel = 21;
    // Level 21 against a required 21 passes. No blank is typed for a pause here or for T Q, since
    // X has just switched expert mode on.
    EXPECT_EQ(b.command("X\r"), "\r\nExpert Mode On ...\r\n\r\n");
    b.s.user.record.securityLevel = 0;
    EXPECT_EQ(b.command("T Q\r"), "Default Protocol Set To (Q).\r\n\r\n");
}

TEST(CommandLoop, MenuBeforeEveryPromptAndAPauseAfterACommand) {
    LoopBoard b;
    // Four prompts are shown. The bare Enter and the ; run nothing and lead back to the menu
    // without a pause. t z runs and pauses, the blank ends the pause, and the menu before the
    // closing G prompt is the last part of the result.
    EXPECT_EQ(b.loop("\r;\rt z\r "),
              kMenu + kPrompt + "\r\n" + kMenu + kPrompt + ";\r\n" + kMenu + kPrompt + "t z\r\n" +
                  "Default Protocol Set To (Z).\r\n\r\n" + kAnyKey + kMenu);
    EXPECT_EQ(b.s.user.record.defaultProtocol, 'Z') << "taken unchecked";
}

TEST(CommandLoop, ExpertModeShowsNeitherMenuNorPause) {
    LoopBoard b;
    b.s.user.record.expertMode = 1;
    EXPECT_EQ(b.loop("T Z\r"), kPrompt + "T Z\r\nDefault Protocol Set To (Z).\r\n\r\n");
}

TEST(CommandLoop, SysopMenuFirstForHighSecurity) {
    struct Case {
        int level;
        bool sysopMenuFile;
        std::string before;  // what comes before the first prompt
    };
    const Case cases[] = {
        {100, true, kSysopMenu + kMenu},
        {100, false, "\r\n"},  // no SysOp menu: no menu at all
        {99, true, kMenu},     // below the setting: never the SysOp menu
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        LoopBoard b;
        // Removes the file the constructor wrote but leaves MENU0 in place, so the second case
        // shows that the main menu is skipped even though it exists.
        if (!c.sysopMenuFile) std::remove(b.path("DISPLAY/SYSMENU0").c_str());
        b.s.user.record.securityLevel = static_cast<std::int16_t>(c.level);
        // Nothing is typed but the G that loop adds, so the result is just what precedes the first
        // prompt.
        EXPECT_EQ(b.loop(""), c.before);
    }
}

TEST(CommandLoop, SysopMenuStoppedByTheCallerLeavesOutTheMenu) {
    LoopBoard b;
    b.display("SYSMENU0", {"SysOp menu", "second line", "third line"});
    b.s.user.record.securityLevel = 100;
    // The Ctrl-X waits in the queue and stops the SysOp menu after the first of its three lines.
    // It is used up there, so the G after it is still read as the command.
    EXPECT_EQ(b.loop("\x18"), "SysOp menu\r\n\r\n");
}

TEST(CommandLoop, HelpShowsTheMenuThenTheHelpFileOfTheWord) {
    LoopBoard b;
    {
        // The inner block closes the stream, so the text is in the file before the help command
        // reads it.
        std::ofstream help(b.path("HELP/HLPJ"), std::ios::binary);
        help << "Join a conference\r\n";
    }
    const std::string ask = "Command to Request Help On, (Enter)=abort? ";
    // The lower-case j finds HLPJ. The final blank goes to the pause, which comes even when the
    // question is left with Enter or the word has no help file.
    EXPECT_EQ(b.command("?\rj\r "), kMenu + ask + "j\r\n\r\nJoin a conference\r\n\r\n" + kAnyKey);
    EXPECT_EQ(b.command("?\r\r "), kMenu + ask + "\r\n\r\n" + kAnyKey);
    EXPECT_EQ(b.command("?\rzz\r "), kMenu + ask + "zz\r\n\r\n\r\n" + kAnyKey) << "no help file for the word";

    b.s.user.record.securityLevel = 100;
    EXPECT_EQ(b.command("?\r\r "), kSysopMenu + kMenu + ask + "\r\n\r\n" + kAnyKey);

    // The word is typed into a field two characters wide.
    b.s.display.terminalMode = TerminalMode::ColorAnsi;
    // After the opening bracket the cursor moves two columns over the field and the closing
    // bracket takes a third, so going back 3 puts it on the first position of the field.
    EXPECT_NE(b.command("?\rj\r ").find(ask + "\x1b[36;1m(\x1b[37;1m\x1b[2C\x1b[36;1m)\x1b[3D\x1b[37;1mj\r\n"),
              std::string::npos);
}

TEST(CommandLoop, HelpWithoutTheSysopMenuAsksForACommandAgainAtOnce) {
    LoopBoard b;
    std::remove(b.path("DISPLAY/SYSMENU0").c_str());
    b.s.user.record.securityLevel = 100;
    EXPECT_EQ(b.command("?\r"), "\r\n");
    // The three bare line ends have different sources: the first stands in for the menu before the
    // prompt, the second is what ? sends after its echo, and the third again replaces the menu,
    // before the G prompt.
    EXPECT_EQ(b.loop("?\r"), "\r\n" + kPrompt + "?\r\n\r\n\r\n");
}

TEST(CommandLoop, WhoIsOnUnderBothWords) {
    LoopBoard b;
    b.s.node.own.nodeStatus = nodeUnavailableForChat;
    b.s.node.own.userName = "JOHN DOE";
    // The expected line comes from whoIsOnLine itself, so only its place in the output is tested
    // here. It is then trimmed because the line is sent without its trailing blanks.
    std::string line = whoIsOnLine(1, b.s.node.own);
    line.erase(line.find_last_not_of(' ') + 1);
    for (const char* keys : {"WH\r ", "who\r "}) {
        SCOPED_TRACE(keys);
        const std::string shown = b.command(keys);
        EXPECT_EQ(shown.substr(0, 2), "\r\n");
        EXPECT_NE(shown.find(line + "\r\n\r\n" + kAnyKey), std::string::npos) << shown;
    }
}

TEST(CommandLoop, ExpertModeToggle) {
    LoopBoard b;
    EXPECT_EQ(b.command("X\r"), "\r\nExpert Mode On ...\r\n\r\n") << "now in expert mode: no pause";
    EXPECT_EQ(b.s.user.record.expertMode, 1);
    // The pause follows the mode as the command leaves it: switching expert mode off brings the
    // pause back within the same command, so a blank is typed.
    EXPECT_EQ(b.command("x\r "), "\r\nExpert Mode Off ...\r\n\r\n" + kAnyKey);
    EXPECT_EQ(b.s.user.record.expertMode, 0);
}

TEST(CommandLoop, PageBellToggleIsWrittenToTheNodeRecordKeepingRequests) {
    LoopBoard b;
    // Another node asks this node to lock its caller out before the toggle.
    auto other = SharedFile::open(b.s.cfg.nodeInfoFile, Access::ReadWrite, Sharing::DenyNone, false);
    ASSERT_TRUE(other);
    const std::uint8_t lockOut[] = {nodeCommandLockOut};
    ASSERT_TRUE(other->write(nodefield::nodeCommand.offset, lockOut));

    // The request was written to the file only, not to the copy in s.node.own. Writing that copy
    // back whole would overwrite the command byte, and the lock-out would be lost.
    EXPECT_EQ(b.command("5\r "), "\r\nPage Bell Off ...\r\n\r\n" + kAnyKey);
    EXPECT_FALSE(b.s.node.pageBell);
    std::vector<std::uint8_t> file = userfix::readBytes(b.s.cfg.nodeInfoFile);
    // Stops before the byte checks below if the file is shorter than one record. The offsets are
    // used from the start of the file, where the record of this node lies.
    ASSERT_GE(file.size(), kNodeRecordSize);
    EXPECT_EQ(file[nodefield::pageBellSaved.offset], 0);
    EXPECT_EQ(file[nodefield::nodeCommand.offset], nodeCommandLockOut) << "the request survives the write";
    EXPECT_EQ(file[nodefield::nodeStatus.offset], b.s.node.own.nodeStatus);

    EXPECT_EQ(b.command("5\r "), "\r\nPage Bell On ...\r\n\r\n" + kAnyKey);
    EXPECT_TRUE(b.s.node.pageBell);
    EXPECT_EQ(userfix::readBytes(b.s.cfg.nodeInfoFile)[nodefield::pageBellSaved.offset], 1);
}

TEST(CommandLoop, DefaultProtocolFromTheProtocolChoice) {
    LoopBoard b;
    const ProtocolRecord zmodem{'Z', 'M', "rz", "sz", "Zmodem", 0, 0};
    ASSERT_TRUE(writeProtocolFile(b.s.cfg.protocolFile, std::span(&zmodem, 1)));
    b.s.user.record.expertMode = 1;

    // T without a second word asks for the protocol, unlike T Z, which sets the letter at once;
    // here z answers the question.
    const std::string shown = b.command("T\rz\r");
    EXPECT_NE(shown.find("Default Transfer Protocol, (Enter)=no change? "), std::string::npos) << shown;
    // The message has 28 characters and two line ends of two each, 32 together.
    EXPECT_EQ(shown.substr(shown.size() - 32), "Default Protocol Set To (Z).\r\n\r\n");
    EXPECT_EQ(b.s.user.record.defaultProtocol, 'Z');

    b.command("T\r\r");
    EXPECT_EQ(b.s.user.record.defaultProtocol, 'Z') << "Enter keeps it";
}

TEST(CommandLoop, TerminalTypeCommand) {
    LoopBoard b;
    // Expert mode leaves out the pause, so the keys need no closing blank.
    b.s.user.record.expertMode = 1;
    const std::string shown = b.command("C\rc\r");
    EXPECT_EQ(shown.substr(0, 2), "\r\n");
    EXPECT_NE(shown.find("Terminal Type: (N)on ANSI, (B)&W ANSI, (C)olor ANSI"), std::string::npos) << shown;
    EXPECT_EQ(b.s.display.terminalMode, TerminalMode::ColorAnsi);
}
