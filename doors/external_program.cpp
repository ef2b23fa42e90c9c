/*
 * Brackets one blocking program run with paired steps, each undone afterwards under the same
 * condition that allowed it before.
 */
#include "doors/external_program.h"

#include <filesystem>
#include <system_error>

#include "doors/drop_file.h"
#include "line/local_console.h"
#include "line/serial.h"
#include "logon/logon_context.h"
#include "platform/run_program.h"

namespace varn {

void returnToStartDirectory(Call& s) {
    if (s.call.startDirectory.empty()) return;
    // The error_code overload keeps a vanished directory from throwing; the current directory then
    // stays as it was.
    std::error_code ignored;
    std::filesystem::current_path(s.call.startDirectory, ignored);
}

int runExternalProgram(LogonContext& s, const std::string& commandLine, bool usesPort, bool needsDropFile) {
    saveScreen(s, 0);
    s.screen.clear();
    renderLocalScreen(s);

    const bool lendLine = usesPort && s.port && !s.call.localLogon;
    // Tests the port, not lendLine: with a local logon an open port is still released, though the
    // program gets a null port.
    if (usesPort && s.port) {
        drainOutput(s);
        releaseFossil(s);
    }
    const bool wroteDropFile = needsDropFile && writeDropFile(s);
    // A local caller uses the program at the SysOp's terminal.
    const bool onTerminal = usesPort && !lendLine && s.console.attached();
    if (onTerminal) s.console.suspend();
    const int result = runProgramOnLine(commandLine, lendLine ? s.port.get() : nullptr, onTerminal);
    if (onTerminal) s.console.resume();

    if (usesPort && s.port) initFossil(s);
    returnToStartDirectory(s);
    // A failed write does not stop the run; it only leaves nothing to delete here.
    if (wroteDropFile) {
        std::error_code ignored;
        std::filesystem::remove(dropFilePath(s), ignored);
    }
    restoreScreen(s, 0);
    renderLocalScreen(s);
    return result;
}

}  // namespace varn
