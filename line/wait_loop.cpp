#include "line/wait_loop.h"

#include <algorithm>
#include <array>

#include "line/output.h"
#include "line/serial.h"
#include "line/terminal.h"
#include "platform/signals.h"

namespace varn {

namespace {

constexpr std::int64_t kWaitSliceMs = 50;
constexpr std::int64_t kIdleWarningMs = 30000;

// The bell 30 seconds before the idle limit, the end of the call at it.
void idleGuard(Terminal& s) {
    InputState& in = s.input;
    const std::int64_t now = s.clock.monotonicMs();
    if (now > in.idleDeadline) s.saveAndEndCall(EndReason::Idle);
    if (now + kIdleWarningMs > in.idleDeadline && !in.idleWarned) {
        ringBell(s);
        in.idleWarned = true;
    }
}

// The next idle step (the bell, else the end) falls 1 ms after its moment:
// the guard compares with '>'.
std::int64_t nextIdleStep(const InputState& in) {
    return in.idleWarned ? in.idleDeadline + 1 : in.idleDeadline - kIdleWarningMs + 1;
}

// Blocks until input may be there, at most one slice, less when an idle step
// or the deadline is due sooner.
void sleepBriefly(Terminal& s, const Wait& w, bool idle) {
    Port* port = w.port ? linePort(s) : nullptr;
    if (port) port->flush();
    const std::int64_t start = s.clock.monotonicMs();
    std::int64_t timeout = kWaitSliceMs;
    if (idle) timeout = std::clamp<std::int64_t>(nextIdleStep(s.input) - start, 1, kWaitSliceMs);
    // The deadline has not come (the pass looked), so this stays 1 or more.
    if (w.deadline != kNoDeadline) timeout = std::min(timeout, w.deadline - start);
    const std::array<int, 2> fds{port ? port->waitFd() : -1, w.console ? s.console.inputFd() : -1};
    const bool readable = s.clock.waitReadable(fds, static_cast<int>(timeout));
    // A wait that ran out spares the sources' next looks their system calls.
    if (fds[0] >= 0) port->waitEnded(readable);
    if (w.console) s.console.inputWaitEnded(readable);
    if (!readable) return;
    // A descriptor that stays readable with nothing to read (a line whose
    // other side has gone, a terminal that has closed) would turn the wait
    // into a busy loop: the rest of the slice is slept instead.
    if ((port && port->dataWaiting()) || (w.console && s.console.keyWaiting())) return;
    const std::int64_t rest = timeout - (s.clock.monotonicMs() - start);
    if (rest > 0) s.clock.sleepMs(rest);
}

// One pass; false when it ended at the deadline, without a key and without
// the sleep.
bool pass(Terminal& s, const Wait& w, int& key) {
    key = kNoKey;
    const bool idle = w.idle != IdleCheck::Off && s.cfg.keyboardIdleLimit > 0;
    if (w.guard) w.guard();
    if (idle && w.idle == IdleCheck::BeforeKeys) idleGuard(s);
    if (w.keys && (key = w.keys()) != kNoKey) return true;
    if (idle && w.idle == IdleCheck::AfterKeys) idleGuard(s);
    if (s.clock.monotonicMs() >= w.deadline) return false;
    if (w.beforeSleep) w.beforeSleep();
    sleepBriefly(s, w, idle);
    return true;
}

}  // namespace

int waitPass(Terminal& s, const Wait& w) {
    int key = kNoKey;
    pass(s, w, key);
    return key;
}

int waitLoop(Terminal& s, const Wait& w) {
    int key = kNoKey;
    while (pass(s, w, key) && key == kNoKey) {
    }
    return key;
}

void restartIdleLimit(Terminal& s) {
    s.input.idleDeadline = s.clock.monotonicMs() + std::int64_t{s.cfg.keyboardIdleLimit} * 1000;
    s.input.idleWarned = false;
}

int localKey(Terminal& s) {
    if (const std::uint8_t key = s.pollLocalKeys()) return key;
    return kNoKey;
}

int callerLineKey(Terminal& s) {
    if (!s.call.localLogon) {
        if (remoteKeyReady(s)) return readRemoteKey(s);
        if (noCarrier(s)) s.saveAndEndCall(EndReason::DroppedCarrier);
    }
    if (hangupRequested()) s.saveAndEndCall(EndReason::DroppedCarrier);
    return kNoKey;
}

}  // namespace varn
