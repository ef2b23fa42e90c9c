// The end of every run.
#pragma once

namespace varn {

struct Session;

// Clears this node's record (unless a door is to run), restores the signal
// handling and the console, releases the port, and ends the process with the
// code (by throwing ProgramExit, which main() turns into the exit status).
[[noreturn]] void exitProgram(Session& s, int code);

}  // namespace varn
