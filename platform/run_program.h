// Running a command line through the command interpreter (COMSPEC when set,
// else /bin/sh) and waiting for it, and the one quoting routine for values
// that come from outside.
#pragma once

#include <string>
#include <string_view>

namespace varn {

// Runs "SHELL -c LINE" in the current directory and waits; returns the exit
// status (0-255), 128+signal when killed, -1 when it could not be started.
int runCommandLine(const std::string& line);
// Runs the command interpreter itself (COMSPEC when set, else SHELL, else
// /bin/sh) on the program's terminal for the SysOp, after writing the banner
// line there, and waits until it exits; the terminal is then given back to
// the program. Returns as runCommandLine does.
int runCommandInterpreter(std::string_view banner);

// A value quoted for the shell so that it stays one word and is never interpreted.
std::string shellQuote(std::string_view value);
// True when name is a plain file name (no '/', '\\', ':', no "..", not empty, no
// control bytes, no leading '-' that a program would take as an option).
[[nodiscard]] bool isPlainFileName(std::string_view name);

}  // namespace varn
