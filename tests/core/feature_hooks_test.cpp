// The hooks the program fills and the ones still waiting for their feature.
// The list of unset hooks below may only shrink: a feature that lands fills
// its hooks in installFeatureHooks and takes their names off the list.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/feature_hooks.h"
#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"

using namespace varn;

namespace {

std::vector<std::string> unsetHooks(const Session& s) {
    std::vector<std::string> names;
    for (const FeatureHook& h : featureHooks(s))
        if (!h.set) names.emplace_back(h.name);
    return names;
}

}  // namespace

// A hook that a feature not built yet leaves empty is listed here by name
// until the feature fills it; today every hook is filled.
TEST(FeatureHooks, OnlyTheFeaturesNotBuiltYetLeaveTheirHooksEmpty) {
    VirtualClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    installFeatureHooks(s);
    EXPECT_EQ(unsetHooks(s), (std::vector<std::string>{}));
}

TEST(FeatureHooks, AFreshSessionHasOnlyItsOwnRoutinesAndInstallingFillsTheRest) {
    VirtualClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    std::set<std::string> before;
    for (const FeatureHook& h : featureHooks(s))
        if (h.set) before.emplace(h.name);
    // The console's own routines and the routines the record and the time
    // bank have of their own; every feature hook is empty.
    EXPECT_EQ(before, (std::set<std::string>{
                          "DisplayHooks::updateStatusLine",
                          "LocalConsoleState::musicPlayer",
                          "CallGuardHooks::saveCallerRecord",
                          "CallGuardHooks::timeBankMinutes",
                          "CallGuardHooks::emptyTimeBank",
                          "SysopConsoleHooks::applyLimits",
                          "SysopConsoleHooks::runShell",
                      }));

    // Every name is listed once.
    std::set<std::string> names;
    for (const FeatureHook& h : featureHooks(s)) EXPECT_TRUE(names.emplace(h.name).second) << h.name;
}
