// The state of one call: every layer's context joined into the one object
// that a test can build fresh with a fake port, a headless console and a
// virtual clock. Routines take the narrowest context their layer knows
// (line/terminal.h up to the feature contexts); there is no global state.
#pragma once

#include <cstdint>

#include "community/community_context.h"
#include "core/command_loop.h"

namespace varn {

class Session final : public CommunityContext {
public:
    // A fresh call: the console's own routines are in its hooks (the music
    // player, the status lines, the keyboard poll); every feature hook is
    // empty until installFeatureHooks fills it (core/feature_hooks.h lists
    // them).
    Session(Clock& clock, Console& console);

    CommandState command;  // the command answer as typed and the dispatcher's hooks

    std::uint8_t pollLocalKeys() override;
    std::uint8_t pollLocalKeysAt(std::int64_t coarseMs) override;
};

}  // namespace varn
