// Running a command line through the command interpreter (COMSPEC when set,
// else /bin/sh) and waiting for it, and the one quoting routine for values
// that come from outside.
#pragma once

#include <string>
#include <functional>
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

namespace varn {

class Port;

// Runs "SHELL -c LINE" as runCommandLine does, in a session and process group
// of its own, with the caller's line as its standard input and output (and
// error):
//   - a port with a programDevice (a serial line): that device itself, which
//     the port has released;
//   - any other port (telnet, a handed-over socket, a test's port): a pty
//     whose other side this routine relays to the port's send and receive
//     while the program runs, so the driver's framing (IAC doubled out,
//     removed in) stays as it is;
//   - no port: with onTerminal the program shares the node's standard input
//     and output (the SysOp's terminal, given up by the caller meanwhile);
//     otherwise all three are /dev/null.
// When the carrier drops, the relay ends, and with the port's watchdog on
// the program's process group gets SIGHUP (on a serial line only then).
// `idle` runs between the waits (at most every 50 ms). Returns as
// runCommandLine does.
int runProgramOnLine(const std::string& line, Port* port, bool onTerminal = false,
                     const std::function<void()>& idle = {});

}  // namespace varn
