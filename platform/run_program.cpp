// Running one command line through the command interpreter and waiting for it.
#include "platform/run_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace varn {

int runCommandLine(const std::string& line) {
    const char* comspec = std::getenv("COMSPEC");
    std::string shell = (comspec && *comspec) ? comspec : "/bin/sh";

    // The node ignores Ctrl-C, Ctrl-Break and broken pipes; the program it
    // runs must not inherit that, nor any blocked signal.
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string dashC = "-c";
    std::string lineCopy = line;
    char* argv[] = {shell.data(), dashC.data(), lineCopy.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, shell.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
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
