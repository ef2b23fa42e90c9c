/*
 * Sets up a new node beside the current one and moves callers logs aside. nodesAdd uses the
 * current directory as its model: it checks the number against the neighbouring nodes, edits the
 * lines of the current configuration in memory, makes the directories, adapts the start script,
 * writes VARN.DAT, and finally raises the node count of the neighbours. The checks on the number
 * and the configuration come before the first write. logsRotate shares only the settings loader
 * with it and works by renaming, so a process with a log open goes on writing into the moved file.
 */
#include "admin/node_admin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <system_error>

#include "admin/atomic_file.h"
#include "admin/node_system.h"
#include "admin/settings.h"
#include "common/names.h"
#include "core/config_reader.h"
#include "platform/dos_path.h"
#include "platform/node_claim.h"
#include "platform/private_file.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// These are line numbers of VARN.DAT counted from 1, so indexes into its lines are one less.
constexpr int kNodeNumberLine = 62;
constexpr int kNodeCountLine = 78;
constexpr const char* kBatchFileName = "node.sh";

// The kinds whose value is a path and may therefore lead into the node's own directory.
bool isPathKind(SettingKind k) {
    return k == SettingKind::File || k == SettingKind::RequiredFile || k == SettingKind::BaseName ||
           k == SettingKind::DisplayFile || k == SettingKind::Directory;
}

// The path with its component `from` (compared without case) turned into `to`.
std::string renameComponent(const std::string& path, const std::string& from, const std::string& to) {
    // Whole components are compared, so turning NODE1 into NODE2 changes C:\NODE1\WORK to
    // C:\NODE2\WORK but leaves C:\NODE10 alone. Each separator is copied as found. start ends at
    // size + 1, which gives an empty path, or one with a trailing separator, a last pass with an
    // empty part.
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        out += toUpper(part) == toUpper(from) ? to : part;
        if (end < path.size()) out += path[end];
        start = end + 1;
    }
    return out;
}

// The VARN.DAT files of the node directories beside `dir` (itself included).
std::vector<fs::path> nodeDirectoriesBeside(const fs::path& dir) {
    // If the parent directory cannot be read, the list is simply empty.
    std::vector<fs::path> out;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.parent_path(), ec))
        if (e.is_directory(ec) && fs::is_regular_file(e.path() / "VARN.DAT", ec)) out.push_back(e.path());
    return out;
}

// What serves a new node behind the one address of varnelle-hunt, which
// runs SYSTEM/NODE1/node.sh up to the first node directory without one; the
// units it wrote name every node, so they are written again.
void sharedAddressHint(const fs::path& dir, int number, std::ostream& out) {
    const fs::path system = dir.parent_path();
    if (dir.filename() != "NODE" + std::to_string(number)) return;  // not a directory varnelle-hunt serves
    const int served = countNodes(system.string());
    if (served < number) {
        out << "  behind the shared address (varnelle-hunt): not served until NODE1 to NODE" << number - 1
            << " in " << system.string() << " all have a " << kBatchFileName << "\n";
        return;
    }
    const std::string n = std::to_string(number);
    out << "  behind the shared address (varnelle-hunt): `varnelle-hunt call` takes node " << n
        << " from the next call; `varnelle-hunt listen` from its next start; under systemd run\n"
        << "    varnelle-hunt units " << system.string() << " ADDRESS:PORT OUT_DIR   (as before)\n"
        << "  copy OUT_DIR/varnelle.target (it now wants varnelle-node@" << n
        << ".service) to /etc/systemd/system/, then\n"
        << "    systemctl daemon-reload && systemctl start varnelle-node@" << n << ".service\n";
}

int nodesAdd(const char* program, const Args& a, std::ostream& out, std::ostream& err) {
    long number = 0;
    if (!strictNumber(a[0], 1, 99, number)) {
        err << program << ": nodes add: a node number is 1-99\n";
        return kSysopUsage;
    }
    NodeSystem n;
    if (!loadNodeSettings(n, program, err)) return kSysopProblem;
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    const int own = n.s.cfg.nodeNumber;
    if (number == own) {
        err << program << ": " << n.configPath << ": this is node " << own << " already\n";
        return kSysopProblem;
    }
    // NODE1 gives NODE2; any other name gives NODE<n>.
    const std::string ownName = current.filename().string();
    const std::string ownNumber = std::to_string(own);
    // The name must be longer than the number and end with it. For node 3 in LINE3 the stem is
    // LINE, and adding node 7 gives LINE7; a directory called just 3 falls back to NODE7.
    const std::string newName =
        (ownName.size() > ownNumber.size() && ownName.ends_with(ownNumber)
             ? ownName.substr(0, ownName.size() - ownNumber.size())
             : std::string("NODE")) +
        std::to_string(number);
    const fs::path dir = current.parent_path() / newName;
    // The number inside each VARN.DAT is what counts, because a directory's name need not match
    // it. A neighbour whose file cannot be read or parsed is passed over.
    for (const fs::path& other : nodeDirectoriesBeside(current)) {
        std::string bytes, error;
        Config c;
        if (readWholeFile((other / "VARN.DAT").string(), bytes, error) &&
            parseConfiguration(bytes, c) == ConfigReadResult::Ok && c.nodeNumber == number) {
            err << program << ": " << (other / "VARN.DAT").string() << ": is node " << number << " already\n";
            return kSysopProblem;
        }
    }
    // Only a VARN.DAT blocks the command, not the directory itself. A run that stopped before
    // writing one can thus be repeated over what it left behind.
    if (fs::exists(dir / "VARN.DAT", ec)) {
        err << program << ": " << (dir / "VARN.DAT").string() << ": already there; nothing changed\n";
        return kSysopProblem;
    }

    std::string bytes, error;
    if (!readWholeFile(n.configPath, bytes, error)) {
        err << program << ": " << error << "\n";
        return kSysopProblem;
    }
    // The raw lines are edited and joined again, so settings not changed here pass over from the
    // current node as they stand.
    ConfigFileLines lines = splitConfigFile(bytes);
    std::vector<std::string> made;
    for (const Setting& s : settings()) {
        // A reference into lines.text, so assigning to it below edits the new configuration.
        std::string& value = lines.text[static_cast<std::size_t>(s.line - 1)];
        if (!isPathKind(s.kind)) continue;
        const std::string moved = renameComponent(value, ownName, newName);
        if (moved == value) continue;
        value = moved;
        // Only directories whose path changed are made for the new node; the others are shared
        // with the current one.
        if (s.kind == SettingKind::Directory) made.push_back(moved);
    }
    lines.text[kNodeNumberLine - 1] = std::to_string(number);
    // The count is raised and not lowered: with a count of 4, adding node 3 leaves 4, and adding
    // node 6 makes it 6.
    if (n.s.cfg.nodeCount < number) lines.text[kNodeCountLine - 1] = std::to_string(number);
    const std::string newConfig = joinConfigFile(lines);
    // Indexing by line number less one relies on settings() holding its entries in line order with
    // no gaps. The test stands before the first directory is made, so a refusal leaves nothing on
    // disk.
    if (const std::string over = valueProblem(settings()[kNodeNumberLine - 1], lines.text[kNodeNumberLine - 1]);
        !over.empty()) {
        err << program << ": node " << number << ": " << over << "\n";
        return kSysopProblem;
    }

    fs::create_directories(dir, ec);
    if (ec) {
        err << program << ": " << dir.string() << ": cannot be made (" << ec.message() << ")\n";
        return kSysopProblem;
    }
    // The values are DOS paths, so each is resolved to a path of the host before it is created.
    // The two ways to fail keep their reasons in different places, p.error and ec.
    for (const std::string& d : made) {
        PathResult p = resolveDosPath(d);
        if (p.ok()) fs::create_directories(p.path, ec);
        if (!p.ok() || ec) {
            err << program << ": " << d << ": cannot be made (" << (p.ok() ? ec.message() : p.error) << ")\n";
            return kSysopProblem;
        }
    }
    // The batch file: the current node's, with the new number and port.
    std::string batch;
    // Stays empty when the script names no telnet port or the new one would leave 1-65535. The
    // script's port is then not changed and the report does not mention one.
    std::string port;
    if (readWholeFile((current / kBatchFileName).string(), batch, error)) {
        // $01 is the two-digit form of group 1. With a plain $1 followed by node 2, the
        // replacement could be read as group 12. The \b keeps node 1 from matching the start of
        // node 12.
        batch = std::regex_replace(batch, std::regex("([Nn]ode )" + ownNumber + "\\b"), "$01" + std::to_string(number));
        std::smatch m;
        // Group 1 runs through the second colon and group 2 is the port. The text between the two
        // colons may be empty.
        const std::regex telnet("(telnet:[^:\\s}\"']*:)([0-9]+)");
        if (std::regex_search(batch, m, telnet)) {
            const long ownPort = std::stol(m[2].str());
            // The port moves by the difference of the node numbers: node 1 on 2323 gives node 3
            // the port 2323 - 1 + 3 = 2325. It is worked out from the first match, and the
            // replacement below writes it to every match.
            const long newPort = ownPort - own + number;
            if (newPort >= 1 && newPort <= 65535) {
                port = std::to_string(newPort);
                batch = std::regex_replace(batch, telnet, "$01" + port);
            }
        }
        const std::string path = (dir / kBatchFileName).string();
        // A new file leaves replaceFileAtomically without execute permission, so the mode is set
        // here. An empty error at this point means the copy was written and only the chmod failed.
        if (!replaceFileAtomically(path, batch, error) || ::chmod(path.c_str(), 0755) != 0) {
            err << program << ": " << (error.empty() ? path + ": cannot be made executable" : error) << "\n";
            return kSysopProblem;
        }
    }
    // VARN.DAT last: a directory with one is a node.
    const std::string config = (dir / "VARN.DAT").string();
    if (!replaceFileAtomically(config, newConfig, error) || !makeFilePrivate(config)) {
        err << program << ": " << (error.empty() ? config + ": cannot be made private" : error) << "\n";
        return kSysopProblem;
    }
    out << "node " << number << ": " << dir.string() << " (VARN.DAT from node " << own << "'s";
    if (!batch.empty()) out << ", batch file " << kBatchFileName << (port.empty() ? "" : ", telnet port " + port);
    out << ")\n";
    if (batch.empty())
        out << "  no batch file: " << (current / kBatchFileName).string()
            << " is not there to copy; start the node program in " << dir.string() << "\n";
    else
        sharedAddressHint(dir, static_cast<int>(number), out);
    // The other nodes list the new one once their node count holds it.
    int result = kSysopOk;
    // The directory is scanned again, now with the new node in it. That one is skipped, since its
    // count was set above, while the current node is included and has its own count raised here.
    for (const fs::path& other : nodeDirectoriesBeside(current)) {
        if (other == dir) continue;
        const std::string path = (other / "VARN.DAT").string();
        std::string theirs;
        Config c;
        // A neighbour whose count already reaches the number is left as it is, as is one whose
        // file cannot be read or parsed.
        if (!readWholeFile(path, theirs, error) || parseConfiguration(theirs, c) != ConfigReadResult::Ok ||
            c.nodeCount >= number)
            continue;
        std::optional<std::string> raised = replaceConfigLine(theirs, kNodeCountLine, std::to_string(number));
        if (raised && replaceFileAtomically(path, *raised, error)) {
            out << "  " << path << ": node count " << c.nodeCount << " -> " << number << " (read at its next start)\n";
        } else {
            // The new node exists by now, so a failure here changes the exit code but does not
            // stop the loop or undo anything.
            err << program << ": " << (error.empty() ? path : error) << ": node count not raised\n";
            result = kSysopProblem;
        }
    }
    return result;
}

int logsRotate(const char* program, const Args&, std::ostream& out, std::ostream& err) {
    NodeSystem n;
    if (!loadNodeSettings(n, program, err)) return kSysopProblem;
    // Taken once, so all logs moved by one run carry the same suffix.
    const std::string stamp = timeStamp(n.clock);
    int result = kSysopOk, moved = 0;
    for (int node = 1; node <= 99; ++node) {
        PathResult p = resolveDosPath(n.s.cfg.callersLogBase + std::to_string(node));
        // All 99 names are built on the same base setting, so the first one that does not resolve
        // ends the run.
        if (!p.ok()) {
            err << program << ": " << n.configPath << " line 34 (callersLogBase): " << p.error << "\n";
            return kSysopProblem;
        }
        std::error_code ec;
        // Missing and empty logs are left alone, so running the command again at once does not
        // pile up empty copies.
        if (!fs::is_regular_file(p.path, ec) || fs::file_size(p.path, ec) == 0) continue;
        // A node holds its log open with writing denied to others.
        OpenError why = OpenError::None;
        // Only a sharing violation counts as in use; other errors do not. The handle is a
        // temporary that closes at the end of this statement, so the test itself does not keep the
        // log open. The answer changes only the message, as the log is moved either way.
        const bool inUse = !SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, false, &why) &&
                           why == OpenError::SharingViolation;
        // Read before the rename, after which nothing is left at this path to ask. 0644 stands in
        // when stat fails.
        struct stat st{};
        const mode_t mode = ::stat(p.path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        const std::string aside = p.path + "." + stamp;
        // rename would replace an existing file without a word, so the target is checked first. A
        // failure is reported and the loop goes on with the next node.
        if (fs::exists(aside, ec) || ::rename(p.path.c_str(), aside.c_str()) != 0) {
            err << program << ": " << p.path << ": cannot be moved to " << aside << "\n";
            result = kSysopProblem;
            continue;
        }
        ++moved;
        // The new log, unless a node starting now has made it already.
        const int fd = ::open(p.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        // open reduces the mode by the umask, so fchmod sets the old log's bits in full. With
        // O_EXCL a log that is already there makes open fail, and it is then left untouched.
        if (fd >= 0) {
            (void)::fchmod(fd, mode);
            ::close(fd);
        }
        out << "node " << node << ": " << p.path << " -> " << aside;
        if (inUse) out << " (the node runs: it writes the rest of its call there, its next start the new log)";
        out << "\n";
    }
    // Said only when no move failed either, so that it does not follow an error message.
    if (moved == 0 && result == kSysopOk) out << "no callers log to rotate\n";
    return result;
}

}  // namespace

// As in the other command tables, the lambda holds the program pointer and not a copy of the text.
SysopCommands nodeCommands(const char* program) {
    return {
        {"add", {"nodes add N",
                 "Makes node N beside this one: its directory, its VARN.DAT (this node's with the\n"
                 "number N, the node count raised to N where it is lower, the paths into this\n"
                 "node's directory moved into the new one's) and its batch file (with the next\n"
                 "telnet port). Other nodes beside it list the new one from their next start.",
                 1, 1,
                 [program](const Args& a, std::ostream& out, std::ostream& err) {
                     return nodesAdd(program, a, out, err);
                 }}},
    };
}

SysopCommands logCommands(const char* program) {
    return {
        {"rotate", {"logs rotate",
                    "Moves every node's callers log aside (CALLERS1 becomes CALLERS1.DATE-TIME) and\n"
                    "starts an empty one; a node in a call writes the rest of it into the moved log.\n"
                    "The shared caller counter is not touched.",
                    0, 0,
                    [program](const Args& a, std::ostream& out, std::ostream& err) {
                        // The arguments are handed on for the common form only; logsRotate does
                        // not read them.
                        return logsRotate(program, a, out, err);
                    }}},
    };
}

}  // namespace varn
