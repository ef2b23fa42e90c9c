// Running one command line through the command interpreter and waiting for it.
#include "platform/run_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/port.h"
#include "platform/signals.h"
#include "platform/utf8_translation.h"

extern char** environ;

namespace varn {

namespace {

// Starts the program argv[0] names (searched on PATH); -1 when it cannot be
// started. The node ignores Ctrl-C, Ctrl-Break and broken pipes; the program
// it runs must not inherit that, nor any blocked signal.
pid_t startProgram(char* argv[]) {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    spawnWithDefaultSignals(attr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Waits for the program to end; false when the wait itself failed.
bool waitForProgram(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// The result of runCommandLine for a wait status.
int exitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int runCommandLine(const std::string& line) {
    const char* comspec = std::getenv("COMSPEC");
    std::string shell = (comspec && *comspec) ? comspec : "/bin/sh";
    std::string dashC = "-c";
    std::string lineCopy = line;
    char* argv[] = {shell.data(), dashC.data(), lineCopy.data(), nullptr};
    const pid_t pid = startProgram(argv);
    int status = 0;
    if (pid < 0 || !waitForProgram(pid, status)) return -1;
    return exitStatusOf(status);
}

int runCommandInterpreter(std::string_view banner) {
    std::string shell = "/bin/sh";
    if (const char* comspec = std::getenv("COMSPEC"); comspec && *comspec) {
        shell = comspec;
    } else if (const char* login = std::getenv("SHELL"); login && *login) {
        shell = login;
    }
    if (!banner.empty()) {
        std::string line(banner);
        line += "\r\n";
        for (std::size_t done = 0; done < line.size();) {
            ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }

    char* argv[] = {shell.data(), nullptr};
    const pid_t pid = startProgram(argv);
    int status = 0;
    if (pid < 0 || !waitForProgram(pid, status)) return -1;
    // A shell with job control puts its jobs in the terminal's foreground;
    // the program takes the terminal back (SIGTTOU blocked, as a background
    // process asking for it would otherwise be stopped).
    if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) {
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, &old);
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    return exitStatusOf(status);
}

namespace {

int exitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Moves what the program wrote to the line; false at the end of its output.
bool relayOut(int master, Port& port) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            port.send(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        port.flush();
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;  // EIO: no program holds the other side any more
    }
}

// Moves what the caller sent to the program. What the program's terminal
// cannot take yet (its input queue holds a few K, a Zmodem sender streams
// far more) waits in pending, and nothing more is taken from the line until
// it has gone: the line holds the caller back as flow control would,
// instead of losing what the program had no room for.
void relayIn(int master, Port& port, std::string& pending) {
    constexpr std::size_t kMostPending = 64 * 1024;
    while (pending.size() < kMostPending && port.dataWaiting()) pending += static_cast<char>(port.receive());
    std::size_t done = 0;
    while (done < pending.size()) {
        ssize_t n = ::write(master, pending.data() + done, pending.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // no room now (or no reader): the rest goes later
        done += static_cast<std::size_t>(n);
    }
    pending.erase(0, done);
}

}  // namespace

int runProgramOnLine(const std::string& line, Port* port, bool onTerminal, const std::function<void()>& idle) {
    // The program speaks to the caller's terminal itself: its bytes go as they are.
    const UntranslatedLine untranslated(port);
    const char* comspec = std::getenv("COMSPEC");
    std::string shell = (comspec && *comspec) ? comspec : "/bin/sh";

    int master = -1;
    std::string device = port ? port->programDevice() : std::string();
    std::string slave;
    if (port && device.empty()) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            if (master >= 0) ::close(master);
            return -1;
        }
        const char* name = ::ptsname(master);
        if (!name) {
            ::close(master);
            return -1;
        }
        slave = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (!device.empty()) {
        posix_spawn_file_actions_addopen(&files, 0, device.c_str(), O_RDWR | O_NOCTTY, 0);
    } else if (master >= 0) {
        // Opened by the leader of a new session, the pty becomes its terminal:
        // closing our side hangs the program up.
        posix_spawn_file_actions_addopen(&files, 0, slave.c_str(), O_RDWR, 0);
    } else if (!onTerminal) {
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDWR, 0);
    }
    if (port || !onTerminal) {
        posix_spawn_file_actions_adddup2(&files, 0, 1);
        posix_spawn_file_actions_adddup2(&files, 0, 2);
    }

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&files);
        if (master >= 0) ::close(master);
        return -1;
    }
    // Its own session and process group with the caller's line or off the terminal.
    spawnWithDefaultSignals(attr, port || !onTerminal ? POSIX_SPAWN_SETSID : 0);

    std::string dashC = "-c";
    std::string lineCopy = line;
    char* argv[] = {shell.data(), dashC.data(), lineCopy.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, shell.c_str(), &files, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        if (master >= 0) ::close(master);
        return -1;
    }

    // The released serial port cannot be asked; its device is watched here.
    int watchFd = device.empty() ? -1 : ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    auto carrierNow = [&]() -> bool {
        if (device.empty()) return port->carrier();
        int lines = 0;
        if (watchFd < 0 || ::ioctl(watchFd, TIOCMGET, &lines) != 0) return true;  // no modem lines (a pty)
        return (lines & TIOCM_CAR) != 0;
    };
    bool lineLost = false;
    int status = 0;
    // Readable once the program has ended, so the wait ends with it and not
    // at the next slice (none on a kernel without pidfd_open: the slice).
    const int endFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::string pendingIn;  // from the line, not yet taken by the program's terminal
    if (port && master >= 0) port->setTransparentInput(true);
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (endFd >= 0) fds[count++] = {endFd, POLLIN, 0};
        if (master >= 0) fds[count++] = {master, static_cast<short>(pendingIn.empty() ? POLLIN : POLLIN | POLLOUT), 0};
        if (port && master >= 0 && port->waitFd() >= 0 && pendingIn.empty())
            fds[count++] = {port->waitFd(), POLLIN, 0};
        ::poll(fds, count, 50);
        if (master >= 0) {
            relayOut(master, *port);
            relayIn(master, *port, pendingIn);
        }
        if (port && !lineLost && !carrierNow()) {
            lineLost = true;
            // The relay ends (the program's terminal hangs up); on a serial
            // line only the watchdog hangs the program up.
            if (master >= 0) {
                ::close(master);
                master = -1;
            }
            if (device.empty() || port->watchdog()) ::kill(-pid, SIGHUP);
        }
        if (idle) idle();
    }
    if (master >= 0) {
        relayOut(master, *port);  // what the program wrote last
        ::close(master);
    }
    if (port) port->setTransparentInput(false);
    if (watchFd >= 0) ::close(watchFd);
    if (endFd >= 0) ::close(endFd);
    return status < 0 ? -1 : exitStatus(status);
}

std::string shellQuote(std::string_view value) {
    // Inside single quotes the shell interprets nothing; a single quote is
    // closed, given escaped, and reopened. NUL cannot be passed in a command
    // line at all and is dropped, so it can never cut the closing quote off.
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else if (c != '\0')
            out += c;
    }
    out += '\'';
    return out;
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    if (name.find("..") != std::string_view::npos) return false;
    if (name == ".") return false;
    // A leading '-' would be taken as an option by the program that gets it.
    if (name.front() == '-') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return false;
        if (c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

}  // namespace varn
