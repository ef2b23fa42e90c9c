// The SysOp chat: the split screen for ANSI callers with its frame, word
// wrap and window keys on both screens; the line chat for other callers;
// the node status, log lines and texts around it, and the time given back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "nodes/node_record.h"
#include "support/system_fixture.h"
#include "line/input.h"
#include "chat/sysop_chat.h"
#include "console/sysop_keys.h"

using namespace varn;
using sysfix::SysopCall;

namespace {

constexpr char kLine = '\xC4';

std::string line(int n) { return std::string(static_cast<std::size_t>(n), kLine); }

// A call in which the test scripts both sides of the chat.
struct Chat {
    SysopCall call;
    Session& s = call.s;
    FakePort& port = *call.port;
    // Both screens as they were when the SysOp's Esc was read.
    std::optional<LocalScreen> local;
    std::optional<LocalScreen> remote;

    Chat() {
        call.console.onRead = [this](PcKey k) { onKey(k); };
    }

    // The SysOp's keys come once the split screen is up (the chat drops
    // what was typed before); `callerKeys` reach the port with the SysOp's
    // first key. The SysOp's Esc waits until the caller's keys are taken.
    void script(const std::string& sysopKeys, const std::string& callerKeys) {
        call.console.press(sysopKeys);
        callerKeys_ = callerKeys;
        call.console.ready = [this] {
            const bool splitScreenUp = port.sent().find("Ctrl-L = Clear Window") != std::string::npos;
            return splitScreenUp && (call.console.keys.front().code != 27 || port.input.empty());
        };
    }

    std::string localRow(int row) const { return SysopCall::rowText(*local, row); }
    std::string remoteRow(int row) const { return SysopCall::rowText(*remote, row); }

private:
    void onKey(PcKey k) {
        if (!callerKeys_.empty()) {
            port.type(callerKeys_);
            callerKeys_.clear();
        }
        if (k.code == 27) {
            local = s.screen;
            remote = call.remoteScreen();
        }
    }
    std::string callerKeys_;
};

struct ChatTest : ::testing::Test, Chat {};

}  // namespace

TEST_F(ChatTest, SplitScreenShowsBothSidesOnBothScreens) {
    // The SysOp corrects a typo while the caller's cursor rests in the
    // caller's window; the caller does the same.
    script("Hellp\bo\rX\x1b", "Hi\bo");
    sysopChat(s);
    ASSERT_TRUE(local && remote);

    EXPECT_EQ(localRow(1), line(31) + " \x1F Jane Sysop \x1F " + line(31));
    EXPECT_EQ(localRow(12), line(17) + "( Esc = Exit Chat )" + line(2) + "( Ctrl-L = Clear Window )" + line(17));
    EXPECT_EQ(localRow(23), line(32) + " \x1E John Doe \x1E " + line(32));
    EXPECT_EQ(localRow(2), "Hello");
    EXPECT_EQ(localRow(3), "X");
    EXPECT_EQ(localRow(13), "Ho");
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(remoteRow(row), localRow(row)) << "row " << row;
    // Colours: magenta lines, the name in green, the text in white.
    EXPECT_EQ(local->at(0, 0).attr, 0x0D);
    EXPECT_EQ(local->at(0, 34).attr, 0x0A);
    EXPECT_EQ(local->at(1, 0).attr, 0x0F);
    // Each screen's cursor rests in its own side's window.
    EXPECT_EQ(local->cursorRow, 2);
    EXPECT_EQ(local->cursorCol, 1);
    EXPECT_EQ(remote->cursorRow, 12);
    EXPECT_EQ(remote->cursorCol, 2);

    // Esc clears both screens; the call goes on below.
    EXPECT_EQ(SysopCall::rowText(s.screen, 1), "");
    EXPECT_EQ(SysopCall::rowText(s.screen, 2), "Chat Mode Exited ...");
    EXPECT_EQ(SysopCall::rowText(call.remoteScreen(), 2), "Chat Mode Exited ...");
    EXPECT_FALSE(s.guards.fullScreenActive);
    EXPECT_FALSE(s.input.chatMode);
}

TEST_F(ChatTest, SplitScreenWrapsAtColumn78AndCarriesAWordBegunAfterColumn50) {
    struct Case {
        std::string typed;
        std::string row13;
        std::string row14;
    };
    const Case cases[] = {
        {std::string(80, 'a'), std::string(78, 'a'), "aa"},
        {std::string(55, 'a') + " " + std::string(25, 'b'), std::string(55, 'a'), std::string(25, 'b')},
        {std::string(40, 'a') + " " + std::string(39, 'b'), std::string(40, 'a') + " " + std::string(37, 'b'), "bb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Chat t;
        t.script("!\x1b", c.typed);
        sysopChat(t.s);
        ASSERT_TRUE(t.local && t.remote);
        EXPECT_EQ(t.localRow(13), c.row13);
        EXPECT_EQ(t.localRow(14), c.row14);
        EXPECT_EQ(t.localRow(15), "");
        EXPECT_EQ(t.remoteRow(13), c.row13);
        EXPECT_EQ(t.remoteRow(14), c.row14);
        EXPECT_EQ(t.remote->cursorRow, 13);
        EXPECT_EQ(t.remote->cursorCol, static_cast<int>(c.row14.size()));
    }
}

TEST_F(ChatTest, EnterWrapsFromTheLastRowToTheFirstAndCtrlLClearsOneWindow) {
    std::string sysop;
    for (int i = 1; i <= 10; ++i) sysop += std::to_string(i) + "\r";
    script(sysop + "new\x1b", "one\rtwo\r\x0cz");
    sysopChat(s);
    ASSERT_TRUE(local && remote);
    for (const LocalScreen* screen : {&*local, &*remote}) {
        EXPECT_EQ(SysopCall::rowText(*screen, 2), "new");
        EXPECT_EQ(SysopCall::rowText(*screen, 3), "");  // the empty line under the text
        for (int row = 4; row <= 11; ++row) EXPECT_EQ(SysopCall::rowText(*screen, row), std::to_string(row - 1));
        EXPECT_EQ(SysopCall::rowText(*screen, 13), "z");
        for (int row = 14; row <= 22; ++row) EXPECT_EQ(SysopCall::rowText(*screen, row), "");
        EXPECT_EQ(SysopCall::rowText(*screen, 12).substr(17, 19), "( Esc = Exit Chat )");
    }
}

TEST_F(ChatTest, TheChatCostsNoTimeAndShowsStatusNMeanwhile) {
    for (const TerminalMode mode : {TerminalMode::ColorAnsi, TerminalMode::NonAnsi}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SysopCall call;
        Session& s = call.s;
        s.display.terminalMode = mode;
        call.clock.advanceMs(60000);
        const int usedBefore = call.secondsUsed();
        // The SysOp ends the chat half an hour later; the keyboard idle
        // limit (five minutes) does not apply meanwhile.
        const std::int64_t end = call.clock.monotonicMs() + 30 * 60 * 1000;
        call.console.press("\x1b");
        call.console.ready = [&] { return call.clock.monotonicMs() >= end; };
        std::uint8_t statusMeanwhile = 0;
        call.console.onRead = [&](PcKey) { statusMeanwhile = call.ownRecordOnDisk().nodeStatus; };

        sysopChat(s);
        EXPECT_GE(call.clock.monotonicMs(), end);
        EXPECT_EQ(call.secondsUsed(), usedBefore);
        EXPECT_EQ(statusMeanwhile, nodeChattingWithSysop);
        EXPECT_EQ(call.ownRecordOnDisk().nodeStatus, nodeUnavailableForChat);
        EXPECT_EQ(call.logTexts(), (std::vector<std::string>{"SysOp Chat Entered", "SysOp Chat Exited"}));
        const std::string sent = call.port->sent();
        const std::string white = mode == TerminalMode::ColorAnsi ? "\x1b[37;1m" : "";
        EXPECT_EQ(sent.find("\r\n" + white + "Chat Mode Entered ...\r\n\r\n"), 0u);
        EXPECT_NE(sent.find(white + "\r\nChat Mode Exited ...\r\n\r\n"), std::string::npos);
        EXPECT_FALSE(s.guards.suspendTimeChecks);
    }
}

TEST_F(ChatTest, LineChatPutsBothSidesIntoOneLineAndCarriesTheWrappedWord) {
    s.display.terminalMode = TerminalMode::NonAnsi;
    // The chat interrupts the description editor on its last line: the
    // chat still has its own width and wrap, and the editor gets its lines
    // and settings back.
    s.input.editorLines.set(1, "description line one");
    s.input.shortLines = true;
    s.input.noWrap = true;
    std::string words;
    for (int i = 0; i < 16; ++i) words += "word ";
    call.console.press("Hi ");
    std::string callerKeys = "there\r" + words + "\x1b";
    call.console.onRead = [&](PcKey) {
        port.type(callerKeys);
        callerKeys.clear();
    };
    sysopChat(s);

    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += i ? " word" : "word";
    const LocalScreen remoteScreen = call.remoteScreen();
    for (const LocalScreen* screen : {static_cast<const LocalScreen*>(&s.screen), &remoteScreen}) {
        EXPECT_EQ(SysopCall::rowText(*screen, 4), "Hi there");
        EXPECT_EQ(SysopCall::rowText(*screen, 5), fifteen);
        EXPECT_EQ(SysopCall::rowText(*screen, 6), "word");
        EXPECT_EQ(SysopCall::rowText(*screen, 7), "Chat Mode Exited ...");
    }
    EXPECT_EQ(s.input.editorLines.text(1), "description line one");
    EXPECT_TRUE(s.input.shortLines);
    EXPECT_TRUE(s.input.noWrap);
    EXPECT_EQ(s.input.editorLines.text(0), "");
}

TEST_F(ChatTest, AltCDuringAPromptResumesAtThePrompt) {
    installSysopChat(s);
    s.display.terminalMode = TerminalMode::NonAnsi;
    call.console.pressExtended(scan::AltC);
    call.console.press("\x1bY\r");
    promptInput(s, {.text = "Your Choice", .maxLength = 10});
    EXPECT_EQ(s.input.inputAnswer, "Y");
    EXPECT_NE(port.sent().find("Chat Mode Exited, Resuming at Input Prompt ...\r\n\r\n"), std::string::npos);
    EXPECT_EQ(call.logTexts(), (std::vector<std::string>{"SysOp Chat Entered", "SysOp Chat Exited"}));
}

TEST_F(ChatTest, TheDosShellRedrawsTheFrameAndTheCoveredDisplayComesBack) {
    // A full-screen display (the editor's) was up when the chat began.
    int editorRedraws = 0;
    s.guards.fullScreenActive = true;
    s.sysop.hooks.redrawFullScreen = [&](auto& ) { ++editorRedraws; };
    s.sysop.hooks.runShell = [](auto& ss) { ss.screen.clear(); };
    script("Hello", "");
    call.console.pressExtended(scan::AltJ);
    call.console.press("\x1b");
    sysopChat(s);
    ASSERT_TRUE(local && remote);
    EXPECT_EQ(localRow(2), "Hello");
    EXPECT_EQ(remoteRow(2), "Hello");
    EXPECT_EQ(remoteRow(23), line(32) + " \x1E John Doe \x1E " + line(32));
    EXPECT_EQ(remoteRow(1), localRow(1));
    EXPECT_EQ(editorRedraws, 1);
    EXPECT_TRUE(s.guards.fullScreenActive);
}

TEST_F(ChatTest, LostCarrierEndsTheCallAndALocalLogonHasNoChat) {
    call.console.press("H");
    call.console.onRead = [&](PcKey) { port.carrierOn = false; };
    int code = -1;
    try {
        sysopChat(s);
    } catch (const ProgramExit& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(call.logTexts().front(), "SysOp Chat Entered");

    SysopCall localCall;
    localCall.s.call.localLogon = true;
    localCall.console.press("Hello\x1b");
    sysopChat(localCall.s);
    EXPECT_TRUE(localCall.logLines().empty());
    EXPECT_EQ(localCall.console.keys.size(), 6u);
    EXPECT_EQ(SysopCall::rowText(localCall.s.screen, 1), "");
}
