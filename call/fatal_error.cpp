#include "call/fatal_error.h"

#include <cstdio>
#include <string>

#include "common/program_exit.h"
#include "call/call.h"
#include "platform/dos_path.h"
#include "platform/signals.h"
#include "call/exit_program.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "line/wait_loop.h"

namespace varn {
namespace {

constexpr int kCountdownSeconds = 10;

// One line per error: a message cannot break it into several or forge another.
std::string oneLine(std::string_view message) {
    std::string text(message);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// Appends the line to VARN.ERR in the current directory, with the detail
// line of s.ending after it when there is one (one write). When the file
// cannot be written the line is lost and the fatal path goes on.
void appendErrorLog(Call& s, std::string_view message) {
    PathResult p = resolveDosPath("VARN.ERR");
    auto log = SharedFile::open(p.ok() ? p.path : "VARN.ERR", Access::ReadWrite, Sharing::DenyNone, /*create=*/true);
    if (!log) return;
    std::string line = "Fatal Error (" + s.clock.dateText() + ", " + s.clock.timeText() + "): " + oneLine(message) + "\r\n";
    if (!s.ending.errorLogDetail.empty()) line += "  " + oneLine(s.ending.errorLogDetail) + "\r\n";
    (void)log->append(ConstBytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

void tellRemoteCaller(Call& s) {
    if (s.call.localLogon || s.cfg.noModem || !s.call.callActive || !s.port) return;
    sendRemoteText(s, "\n\nFatal System Error: Please Call Back Later!\n\n");
    hangUp(s);
}

void showOnConsole(Call& s, std::string_view message) {
    s.screen.cursorVisible = false;
    s.screen.clear();
    showLocalText(s, "*** Fatal Error:\r\n-> " + oneLine(message) + "\r\n\a");
    renderLocalScreen(s);
}

// Counts down until a key waits at the console (it is left unread) or the
// seconds have run out. They are whole seconds of the run clock, counted from
// the one the countdown began in.
void countDown(Call& s) {
    const std::int64_t start = s.clock.monotonicMs() / 1000;
    std::int64_t elapsed = 0;
    int shown = -1;
    // Only the end of the wait matters, not what ended it.
    static_cast<void>(waitLoop(s, {
        .keys =
            [&] {
                if (s.console.keyWaiting()) return 0;
                elapsed = s.clock.monotonicMs() / 1000 - start;
                return elapsed >= kCountdownSeconds ? 0 : kNoKey;
            },
        .beforeSleep =
            [&] {
                const int left = kCountdownSeconds - static_cast<int>(elapsed);
                if (left == shown) return;
                char text[80];
                std::snprintf(text, sizeof text, "Hit (Any Key) to Continue - Auto Resume in %d Seconds. \r", left);
                showLocalText(s, text);
                renderLocalScreen(s);
                shown = left;
            },
        .port = false,
    }));
}

}  // namespace

void runFatalPath(Call& s, std::string_view message) {
    if (s.ending.fatalInProgress) {
        appendErrorLog(s, message);
        throw ProgramExit{3};
    }
    s.ending.fatalInProgress = true;

    if (s.call.ctrlBreakHooked) {
        restoreSignalHandlers();
        s.call.ctrlBreakHooked = false;
    }
    runEndStep([&] { tellRemoteCaller(s); });
    appendErrorLog(s, message);
    runEndStep([&] { showOnConsole(s, message); });
    runEndStep([&] { countDown(s); });
    exitProgram(s, 3);
}

}  // namespace varn
