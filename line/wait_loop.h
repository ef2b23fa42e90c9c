// The one wait of the program. Every place that waits, for a key of the
// caller or the SysOp, a byte from the modem or a moment, runs passes of this
// loop and supplies only what is its own: its guard, its sources and the
// order it looks at them in, its deadline, whether the keyboard idle limit
// applies.
//
// A pass:
//   1. the guard (the time check, a node check, the carrier: the waiter's own);
//   2. the idle limit, when the waiter checks it before its keys;
//   3. one look at the sources: a key ends the pass;
//   4. the idle limit, when the waiter checks it after its keys;
//   5. the deadline: when it has come, the pass ends without a key;
//   6. what the waiter does before it sleeps (the event check, reading the
//      node chat file);
//   7. the sleep: what is buffered for the caller goes out, and the clock
//      blocks over the caller's line and the SysOp's keyboard until input may
//      be there, at most 50 ms, less when the idle bell, the idle end or the
//      deadline is due sooner.
//
// The keyboard idle limit (the bell 30 seconds before it, the end of the call
// at it) and the guard against a descriptor that says readable while there is
// nothing to read live here and nowhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

namespace varn {

class Terminal;

// What a look at the sources gives when nothing came.
inline constexpr int kNoKey = -1;
// A deadline that never comes.
inline constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

// Where a pass checks the keyboard idle limit (cfg.keyboardIdleLimit seconds
// from input.idleDeadline; a limit of 0 or less is none).
enum class IdleCheck {
    Off,         // the limit does not apply to this wait
    BeforeKeys,  // after the guard, before the sources (the prompt)
    AfterKeys,   // when the sources had nothing (the single key, the line reader, the editor)
};

// A wait, its fields in the order a pass uses them.
struct Wait {
    std::function<void()> guard = {};
    IdleCheck idle = IdleCheck::Off;
    // One look at the sources, in the waiter's order: a key (any value of 0
    // or more, as the waiter defines it) or kNoKey. None: nothing ever comes.
    std::function<int()> keys = {};
    // Run-clock milliseconds at which the wait ends without a key.
    std::int64_t deadline = kNoDeadline;
    std::function<void()> beforeSleep = {};
    // What the sleep wakes for: the caller's line (flushed before it), the
    // SysOp's keyboard.
    bool port = true;
    bool console = true;
};

// One pass: the key the sources gave, or kNoKey (after the sleep, or at the
// deadline without it). A key the sources took and the waiter drops is lost.
[[nodiscard]] int waitPass(Terminal& s, const Wait& w);
// Passes until the sources give a key (returned) or the deadline has come
// (kNoKey).
[[nodiscard]] int waitLoop(Terminal& s, const Wait& w);

// The idle limit starts again from now, its bell not yet rung.
void restartIdleLimit(Terminal& s);

// The sources most waits share.
// A key of the SysOp's keyboard, or kNoKey (the SysOp's function keys are
// acted on and give none).
[[nodiscard]] int localKey(Terminal& s);
// A byte from the caller's line, or kNoKey; never during a local logon. A
// line without carrier, or a stop request for the node (SIGTERM, SIGHUP),
// ends the call as a lost carrier.
[[nodiscard]] int callerLineKey(Terminal& s);

}  // namespace varn
