// Running one command line through the command interpreter and waiting for it.
#include "platform/run_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace varn {

namespace {

// Starts the program argv[0] names (searched on PATH); -1 when it cannot be
// started. The node ignores Ctrl-C, Ctrl-Break and broken pipes; the program
// it runs must not inherit that, nor any blocked signal.
pid_t startProgram(char* argv[]) {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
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
