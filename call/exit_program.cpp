#include "call/exit_program.h"

#include "common/program_exit.h"
#include "call/call.h"
#include "nodes/node_record.h"
#include "platform/signals.h"
#include "line/local_console.h"
#include "line/serial.h"

namespace varn {
namespace {

// The own record as a node that is not running leaves it: nobody on, no
// door, no requests pending, the toggles kept for the next start.
void clearOwnNodeRecord(Call& s) {
    NodeRecord& r = s.node.own;
    r.nodeStatus = nodeInactive;
    r.userName.clear();
    r.doorName.clear();
    r.pagedToChat = 0;
    r.nodeCommand = nodeCommandNone;
    r.sysopPaged = 0;
    storeLocalToggles(s);
    writeOwnNodeRecord(s, /*whole=*/true);
}

}  // namespace

void exitProgram(Call& s, int code) {
    if (s.ending.exitInProgress) throw ProgramExit{code};
    s.ending.exitInProgress = true;

    s.callersLog.reset();
    s.userFile.reset();
    s.nodeChatFile.reset();
    s.fileBase.reset();
    // A door or remote DOS keeps the record ('g' or 'h') until the call resumes.
    if (code != 2) runEndStep([&] { clearOwnNodeRecord(s); });
    s.nodeFile.reset();

    if (s.call.ctrlBreakHooked) {
        restoreSignalHandlers();
        s.call.ctrlBreakHooked = false;
    }

    s.screen.clear();
    s.screen.cursorVisible = true;
    runEndStep([&] { renderLocalScreen(s); });
    if (!s.call.localLogon) {
        runEndStep([&] { drainOutput(s); });
        runEndStep([&] { releaseFossil(s); });
    }
    runEndStep([&] { s.console.suspend(); });

    // A fatal error on the way out still ends the program as a fatal error.
    throw ProgramExit{s.ending.fatalInProgress ? 3 : code};
}

}  // namespace varn
