// Signal dispositions for the whole run.
//
// The hangup flag is the one piece of process-wide state in the program: a
// signal handler can reach nothing else. It is only ever set here and read
// through hangupRequested().
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <array>

namespace varn {
namespace {

volatile sig_atomic_t hangupFlag = 0;

constexpr std::array<int, 5> kIgnored = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE, SIGXFSZ};
constexpr std::array<int, 2> kHangup = {SIGTERM, SIGHUP};

struct Saved {
    bool installed = false;
    std::array<struct sigaction, kIgnored.size()> ignored{};
    std::array<struct sigaction, kHangup.size()> hangup{};
};
Saved saved;

extern "C" void onHangupSignal(int) { hangupFlag = 1; }

}  // namespace

// SIGXFSZ is ignored too, so that a write past the file size limit fails as
// a full disk does (and is reported) instead of killing the node.
void installSignalHandlers() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    struct sigaction hup {};
    hup.sa_handler = onHangupSignal;
    sigemptyset(&hup.sa_mask);
    hup.sa_flags = SA_RESTART;

    bool first = !saved.installed;
    for (std::size_t i = 0; i < kIgnored.size(); ++i)
        ::sigaction(kIgnored[i], &ign, first ? &saved.ignored[i] : nullptr);
    for (std::size_t i = 0; i < kHangup.size(); ++i)
        ::sigaction(kHangup[i], &hup, first ? &saved.hangup[i] : nullptr);
    saved.installed = true;
}

void restoreSignalHandlers() {
    if (!saved.installed) return;
    for (std::size_t i = 0; i < kIgnored.size(); ++i) ::sigaction(kIgnored[i], &saved.ignored[i], nullptr);
    for (std::size_t i = 0; i < kHangup.size(); ++i) ::sigaction(kHangup[i], &saved.hangup[i], nullptr);
    saved.installed = false;
}

bool hangupRequested() { return hangupFlag != 0; }

void clearHangupRequest() { hangupFlag = 0; }

void blockAllSignals(sigset_t& saved) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
}

void restoreSignals(const sigset_t& saved) { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

void spawnWithDefaultSignals(posix_spawnattr_t& attr, short flags) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | flags));
}

}  // namespace varn
