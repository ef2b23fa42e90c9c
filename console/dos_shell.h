// The SysOp's DOS shell (Alt-J): the console is handed to the command
// interpreter until the SysOp types EXIT; the caller is told to wait, the
// local screen comes back as it was, and the time spent in the shell is
// given back to the caller.
#pragma once

namespace varn {

class ConsoleContext;

constexpr const char* kShellBanner = "Type 'EXIT' to Return to Varnelle ...";

void sysopDosShell(ConsoleContext& s);

}  // namespace varn
