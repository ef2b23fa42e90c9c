#include "console/dos_shell.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "console/console_context.h"
#include "call/callers_log.h"
#include "platform/run_program.h"
#include "call/call_guards.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "console/sysop_keys.h"

namespace varn {

namespace {

constexpr std::string_view kCallerNotice = "(SysOp Shelling, Wait)";
constexpr std::string_view kFullScreenNotice = "SysOp Shelling to DOS, Please Wait ...";
constexpr std::uint8_t kShellColour = 10;  // light green

void tellCaller(ConsoleContext& s) {
    if (s.guards.fullScreenActive) {
        sendRemoteOnly(s, "\x1b[24;1H");
        sendRemoteColour(s, "\x1b[32;1m");
        sendRemoteOnly(s, kFullScreenNotice);
    } else {
        setColourGreen(s);
        printLine(s, 0, kCallerNotice);
    }
    updateTimeUsed(s);
    s.guards.hooks.saveCallerRecord(s, s.guards.secondsUsed / 60);
    logCaller(s, LogFlag::Detail, "SysOp Shelled to DOS");
}

void welcomeBack(ConsoleContext& s) {
    if (s.guards.fullScreenActive) {
        if (!s.call.localLogon) {
            sendRemoteOnly(s, "\x1b[24;1H\x1b[0K");
            setColourWhite(s);
            if (s.sysop.hooks.redrawFullScreen) s.sysop.hooks.redrawFullScreen(s);
        }
    } else {
        setColourWhite(s);
        backspaceOver(s, static_cast<int>(kCallerNotice.size()));
    }
}

// Back to the directory the node runs in, whatever the shell left.
void returnToStartDirectory(ConsoleContext& s) {
    if (s.call.startDirectory.empty()) return;
    std::error_code ignored;
    std::filesystem::current_path(s.call.startDirectory, ignored);
}

}  // namespace

void SysopConsoleHooks::defaultRunShell(ConsoleContext& s) {
    // Without a terminal there is no SysOp at the keyboard, and standard
    // input may be the caller's line: no shell is started then.
    if (!s.console.attached()) return;
    s.console.suspend();
    runCommandInterpreter(kShellBanner);
    s.console.resume();
}

void sysopDosShell(ConsoleContext& s) {
    const bool inCall = !waitingScreenUp(s);
    const std::int64_t startSeconds = s.clock.epochSeconds();
    const std::int64_t startMs = s.clock.monotonicMs();
    if (inCall) tellCaller(s);

    LocalScreen& screen = s.screen;
    saveScreen(s, 0);
    const std::uint8_t colour = screen.attribute;
    const bool cursorShown = screen.cursorVisible;
    screen.cursorVisible = true;
    screen.clear();
    screen.attribute = kShellColour;
    showLocalText(s, kShellBanner);
    showLocalText(s, "\r\n");
    renderLocalScreen(s);
    // The line is let go for the shell and taken back after it; a local
    // logon may have no line at all.
    const bool line = s.port != nullptr;
    if (line) {
        drainOutput(s);
        releaseFossil(s);
    }
    s.sysop.hooks.runShell(s);
    if (line) initFossil(s);
    returnToStartDirectory(s);
    screen.attribute = colour;
    screen.cursorVisible = cursorShown;
    restoreScreen(s, 0);
    renderLocalScreen(s);

    s.input.idleDeadline += s.clock.monotonicMs() - startMs;
    if (inCall) {
        welcomeBack(s);
        adjustCallTime(s, static_cast<int>(s.clock.epochSeconds() - startSeconds));
    }
}

}  // namespace varn
