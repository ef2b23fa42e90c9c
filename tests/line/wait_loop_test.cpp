// The one wait loop: the order of a pass, the sources, the deadline, the
// keyboard idle limit and the guard against a descriptor that stays readable.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "line/wait_loop.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"

using namespace varn;

namespace {

// A clock whose descriptors are always readable at once, as a socket is
// after its other side has gone: the wait returns without time passing.
class StuckReadableClock final : public Clock {
public:
    std::int64_t epochSeconds() const override { return inner.epochSeconds(); }
    TimeOfDay localTime() const override { return inner.localTime(); }
    std::int64_t monotonicMs() const override { return inner.monotonicMs(); }
    void sleepMs(std::int64_t ms) override { inner.sleepMs(ms); }
    bool waitReadable(std::span<const int>, int) override {
        if (++waits > 100000) throw std::runtime_error("the wait spins");
        return true;
    }
    VirtualClock inner;
    int waits = 0;
};

// A caller on a fake line with an hour to go and a minute of idle limit.
struct WaitCall {
    explicit WaitCall(Clock& clock) : s(clock, console) {
        auto p = std::make_unique<FakePort>();
        port = p.get();
        s.port = std::move(p);
        s.cfg.keyboardIdleLimit = 60;
        s.call.callStart = clock.epochSeconds();
        s.call.allowedToday = 3600;
    }
    int exitCode(const std::function<void()>& f) {
        try {
            f();
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
    // The caller's line and the SysOp's keyboard, the keyboard first.
    Wait keyWait(IdleCheck idle) {
        return {.idle = idle, .keys = [this] {
                    const int key = localKey(s);
                    return key != kNoKey ? key : callerLineKey(s);
                }};
    }

    HeadlessConsole console;
    Session s;
    FakePort* port = nullptr;
};

}  // namespace

TEST(WaitLoop, APassRunsTheGuardLooksAndSleepsOnlyWithoutAKey) {
    VirtualClock clock;
    WaitCall call(clock);
    std::vector<std::string> steps;
    int looks = 0;
    const Wait w{
        .guard = [&] { steps.push_back("guard " + std::to_string(clock.monotonicMs())); },
        .keys =
            [&] {
                steps.push_back("keys");
                return ++looks == 3 ? 'k' : kNoKey;
            },
        .beforeSleep = [&] { steps.push_back("sleep"); },
    };
    EXPECT_EQ(waitLoop(call.s, w), 'k');
    EXPECT_EQ(steps, (std::vector<std::string>{"guard 0", "keys", "sleep", "guard 50", "keys", "sleep", "guard 100",
                                               "keys"}));
    // One pass alone ends after its sleep; what was written for the caller
    // goes out before it, unless the wait is not on the line.
    call.port->send("Q? ");
    EXPECT_EQ(waitPass(call.s, {.port = false}), kNoKey);
    EXPECT_EQ(call.port->output, "");
    EXPECT_EQ(waitPass(call.s, {}), kNoKey);
    EXPECT_EQ(call.port->output, "Q? ");
    EXPECT_EQ(clock.monotonicMs(), 200);
}

TEST(WaitLoop, KeysComeFromTheConsoleFirstThenTheLine) {
    VirtualClock clock;
    WaitCall call(clock);
    call.console.pressKey('c');
    call.port->type("p");
    EXPECT_EQ(waitLoop(call.s, call.keyWait(IdleCheck::Off)), 'c');
    EXPECT_EQ(waitLoop(call.s, call.keyWait(IdleCheck::Off)), 'p');
    EXPECT_EQ(clock.monotonicMs(), 0) << "a key that waits is taken without sleeping";

    // Keys that come later.
    Wait w = call.keyWait(IdleCheck::Off);
    w.beforeSleep = [&] {
        if (clock.monotonicMs() == 200) call.port->type("x");
        if (clock.monotonicMs() == 400) call.console.pressKey('y');
    };
    EXPECT_EQ(waitLoop(call.s, w), 'x');
    EXPECT_EQ(clock.monotonicMs(), 250);
    EXPECT_EQ(waitLoop(call.s, w), 'y');
    EXPECT_EQ(clock.monotonicMs(), 450);
}

TEST(WaitLoop, TheLineEndsTheCallWithoutCarrierButNotDuringALocalLogon) {
    VirtualClock clock;
    WaitCall call(clock);
    call.port->type("p");
    call.port->carrierOn = false;
    EXPECT_EQ(waitLoop(call.s, call.keyWait(IdleCheck::Off)), 'p') << "what came before the carrier went is read";
    EXPECT_EQ(call.exitCode([&] { static_cast<void>(waitLoop(call.s, call.keyWait(IdleCheck::Off))); }), 0);

    VirtualClock localClock;
    WaitCall local(localClock);
    local.s.call.localLogon = true;
    local.port->carrierOn = false;
    local.port->type("p");
    Wait w = local.keyWait(IdleCheck::Off);
    w.deadline = 1000;
    EXPECT_EQ(waitLoop(local.s, w), kNoKey);
    EXPECT_EQ(local.port->input.size(), 1u);
}

TEST(WaitLoop, TheDeadlineCutsTheLastSleepAndTheSourcesAreLookedAtOnceMore) {
    VirtualClock clock;
    WaitCall call(clock);
    std::vector<std::int64_t> looks;
    const int key = waitLoop(call.s, {
        .keys =
            [&] {
                looks.push_back(clock.monotonicMs());
                return kNoKey;
            },
        .deadline = 120,
    });
    EXPECT_EQ(key, kNoKey);
    EXPECT_EQ(looks, (std::vector<std::int64_t>{0, 50, 100, 120}));
    EXPECT_EQ(clock.monotonicMs(), 120);
}

TEST(WaitLoop, TheIdleBellRingsOnceThirtySecondsBeforeTheLimitAndTheLimitEndsTheCall) {
    for (const IdleCheck idle : {IdleCheck::BeforeKeys, IdleCheck::AfterKeys}) {
        VirtualClock clock;
        WaitCall call(clock);
        restartIdleLimit(call.s);
        std::int64_t bellAt = -1;
        std::int64_t lastPass = -1;
        std::int64_t lastLook = -1;
        const Wait w{
            .guard = [&] { lastPass = clock.monotonicMs(); },
            .idle = idle,
            .keys =
                [&] {
                    lastLook = clock.monotonicMs();
                    return kNoKey;
                },
            .beforeSleep =
                [&] {
                    if (bellAt < 0 && call.port->sent().find('\a') != std::string::npos) bellAt = clock.monotonicMs();
                },
        };
        EXPECT_EQ(call.exitCode([&] { static_cast<void>(waitLoop(call.s, w)); }), 0);
        // The sleeps are cut to the moments: 1 ms past each.
        EXPECT_EQ(bellAt, 30001);
        EXPECT_EQ(lastPass, 60001);
        const std::string sent = call.port->sent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), '\a'), 1);
        EXPECT_NE(sent.find("Keyboard Idle Time Exceeded ..."), std::string::npos);
        // Checked before the keys, the limit ends the call in the pass that
        // finds it passed, before that pass looks; checked after, that pass
        // looks first.
        if (idle == IdleCheck::BeforeKeys) {
            EXPECT_LT(lastLook, 60001);
        } else {
            EXPECT_EQ(lastLook, 60001);
        }
    }
}

TEST(WaitLoop, NoIdleLimitWhenTheWaitHasNoneOrTheLimitIsZero) {
    struct Case {
        IdleCheck idle;
        int limit;
    };
    for (const Case c : {Case{IdleCheck::Off, 60}, Case{IdleCheck::AfterKeys, 0}}) {
        VirtualClock clock;
        WaitCall call(clock);
        call.s.cfg.keyboardIdleLimit = static_cast<std::int16_t>(c.limit);
        restartIdleLimit(call.s);
        Wait w = call.keyWait(c.idle);
        w.deadline = 120000;
        EXPECT_EQ(waitLoop(call.s, w), kNoKey);
        EXPECT_EQ(call.port->sent().find('\a'), std::string::npos);
    }
}

TEST(WaitLoop, ADescriptorThatStaysReadableWithNothingToReadDoesNotSpin) {
    StuckReadableClock clock;
    WaitCall call(clock);
    EXPECT_EQ(waitLoop(call.s, {.keys = [] { return kNoKey; }, .deadline = 1000}), kNoKey);
    EXPECT_EQ(clock.monotonicMs(), 1000);
    EXPECT_EQ(clock.waits, 20) << "one wait per slice";

    // A key that waits is taken at once.
    call.console.pressKey('c');
    EXPECT_EQ(waitLoop(call.s, call.keyWait(IdleCheck::Off)), 'c');
    EXPECT_EQ(clock.monotonicMs(), 1000);
}
