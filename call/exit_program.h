// The end of every run.
#pragma once

#include <string>

namespace varn {

class Call;

// Which of the two end paths is running. A fatal error inside the fatal path,
// or an end of the program inside the end of the program, does not start the
// path again: it ends the step that raised it, and the outer path goes on
// with its remaining steps and ends with its own code.
struct ExitState {
    bool fatalInProgress = false;
    bool exitInProgress = false;
    // What VARN.ERR gets on the line after the next fatal error's own: the
    // file or the line it is about. The message shown keeps its text.
    std::string errorLogDetail;
};

// Clears this node's record (unless a door is to run), restores the signal
// handling and the console, releases the port, and ends the process with the
// code (by throwing ProgramExit, which main() turns into the exit status).
[[noreturn]] void exitProgram(Call& s, int code);

}  // namespace varn
