// varnelle-hunt: one address for all the nodes of a system.
//
//   varnelle-hunt listen ADDRESS:PORT SYSTEM_DIR [--console N]
//       Binds the address once and starts every node's batch file
//       (SYSTEM_DIR/NODEn/node.sh) with the listening socket handed over as
//       systemd hands it over (descriptor 3, LISTEN_FDS, LISTEN_PID): each
//       call goes to a free node, a call that finds every node in a call gets
//       the busy line, and one that comes while a node starts again waits in
//       the socket's queue. The nodes run headless; --console N keeps node
//       N's SysOp console on this terminal. SIGTERM or SIGHUP stops every
//       node (a call in progress ends as a lost carrier), and so does node
//       N's batch file stopping (Esc at its waiting screen).
//
//   varnelle-hunt call SYSTEM_DIR [SPEED] [--ssh]
//       One call handed over on standard input and output (inetd, systemd
//       Accept=yes, sshd's ForceCommand): takes the lowest-numbered free node
//       and runs its batch file for this one call with the stdio driver and
//       the connect speed (default 38400); --ssh for an SSH session (no
//       telnet on the line). With every node taken the caller gets the busy
//       line. A door by exit code 2 keeps the call: the batch file runs
//       RUNDOOR.BAT on the terminal of the node's line keeper, which holds
//       the caller's descriptors meanwhile, and starts the program again,
//       which takes them back.
//
//   varnelle-hunt units SYSTEM_DIR ADDRESS:PORT OUT_DIR [--user NAME] [--call-port PORT]
//       Writes systemd units for the system, an inetd line and an sshd Match
//       block into OUT_DIR (see README, "Running as a service").
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/listen_socket.h"
#include "platform/node_claim.h"
#include "platform/telnet_port.h"

namespace {

namespace fs = std::filesystem;
using namespace varn;

constexpr int kBacklog = 256;
constexpr const char* kDefaultSpeed = "38400";

void usage(std::FILE* to) {
    std::fputs(
        "usage: varnelle-hunt listen ADDRESS:PORT SYSTEM_DIR [--console N]\n"
        "       varnelle-hunt call SYSTEM_DIR [SPEED] [--ssh]\n"
        "       varnelle-hunt units SYSTEM_DIR ADDRESS:PORT OUT_DIR [--user NAME] [--call-port PORT]\n",
        to);
}

int complain(const std::string& text) {
    std::fprintf(stderr, "varnelle-hunt: %s\n", text.c_str());
    return 1;
}

std::string absoluteDir(const std::string& dir) {
    std::error_code ec;
    fs::path p = fs::canonical(dir, ec);
    return ec ? std::string() : p.string();
}

bool positiveNumber(const std::string& text, int* value) {
    if (text.empty() || text.size() > 9) return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n <= 0) return false;
    *value = n;
    return true;
}

// ---- listen

volatile sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }

pid_t startNode(const std::string& system, int node, int listenFd, bool console) {
    const std::string script = system + "/NODE" + std::to_string(node) + "/node.sh";
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: the socket at descriptor 3, the variables naming this process.
    if (listenFd == kFirstPassedFd) {
        ::fcntl(listenFd, F_SETFD, 0);
    } else {
        ::dup2(listenFd, kFirstPassedFd);
        ::close(listenFd);
    }
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDNAMES", "varnelle", 1);
    // The group the node program is one of: it tells by the nodes' locks
    // whether a caller no node takes finds every node in a call.
    ::setenv("VARN_HUNT_SYSTEM", system.c_str(), 1);
    ::setenv("VARN_HUNT_NODE", std::to_string(node).c_str(), 1);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    if (!console) {
        ::setenv("VARN_CONSOLE", "none", 1);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (null > 2 && null != kFirstPassedFd) ::close(null);
        }
    }
    ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "varnelle-hunt: cannot run %s: %s\n", script.c_str(), std::strerror(errno));
    ::_exit(127);
}

int listenCommand(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        usage(stderr);
        return 2;
    }
    std::string address;
    int port = 0;
    if (!parseListenAddress(args[0], &address, &port)) return complain(args[0] + ": expected ADDRESS:PORT");
    const std::string system = absoluteDir(args[1]);
    if (system.empty()) return complain(args[1] + ": no such directory");
    int consoleNode = 0;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--console" && i + 1 < args.size() && positiveNumber(args[i + 1], &consoleNode)) {
            ++i;
            continue;
        }
        usage(stderr);
        return 2;
    }
    const int nodes = countNodes(system);
    if (nodes == 0) return complain(system + " has no nodes (NODE1/node.sh)");
    if (consoleNode > nodes) return complain("there is no node " + std::to_string(consoleNode));

    std::string why;
    const int fd = bindListenSocket(address, port, kBacklog, &why);
    if (fd < 0) return complain(why);

    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    if (consoleNode) {
        ::signal(SIGINT, SIG_IGN);  // Ctrl-C does not stop a node
    } else {
        ::sigaction(SIGINT, &sa, nullptr);
    }

    std::vector<pid_t> children(static_cast<std::size_t>(nodes) + 1, 0);
    for (int n = 1; n <= nodes; ++n) {
        children[static_cast<std::size_t>(n)] = startNode(system, n, fd, n == consoleNode);
        if (children[static_cast<std::size_t>(n)] < 0) {
            complain(std::string("cannot start node ") + std::to_string(n) + ": " + std::strerror(errno));
            children[static_cast<std::size_t>(n)] = 0;
        }
    }
    std::fprintf(stderr, "varnelle-hunt: %d node%s of %s on %s:%d\n", nodes, nodes == 1 ? "" : "s", system.c_str(),
                 address.empty() ? "*" : address.c_str(), boundPortOf(fd));

    bool stopping = false;
    auto stopAll = [&] {
        if (stopping) return;
        stopping = true;
        for (pid_t pid : children)
            if (pid > 0) ::kill(pid, SIGTERM);
    };
    for (;;) {
        if (gStop) stopAll();
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;  // no children left
        }
        for (int n = 1; n <= nodes; ++n) {
            if (children[static_cast<std::size_t>(n)] != pid) continue;
            children[static_cast<std::size_t>(n)] = 0;
            if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                std::fprintf(stderr, "varnelle-hunt: node %d stopped with exit code %d\n", n, WEXITSTATUS(status));
            if (n == consoleNode) stopAll();
        }
    }
    ::close(fd);
    return 0;
}

// ---- call

int callCommand(const std::vector<std::string>& args) {
    std::string system;
    std::string speed = kDefaultSpeed;
    bool ssh = false;
    for (const std::string& a : args) {
        int n = 0;
        if (a == "--ssh") {
            ssh = true;
        } else if (system.empty()) {
            system = a;
        } else if (positiveNumber(a, &n)) {
            speed = a;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (system.empty()) {
        usage(stderr);
        return 2;
    }
    const std::string dir = absoluteDir(system);
    if (dir.empty()) return complain(system + ": no such directory");
    const int nodes = countNodes(dir);
    if (nodes == 0) return complain(dir + " has no nodes (NODE1/node.sh)");

    std::string why;
    const varn::NodeClaim claim = varn::claimFreeNode(dir, nodes, &why);
    if (!why.empty()) complain(why);
    if (claim.node == 0) {
        const char* line = varn::TelnetPort::kBusyLine;
        ssize_t ignored = ::write(1, line, std::strlen(line));
        (void)ignored;
        ::shutdown(1, SHUT_WR);
        return 0;
    }
    ::setenv("VARN_CALL_SPEED", speed.c_str(), 1);
    ::setenv("VARN_COM1", ssh ? "stdio:raw" : "stdio", 1);
    ::setenv("VARN_CONSOLE", "none", 1);
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDNAMES");
    const std::string script = dir + "/NODE" + std::to_string(claim.node) + "/node.sh";
    // The claim's descriptor stays open through the exec: the batch file and
    // the node program hold the node until the call ends.
    ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    return complain("cannot run " + script + ": " + std::strerror(errno));
}

// ---- units

std::string selfPath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("varnelle-hunt") : self.string();
}

bool writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

int unitsCommand(const std::vector<std::string>& args) {
    if (args.size() < 3) {
        usage(stderr);
        return 2;
    }
    const std::string dir = absoluteDir(args[0]);
    if (dir.empty()) return complain(args[0] + ": no such directory");
    std::string address;
    int port = 0;
    if (!parseListenAddress(args[1], &address, &port)) return complain(args[1] + ": expected ADDRESS:PORT");
    std::string user;
    if (const passwd* pw = ::getpwuid(::getuid())) user = pw->pw_name;
    int callPort = port + 1;
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--user" && i + 1 < args.size()) {
            user = args[++i];
        } else if (args[i] == "--call-port" && i + 1 < args.size() && positiveNumber(args[i + 1], &callPort) &&
                   callPort <= 65535) {
            ++i;
        } else {
            usage(stderr);
            return 2;
        }
    }
    const int nodes = countNodes(dir);
    if (nodes == 0) return complain(dir + " has no nodes (NODE1/node.sh)");
    // A systemd ListenStream of "*" is every interface: the port alone.
    const std::string host = (address.empty() || address == "*") ? std::string()
                             : address.find(':') != std::string::npos ? "[" + address + "]:"
                                                                       : address + ":";
    const std::string listen = host + std::to_string(port);
    const std::string callListen = host + std::to_string(callPort);
    const std::string hunt = selfPath();

    std::string wants;
    for (int n = 1; n <= nodes; ++n) wants += " varnelle-node@" + std::to_string(n) + ".service";

    const std::string target = "[Unit]\n"
                               "Description=Varnelle BBS: every node behind one address\n"
                               "Wants=varnelle.socket" + wants + "\n"
                               "After=network.target\n\n"
                               "[Install]\n"
                               "WantedBy=multi-user.target\n";
    const std::string socket = "[Unit]\n"
                               "Description=Varnelle BBS: the telnet address all nodes share\n"
                               "PartOf=varnelle.target\n\n"
                               "[Socket]\n"
                               "ListenStream=" + listen + "\n"
                               "Backlog=" + std::to_string(kBacklog) + "\n"
                               "Service=varnelle-node@1.service\n\n"
                               "[Install]\n"
                               "WantedBy=sockets.target\n";
    const std::string node = "[Unit]\n"
                             "Description=Varnelle BBS node %i\n"
                             "PartOf=varnelle.target\n"
                             "Requires=varnelle.socket\n"
                             "After=varnelle.socket network.target\n\n"
                             "[Service]\n"
                             "Type=simple\n"
                             "User=" + user + "\n"
                             "WorkingDirectory=" + dir + "/NODE%i\n"
                             "Environment=VARN_CONSOLE=none\n"
                             "Environment=\"VARN_HUNT_SYSTEM=" + dir + "\" VARN_HUNT_NODE=%i\n"
                             "ExecStart=/bin/sh " + dir + "/NODE%i/node.sh\n"
                             "Sockets=varnelle.socket\n"
                             "StandardInput=null\n"
                             "StandardOutput=journal\n"
                             "StandardError=journal\n"
                             "KillMode=mixed\n"
                             "TimeoutStopSec=30\n"
                             "Restart=on-failure\n"
                             "RestartSec=30\n"
                             "RestartPreventExitStatus=4\n\n"
                             "[Install]\n"
                             "WantedBy=varnelle.target\n";
    const std::string callSocket = "[Unit]\n"
                                   "Description=Varnelle BBS: calls handed to the lowest free node\n"
                                   "Conflicts=varnelle.socket\n\n"
                                   "[Socket]\n"
                                   "ListenStream=" + callListen + "\n"
                                   "Accept=yes\n"
                                   "Backlog=" + std::to_string(kBacklog) + "\n\n"
                                   "[Install]\n"
                                   "WantedBy=sockets.target\n";
    const std::string callService = "[Unit]\n"
                                    "Description=Varnelle BBS call\n\n"
                                    "[Service]\n"
                                    "User=" + user + "\n"
                                    "ExecStart=" + hunt + " call " + dir + " 38400\n"
                                    "StandardInput=socket\n"
                                    "StandardOutput=socket\n"
                                    "StandardError=journal\n"
                                    "KillMode=mixed\n";
    const std::string inetd = "# /etc/inetd.conf: one line; every call goes to the lowest free node.\n" +
                              std::to_string(port) + " stream tcp nowait " + user + " " + hunt + " varnelle-hunt call " +
                              dir + " 38400\n";
    const std::string sshd = "# /etc/ssh/sshd_config.d/varnelle.conf: callers log on as bbs with an SSH client.\n"
                             "Match User bbs\n"
                             "    ForceCommand " + hunt + " call " + dir + " 38400 --ssh\n"
                             "    PermitTTY yes\n"
                             "    AllowTcpForwarding no\n"
                             "    AllowAgentForwarding no\n"
                             "    AllowStreamLocalForwarding no\n"
                             "    X11Forwarding no\n"
                             "    PermitTunnel no\n";

    std::error_code ec;
    fs::create_directories(args[2], ec);
    const fs::path out(args[2]);
    const std::pair<const char*, const std::string*> files[] = {
        {"varnelle.target", &target},          {"varnelle.socket", &socket},
        {"varnelle-node@.service", &node},     {"varnelle-call.socket", &callSocket},
        {"varnelle-call@.service", &callService}, {"inetd.conf", &inetd},
        {"sshd-varnelle.conf", &sshd},
    };
    for (const auto& [name, text] : files) {
        if (!writeFile(out / name, *text)) return complain("cannot write " + (out / name).string());
        std::printf("%s\n", (out / name).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "listen") return listenCommand(args);
    if (command == "call") return callCommand(args);
    if (command == "units") return unitsCommand(args);
    if (command == "--help" || command == "-h") {
        usage(stdout);
        return 0;
    }
    usage(stderr);
    return 2;
}
