// The local half of the output layer: text for the SysOp's screen goes
// through the ANSI interpreter; BEL sounds the speaker and, on a local logon,
// ANSI music is played instead of shown, both only while the local sound
// toggle is on.
#include <string_view>

#include "line/terminal.h"
#include "line/ansi_interpreter.h"
#include "line/local_console.h"
#include "line/output.h"

namespace varn {

namespace {

AnsiHooks localHooks(Terminal& s) {
    AnsiHooks hooks;
    if (!s.local.localSound) return hooks;
    hooks.bell = [&s] { soundSpeaker(s, 1000, 150); };
    if (s.call.localLogon) {
        hooks.music = [&s](std::string_view tune) {
            if (s.local.musicPlayer) s.local.musicPlayer(s, tune);
        };
    }
    return hooks;
}

}  // namespace

void showLocalText(Terminal& s, std::string_view text) {
    interpretAnsi(s.screen, s.local.ansi, text, localHooks(s));
}

void showLocalChar(Terminal& s, std::uint8_t c) {
    const char ch = static_cast<char>(c);
    interpretAnsi(s.screen, s.local.ansi, std::string_view(&ch, 1), localHooks(s));
}

}  // namespace varn
