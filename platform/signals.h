// Signal handling for the whole run: SIGINT, SIGQUIT, SIGTSTP and SIGPIPE are
// ignored (Ctrl-Break and Ctrl-C never stop a node; a closed socket is a lost
// carrier). SIGXFSZ is ignored as well, so a write past the file size limit
// fails as a full disk does. SIGTERM and SIGHUP set a flag that the carrier
// check reads, so the call ends as a lost carrier does and nothing is lost.
// Programs started by runCommandLine get the default dispositions back.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <thread>
#include <utility>

namespace varn {

void installSignalHandlers();
void restoreSignalHandlers();
// True once SIGTERM or SIGHUP has arrived.
bool hangupRequested();
void clearHangupRequest();  // for tests

// Every signal blocked in the calling thread; `saved` gets the mask before.
void blockAllSignals(sigset_t& saved);
void restoreSignals(const sigset_t& saved);

// A thread of the node's own (the screen's writer, a search's reader) that
// takes no signal: signals are for the node's thread. It blocks them all from
// its first instruction on, since it inherits the mask it is created with;
// the caller's own mask is kept.
template <typename Body>
std::thread startQuietThread(Body&& body) {
    sigset_t saved;
    blockAllSignals(saved);
    struct Restore {
        const sigset_t& saved;
        ~Restore() { restoreSignals(saved); }
    } restore{saved};
    return std::thread(std::forward<Body>(body));
}

// A program started by posix_spawn must not inherit what the node ignores
// (Ctrl-C, Ctrl-Break, broken pipes) nor any blocked signal: every signal
// back to its default, none blocked, and `flags` (e.g. POSIX_SPAWN_SETSID)
// besides.
void spawnWithDefaultSignals(posix_spawnattr_t& attr, short flags = 0);

}  // namespace varn
