// Start-up and the call driver of the node program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varn {

class Session;

// The whole run: start-up checks, configuration, shared files, the mode of
// the command line, the call. Returns the exit code for the batch file.
int runNode(int argc, char** argv);

// The mode of the command line. Only the first argument counts, and of a
// letter only its first character, in either case.
enum class StartMode {
    WaitForCall,  // no argument, 0, a negative number or anything else
    Local,        // L...: the SysOp logs on at the console
    Snoop,        // S...: local logon with the modem watched
    GivenSpeed,   // a number above 0: a call answered elsewhere at this speed
};

struct ModeChoice {
    StartMode mode = StartMode::WaitForCall;
    std::int32_t speed = 0;  // for GivenSpeed
};

// firstArgument is null when the program was started without one.
ModeChoice chooseStartMode(const char* firstArgument);

// "--help" and "--version" as the first argument: the text the program prints
// on standard output before it ends with exit code 0, touching no file. Any
// other argument (or none) gives nothing and chooses a mode as before.
std::optional<std::string> informationRequest(const char* firstArgument);

// Start-up from the first check to the call, in the system's order; never
// returns (the call ends the program). The session's port, when a test has
// put one in, is used instead of the driver of the configuration.
[[noreturn]] void startNode(Session& s, const ModeChoice& mode);

// The steps of the start-up; each returns or ends the program.
void checkDosEnvironment(Session& s);  // the SHARE test on SCRATCH.FIL
void checkVideoMode(Session& s);       // 80x25 at least, or headless
void openSharedFiles(Session& s);
void enterStartMode(Session& s, const ModeChoice& mode);
void startCallState(Session& s);
void connectGivenSpeed(Session& s);
void waitForCarrier(Session& s);
void checkMinimumSpeed(Session& s);
void showConnectionBanner(Session& s);

}  // namespace varn
