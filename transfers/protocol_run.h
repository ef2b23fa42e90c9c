// Starting a transfer protocol program: its command line (the port, the
// speed and the files, or FILENAME.LST), the DSZLOG result file, the ABORT
// marker, the run in the external-program frame, and the local-mode shell
// that replaces a transfer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/protocol_file.h"
#include "transfers/dszlog.h"

namespace varn {

class LogonContext;
class Call;

constexpr const char* kListFileName = "FILENAME.LST";
constexpr const char* kAbortMarker = "ABORT";

// The speed given to the program: the locked speed when the port speed is
// locked, else the connect rate.
std::int32_t protocolPortSpeed(const Call& s);

// command, the COM port number, the speed and a blank, then either the list
// file (the drive the node started from, a colon and FILENAME.LST) or each
// path quoted and followed by a blank.
std::string protocolCommandLine(std::string_view command, int comPort, std::int32_t speed,
                                const std::vector<std::string>& paths, bool useListFile, char startDrive);

// The drive letter whose VARN_DRIVE_ directory holds the start directory
// (the longest such), else C.
char startDriveLetter(const Call& s);

// Writes FILENAME.LST in the start directory, one path a line (CR LF).
[[nodiscard]] bool writeListFile(const Call& s, const std::vector<std::string>& paths);

// The Linux path of the file DSZLOG names; the fatal error with message
// when the variable is not defined.
std::string dszLogPath(LogonContext& s, std::string_view message);

// Runs a download (or bidirectional) run of the protocol for the paths:
// deletes the old DSZLOG file (when the protocol writes one) and the ABORT
// marker, writes FILENAME.LST when the protocol reads it, and runs the
// command in the external-program frame with the caller's line lent.
void runDownloadProtocol(LogonContext& s, const ProtocolRecord& p, const std::vector<std::string>& paths);

// Runs the protocol's upload command with the optional target path.
void runUploadProtocol(LogonContext& s, const ProtocolRecord& p, const std::string& target);

// True (and the marker deleted) when the program left ABORT in the start
// directory; the marker is deleted in any case.
bool takeAbortMarker(const Call& s);

// The local-mode stand-in for a transfer: the local screen saved, message
// shown on it, VARN.SYS written, and the command interpreter run for the
// SysOp until EXIT; then all of it taken back.
void localTransferShell(LogonContext& s, std::string_view message);

}  // namespace varn
