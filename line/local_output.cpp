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

// Whether the text holds what a hook acts on (a BEL, the start of a tune)
// while the hooks are on. Text without it is interpreted the same with the
// hooks or without them, so the local screen's writer takes it.
bool hooksMayAct(const Terminal& s, std::string_view text) {
    if (!s.local.localSound) return false;
    if (text.find('\a') != std::string_view::npos) return true;
    return s.call.localLogon && text.find("\x1b[M") != std::string_view::npos;
}

}  // namespace

void showLocalText(Terminal& s, std::string_view text) {
    if (text.empty() || hooksMayAct(s, text)) {
        // In order with the text before it, on this thread (even no text
        // brings a cursor that someone left outside its limits back).
        interpretAnsi(s.screen, s.local.ansi, text, localHooks(s));
        return;
    }
    s.local.writer.write(text);
}

void showLocalLine(Terminal& s, std::string_view text, std::string_view ending) {
    if (s.local.localSound && hooksMayAct(s, text)) {
        showLocalText(s, text);
        showLocalText(s, ending);
        return;
    }
    s.local.writer.write(text, ending);
}

void showLocalChar(Terminal& s, std::uint8_t c) {
    const char ch = static_cast<char>(c);
    showLocalText(s, std::string_view(&ch, 1));
}

}  // namespace varn
