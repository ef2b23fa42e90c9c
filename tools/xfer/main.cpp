// varnelle-xfer: the transfer driver the protocol file names. The node runs
//   varnelle-xfer send          zmodem|ymodem|xmodem PORT SPEED FILE...
//   varnelle-xfer receive       zmodem|ymodem|xmodem PORT SPEED [FILE]
//   varnelle-xfer bidirectional zmodem|ymodem        PORT SPEED [FILE...]
// with the caller's line as standard input and output, and this moves the
// files with sz or rz of lrzsz. The bidirectional run sends the files named
// (none is allowed) and then receives a batch, as a batch receive does: the
// caller's program receives and then sends. A FILE such as C:FILENAME.LST
// (a drive, a colon and a name without a directory) is the list file in the
// current directory, one DOS path a line. A batch receive puts the files into the
// batch directory (of VARN.DAT in the current directory), a single receive
// (Xmodem) into FILE.
//
// Result: one line per file in the DSZLOG file (the environment variable
// DSZLOG names it) in the standard layout, upper-case status for a file
// sent (E for one that failed, L when the line was lost), r for a file
// received; and, when not everything went, the file ABORT in the current
// directory, for protocols set up without DSZLOG.
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/config.h"
#include "core/config_reader.h"
#include "platform/dos_path.h"
#include "transfers/dszlog.h"

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t lineLost = 0;
void onHangup(int) { lineLost = 1; }

struct FileToSend {
    std::string dosPath;    // as the node gave it: the DSZLOG line names it so
    std::string linuxPath;
    bool started = false;
    bool done = false;
    bool skipped = false;
};

[[noreturn]] void failUsage(const std::string& why) {
    std::fprintf(stderr, "varnelle-xfer: %s\n", why.c_str());
    std::ofstream("ABORT").flush();
    std::exit(2);
}

bool isListFileArgument(const std::string& a) {
    return a.size() > 2 && std::isalpha(static_cast<unsigned char>(a[0])) && a[1] == ':' &&
           a.find_first_of("\\/", 2) == std::string::npos;
}

std::string linuxPathOf(const std::string& dosPath) {
    const varn::PathResult r = varn::resolveDosPath(dosPath);
    return r.ok() ? r.path : std::string();
}

// Runs the program with its standard error into a pipe; onLine gets each
// line of it (split at CR and LF). Returns the exit status (128 + signal).
template <typename OnLine>
int runCapturingErrors(const std::vector<std::string>& argv, const std::string& directory, OnLine onLine) {
    int fds[2];
    if (::pipe(fds) != 0) return 127;
    const pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        ::signal(SIGHUP, SIG_DFL);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\r' || buf[i] == '\n') {
                if (!pending.empty()) onLine(pending);
                pending.clear();
            } else if (pending.size() < 1024) {
                pending += buf[i];
            }
        }
    }
    if (!pending.empty()) onLine(pending);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

void appendLog(const std::vector<std::string>& lines) {
    const char* log = std::getenv("DSZLOG");
    if (!log || !*log || lines.empty()) return;
    const std::string path = linuxPathOf(log);
    std::ofstream out(path.empty() ? std::string(log) : path, std::ios::binary | std::ios::app);
    for (const std::string& l : lines) out << l << "\r\n";
}

long speedOf(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

// lrzsz flushes its terminal as it ends, after its last words: sz's "OO"
// that ends a Zmodem session, rz's ACK of the Xmodem EOT or of the empty
// header that ends a Ymodem batch. On a serial line those bytes have left
// by then; on a pseudo terminal (the relay of a telnet line, or a pty
// standing in for a serial line) the flush throws them away before the
// other side has read them, and the caller's program waits and asks again
// with blocks that land at the node's prompt. On a pty the driver says them
// once more (a sender that did hear them has ended and ignores the repeat).
void sayLastWordsAgain(const char* words, std::size_t length) {
    const char* name = ::ttyname(STDOUT_FILENO);
    if (!name || std::strncmp(name, "/dev/pts/", 9) != 0) return;
    (void)!::write(STDOUT_FILENO, words, length);
}

int send(const std::string& protocol, long bps, const std::vector<std::string>& args, bool noneAllowed = false) {
    std::vector<FileToSend> files;
    for (const std::string& a : args) {
        if (isListFileArgument(a)) {
            const std::string list = varn::resolveCase((fs::current_path() / a.substr(2)).string());
            std::ifstream in(list, std::ios::binary);
            if (!in) failUsage("no list file " + list);
            std::string line;
            while (std::getline(in, line)) {
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                if (!line.empty()) files.push_back({line, linuxPathOf(line)});
            }
        } else {
            files.push_back({a, linuxPathOf(a)});
        }
    }
    if (files.empty()) {
        if (noneAllowed) return 0;
        failUsage("nothing to send");
    }

    std::vector<std::string> argv = {"sz", "-b", "-vv"};
    if (protocol == "ymodem") argv.push_back("--ymodem");
    if (protocol == "xmodem") argv.push_back("--xmodem");
    argv.push_back("--");
    std::vector<std::size_t> sent;  // which entries of files are on sz's command line
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat st {};
        if (files[i].linuxPath.empty() || ::stat(files[i].linuxPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        argv.push_back(files[i].linuxPath);
        sent.push_back(i);
        if (protocol == "xmodem") break;  // one file per run
    }

    std::size_t current = sent.size();  // index into sent of the file in progress
    std::size_t next = 0;
    const char* trace = std::getenv("VARN_XFER_TRACE");
    std::ofstream traceFile;
    if (trace && *trace) traceFile.open(trace, std::ios::app);
    const int status = sent.empty() ? 1 : runCapturingErrors(argv, "", [&](const std::string& line) {
        if (traceFile.is_open()) traceFile << line << '\n';
        if (line.rfind("Sending", 0) == 0) {
            // The one before it went through.
            if (current < sent.size() && !files[sent[current]].skipped) files[sent[current]].done = true;
            current = next < sent.size() ? next++ : sent.size();
            if (current < sent.size()) files[sent[current]].started = true;
        } else if (line.find("skipped:") != std::string::npos) {
            // sz names the file it skips: it is the next one not yet started.
            if (current < sent.size() && files[sent[current]].started && !files[sent[current]].done &&
                line.find(fs::path(files[sent[current]].linuxPath).filename().string()) != std::string::npos) {
                files[sent[current]].skipped = true;
            } else if (next < sent.size()) {
                files[sent[next]].skipped = true;
                ++next;
            }
        } else if (line.rfind("Bytes Sent:", 0) == 0 && line.find('/') == std::string::npos) {
            if (current < sent.size()) files[sent[current]].done = true;
        }
    });
    if (status == 0 && !lineLost) {
        for (std::size_t i : sent)
            if (!files[i].skipped) files[i].done = true;
        if (protocol == "zmodem") sayLastWordsAgain("OO", 2);
    }

    const char okCode = protocol == "zmodem" ? 'Z' : protocol == "ymodem" ? 'Y' : 'X';
    const long cps = bps / 10;
    std::vector<std::string> lines;
    bool all = true;
    for (const FileToSend& f : files) {
        struct stat st {};
        const std::int64_t size = ::stat(f.linuxPath.c_str(), &st) == 0 ? st.st_size : 0;
        const char code = f.done ? okCode : (lineLost ? 'L' : 'E');
        if (!f.done) all = false;
        lines.push_back(varn::formatDszLogLine(code, f.done ? size : 0, bps, cps, 0, 1024, f.dosPath));
    }
    appendLog(lines);
    if (!all) std::ofstream("ABORT").flush();
    return all ? 0 : 1;
}

std::map<std::string, std::pair<std::int64_t, std::int64_t>> snapshot(const std::string& dir) {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out[e.path().filename().string()] = {st.st_size, st.st_mtime};
    }
    return out;
}

int receive(const std::string& protocol, long bps, const std::vector<std::string>& args) {
    std::string dosDir;
    std::string dir;
    std::string name;
    if (!args.empty()) {
        const std::string target = linuxPathOf(args[0]);
        if (target.empty()) failUsage("bad path " + args[0]);
        dir = fs::path(target).parent_path().string();
        name = fs::path(target).filename().string();
        const std::size_t cut = args[0].find_last_of("\\/");
        dosDir = cut == std::string::npos ? std::string() : args[0].substr(0, cut);
    } else {
        std::ifstream in("VARN.DAT", std::ios::binary);
        if (!in) failUsage("no VARN.DAT in " + fs::current_path().string());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        varn::Config cfg;
        if (varn::parseConfiguration(text, cfg) != varn::ConfigReadResult::Ok) failUsage("VARN.DAT is incomplete");
        dosDir = cfg.batchDir;
        dir = linuxPathOf(cfg.batchDir);
        if (dir.empty()) failUsage("bad batch directory " + cfg.batchDir);
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    const auto before = snapshot(dir);

    // Restricted: the sender's names stay plain names in the directory.
    std::vector<std::string> argv = {"rz", "-b", "-R", "-u", "-vv"};
    if (protocol == "ymodem") argv.push_back("--ymodem");
    if (protocol == "xmodem") argv.push_back("--xmodem");
    if (protocol == "xmodem" && !name.empty()) argv.insert(argv.end(), {"--", name});
    const int status = runCapturingErrors(argv, dir, [](const std::string&) {});

    std::vector<std::string> lines;
    for (const auto& [file, info] : snapshot(dir)) {
        const auto was = before.find(file);
        if (was != before.end() && was->second == info) continue;
        lines.push_back(varn::formatDszLogLine('r', info.first, bps, bps / 10, 0, 1024,
                                               dosDir.empty() ? file : dosDir + "\\" + file));
    }
    appendLog(lines);
    const bool ok = status == 0 && !lineLost;
    if (ok && protocol != "zmodem") sayLastWordsAgain("\x06", 1);  // ACK
    if (!ok) std::ofstream("ABORT").flush();
    return ok ? 0 : 1;
}

}  // namespace

// The last bytes the program wrote (Zmodem's "OO") are still on their way
// when it ends: the line is kept a moment, so that the node's reclaiming the
// port (which flushes what is pending) or its relay's ending cannot lose them.
void letTheLineDrain() {
    ::tcdrain(STDOUT_FILENO);
    ::usleep(500 * 1000);
}

int main(int argc, char** argv) {
    std::signal(SIGHUP, onHangup);
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 5)
        failUsage("usage: varnelle-xfer send|receive|bidirectional zmodem|ymodem|xmodem PORT SPEED [FILE...]");
    const std::string direction = argv[1];
    const std::string protocol = argv[2];
    if (protocol != "zmodem" && protocol != "ymodem" && protocol != "xmodem")
        failUsage("unknown protocol " + protocol);
    const long bps = speedOf(argv[4]);
    const std::vector<std::string> rest(argv + 5, argv + argc);
    if (direction == "send") {
        const int code = send(protocol, bps, rest);
        letTheLineDrain();
        return code;
    }
    if (direction == "receive") {
        const int code = receive(protocol, bps, rest);
        letTheLineDrain();
        return code;
    }
    if (direction == "bidirectional") {
        if (protocol == "xmodem") failUsage("xmodem moves one file one way");
        const int sent = send(protocol, bps, rest, /*noneAllowed=*/true);
        if (lineLost) {
            std::ofstream("ABORT").flush();
            return 1;
        }
        const int received = receive(protocol, bps, {});
        letTheLineDrain();
        return sent == 0 && received == 0 ? 0 : 1;
    }
    failUsage("unknown direction " + direction);
}
