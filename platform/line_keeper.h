// Keeping a network caller's connection while the node program is not
// running: a door started by exit code 2 runs from the node's batch file,
// after the program (which held the caller's line) has ended.
//
// Before it ends, the program starts the line keeper (this program again,
// with kKeeperArgument, in a session of its own) and gives it the call's
// line (the telnet virtual modem's socket, or the descriptors of a call
// handed over on standard input and output: one socket, or for an SSH
// session the pipes or the terminal sshd gave), the master side of a fresh
// pty and a listening unix socket in the node directory (kKeptLineSocket).
// The pty's device is named in kDoorLineFile, where the batch file finds it
// and runs RUNDOOR.BAT with it as standard input, output and controlling
// terminal. The keeper relays the caller to the pty: in the telnet framing
// the node's own relay keeps (IAC doubled out, IAC sequences taken out in,
// CR NUL unless the connection agreed BINARY), with the options agreed at
// connect, or for an SSH session bytes as they are; until:
//   - the program, started again, connects to the unix socket: the keeper
//     passes the call's descriptors back (SCM_RIGHTS) with the agreed options
//     (TelnetCodec::modes) and ends;
//   - the caller hangs up: the relay ends, the door's process group gets
//     SIGHUP, the unix socket goes (the resumed call then finds no line and
//     ends as a lost carrier);
//   - the program has not come back kReturnLimitMs after the door ended (or
//     the door never started): the call is hung up.
#pragma once

#include <cstdint>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/port.h"

namespace varn {

class Clock;

inline constexpr const char* kKeeperArgument = "--keep-line";
inline constexpr const char* kKeptLineSocket = "LINEKEEP.SOK";
inline constexpr const char* kDoorLineFile = "DOORLINE";

// Passing descriptors (at most kMaxPassedDescriptors) over a connected unix
// socket, with up to kMaxDescriptorNote bytes going along; false on failure.
inline constexpr std::size_t kMaxDescriptorNote = 255;
inline constexpr std::size_t kMaxPassedDescriptors = 2;
bool sendDescriptors(int unixSocket, std::span<const int> fds, std::string_view note = {});
// The descriptors received go to fds (close-on-exec, at most fds.size() of
// them; any more are closed); the count, 0 when the message carried none,
// -1 when none came. The note goes to *note.
int receiveDescriptors(int unixSocket, std::span<int> fds, std::string* note = nullptr);
// One descriptor each way; -1 when none came.
bool sendDescriptor(int unixSocket, int fd, std::string_view note = {});
int receiveDescriptor(int unixSocket, std::string* note = nullptr);

// The ends the keeper works with, made in nodeDir: the pty's master side
// (non-blocking), the unix socket bound and listening at kKeptLineSocket,
// and the pty's device, already written to kDoorLineFile.
struct KeptLineEnds {
    int master = -1;
    int listenFd = -1;
    std::string device;
};
bool prepareKeptLine(const std::string& nodeDir, KeptLineEnds* ends, std::string* error);

// The program's side before exit code 2: starts the keeper (the executable
// `program`, normally /proc/self/exe) for the call on `line` (Port::callLine)
// in nodeDir, whose connection agreed `modes` (Port::callModes; given to the
// keeper as an argument in hex). False with *error saying why; nothing is
// left behind then.
bool startLineKeeper(const std::string& program, const Port::CallLine& line, const std::string& modes,
                     const std::string& nodeDir, std::string* error);

// The program's side when it starts again: the call's descriptor from a
// keeper waiting in nodeDir, -1 when there is none (a stale socket file is
// removed); the options its connection agreed go to *modes, the descriptor of
// the other direction to *outFd (the same one for a socket).
int takeKeptLine(const std::string& nodeDir, std::string* modes = nullptr, int* outFd = nullptr);

struct KeeperLimits {
    std::int64_t returnLimitMs = 120000;  // after the door ended, or for it to start
    int pollMs = 50;
};

// The keeper itself: relays the call on `line`, whose connection agreed
// `modes`, to the pty master until one of the ends above; returns the
// process's exit code. listenFd is the unix socket bound at
// nodeDir/kKeptLineSocket.
int runLineKeeper(Clock& clock, const Port::CallLine& line, const std::string& modes, int master, int listenFd,
                  const std::string& nodeDir, const KeeperLimits& limits = {});

// The keeper process's entry, with the words after kKeeperArgument: the
// agreed options in hex (empty or unreadable: none agreed), then "raw" for a
// line without telnet and "split" when the call's output has a descriptor of
// its own. Descriptors 3 (the call), 4 (pty master), 5 (unix socket), 6 (the
// call's output, when split); the node directory as the current one.
int lineKeeperMain(std::span<const std::string_view> words);

}  // namespace varn
