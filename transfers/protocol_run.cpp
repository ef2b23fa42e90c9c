/*
 * Runs external protocol programs for downloads and uploads, and opens a local shell in place of a
 * transfer. Data passes through files: a path list can go out, and the DSZLOG file and the ABORT
 * marker come back. Both run functions build a command line and hand it to runTransferring; the
 * outcome is then read with takeAbortMarker and from the file at dszLogPath. Old results must go
 * before a run, or they would pass for its outcome.
 */
#include "transfers/protocol_run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "doors/drop_file.h"
#include "doors/external_program.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "logon/logon_context.h"
#include "nodes/node_record.h"
#include "users/user_file.h"
#include "platform/dos_path.h"
#include "platform/run_program.h"

namespace fs = std::filesystem;

namespace varn {

namespace {

// With no start directory the bare name is used, which resolves against the current directory.
std::string inStartDirectory(const Call& s, std::string_view name) {
    if (s.call.startDirectory.empty()) return std::string(name);
    return (fs::path(s.call.startDirectory) / std::string(name)).string();
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The run, with the node shown as transferring while it lasts.
void runTransferring(LogonContext& s, const std::string& line) {
    const std::uint8_t before = s.node.own.nodeStatus;
    s.node.own.nodeStatus = nodeTransferring;
    writeOwnNodeRecord(s, /*whole=*/false);
    runExternalProgram(s, line, /*usesPort=*/true, /*needsDropFile=*/true);
    // A status that already said transferring is not put back, or the node would go on showing a
    // transfer after its end; chatStatusLetter supplies the value instead.
    s.node.own.nodeStatus = before == nodeTransferring ? static_cast<std::uint8_t>(chatStatusLetter(s)) : before;
    writeOwnNodeRecord(s, /*whole=*/false);
}

}  // namespace

// The locked speed also serves when the connect speed is zero or less, even with the lock off. A
// lock without a positive speed is passed over.
std::int32_t protocolPortSpeed(const Call& s) {
    if (s.cfg.lockBaudRate != 0 && s.cfg.lockedBaudRate > 0) return s.cfg.lockedBaudRate;
    return s.call.connectSpeed > 0 ? s.call.connectSpeed : s.cfg.lockedBaudRate;
}

// Port 2 at speed 19200 with the list file on drive C gives the command followed by " 2 19200
// C:FILENAME.LST". The command itself goes in unquoted, so arguments it carries stay separate
// words.
std::string protocolCommandLine(std::string_view command, int comPort, std::int32_t speed,
                                const std::vector<std::string>& paths, bool useListFile, char startDrive) {
    std::string line(command);
    line += ' ' + std::to_string(comPort) + ' ' + std::to_string(speed) + ' ';
    if (useListFile) {
        line += startDrive;
        line += ':';
        line += kListFileName;
    } else {
        for (const std::string& p : paths) line += shellQuote(p) + ' ';
    }
    return line;
}

char startDriveLetter(const Call& s) {
    char best = 'C';
    std::size_t bestLength = 0;
    const fs::path start = fs::weakly_canonical(s.call.startDirectory.empty() ? fs::current_path()
                                                                              : fs::path(s.call.startDirectory));
    for (char d = 'A'; d <= 'Z'; ++d) {
        const std::string var = std::string("VARN_DRIVE_") + d;
        const char* dir = std::getenv(var.c_str());
        if (!dir || !*dir) continue;
        std::error_code ec;
        const fs::path root = fs::weakly_canonical(dir, ec);
        if (ec) continue;
        const std::string r = root.string();
        const std::string st = start.string();
        // The match must end at a '/' or at the end of the path, so /srv/bbs does not claim
        // /srv/bbs2. With C at /srv, D at /srv/bbs and a start in /srv/bbs/node1, both match and D
        // wins by length; equal lengths keep the earlier letter.
        if (st.compare(0, r.size(), r) == 0 && (st.size() == r.size() || st[r.size()] == '/') &&
            r.size() > bestLength) {
            best = d;
            bestLength = r.size();
        }
    }
    return best;
}

bool writeListFile(const Call& s, const std::vector<std::string>& paths) {
    std::ofstream out(inStartDirectory(s, kListFileName), std::ios::binary | std::ios::trunc);
    for (const std::string& p : paths) out << p << "\r\n";
    // Flushing before the stream is tested lets a failed write of buffered data show in the
    // result, as a failed open does.
    out.flush();
    return static_cast<bool>(out);
}

std::string dszLogPath(LogonContext& s, std::string_view message) {
    const char* value = std::getenv("DSZLOG");
    // The lines below need fatalError not to return, since value may be null here. A value that
    // does not resolve as a DOS path is used as it stands.
    if (!value || !*value) fatalError(s, message);
    const PathResult path = resolveDosPath(value);
    return path.ok() ? path.path : std::string(value);
}

// Reading the marker uses it up, so ask once per run and keep the answer. An error while looking
// counts as not found.
bool takeAbortMarker(const Call& s) {
    const std::string marker = inStartDirectory(s, kAbortMarker);
    std::error_code ec;
    const bool found = fs::exists(marker, ec);
    removeQuietly(marker);
    return found;
}

void runDownloadProtocol(LogonContext& s, const ProtocolRecord& p, const std::vector<std::string>& paths) {
    if (p.useDszLog) removeQuietly(dszLogPath(s, "DSZLOG Environment Variable Not Defined!"));
    removeQuietly(inStartDirectory(s, kAbortMarker));
    if (p.useListFile && !writeListFile(s, paths)) {
        // Without its list the program would send nothing: the run fails as
        // an aborted one does.
        std::ofstream(inStartDirectory(s, kAbortMarker)).flush();
        return;
    }
    const std::string line = protocolCommandLine(p.downloadCommand, s.cfg.comPort, protocolPortSpeed(s), paths,
                                                 p.useListFile != 0, startDriveLetter(s));
    runTransferring(s, line);
    purgeInput(s);
}

void runUploadProtocol(LogonContext& s, const ProtocolRecord& p, const std::string& target) {
    removeQuietly(inStartDirectory(s, kAbortMarker));
    std::string line = p.uploadCommand + ' ' + std::to_string(s.cfg.comPort) + ' ' +
                       std::to_string(protocolPortSpeed(s));
    if (!target.empty()) line += ' ' + shellQuote(target);
    runTransferring(s, line);
    purgeInput(s);
}

// The steps are undone around the shell: output is drained before the port is released, the port
// is set up again once the shell has ended, and the screen saved first is restored last. Without
// an attached console no shell runs, but the other steps still do.
void localTransferShell(LogonContext& s, std::string_view message) {
    saveScreen(s, 0);
    s.screen.clear();
    showLocalText(s, message);
    showLocalText(s, "\r\n");
    renderLocalScreen(s);
    const bool wroteDropFile = writeDropFile(s);
    if (s.port) {
        drainOutput(s);
        releaseFossil(s);
    }
    if (s.console.attached()) {
        s.console.suspend();
        runCommandInterpreter(message);
        s.console.resume();
    }
    if (s.port) initFossil(s);
    returnToStartDirectory(s);
    // The drop file is deleted only if this call wrote it.
    if (wroteDropFile) removeQuietly(dropFilePath(s));
    restoreScreen(s, 0);
    renderLocalScreen(s);
}

}  // namespace varn
