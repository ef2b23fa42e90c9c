/*
 * Joins the contexts of one call over one clock and one console, and routes the tune and
 * status-line hooks and the keyboard poll to the console's own routines.
 */
#include "core/session.h"

#include "console/local_keys.h"
#include "console/music_player.h"
#include "console/status_lines.h"

namespace varn {

// The lower contexts are virtual bases, so this most derived class must construct them itself.
Session::Session(Clock& clock, Console& console)
    : ConsoleContext(clock, console),
      MessageContext(clock, console),
      FileContext(clock, console),
      LogonContext(clock, console),
      ChatContext(clock, console),
      CommunityContext(clock, console) {
    local.musicPlayer = [this](Terminal&, std::string_view tune) { playMusic(*this, tune); };
    display.hooks.updateStatusLine = [this](Terminal&) { updateStatusLine(*this); };
}

std::uint8_t Session::pollLocalKeys() { return pollConsoleKeys(*this); }
std::uint8_t Session::pollLocalKeysAt(std::int64_t coarseMs) { return pollConsoleKeys(*this, coarseMs); }

}  // namespace varn
