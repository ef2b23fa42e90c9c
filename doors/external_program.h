// The frame every external program runs in: the local screen saved and
// cleared, the port given free (and the caller's line lent to the program),
// VARN.SYS written when the program reads it, and all of it taken back
// afterwards.
#pragma once

#include <string>

namespace varn {

class LogonContext;
class Call;

// Runs commandLine through the command interpreter and waits for it:
// saves the local screen (slot 0) and clears it; with usesPort drains the
// output, releases the port and gives the program the caller's line (a local
// caller gets the SysOp's terminal instead); with needsDropFile writes
// VARN.SYS first and deletes it afterwards; then takes the port back, returns
// to the start directory and restores the screen. The program's result is not
// looked at (returned for the callers that want it).
int runExternalProgram(LogonContext& s, const std::string& commandLine, bool usesPort, bool needsDropFile);

// Makes the node's start directory current again.
void returnToStartDirectory(Call& s);

}  // namespace varn
