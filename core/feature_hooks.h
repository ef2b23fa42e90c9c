// Connects the features to the hooks of the layers below them (the output
// layer's macro expansion and node check, the call guards' end-of-call
// steps, the macro sources, the reader's reply, the logon's page and
// password-failure message). Start-up calls it once the shared files are
// open; tests that want the whole system call it on their session.
//
// A hook no feature fills stays empty, and what would reach it is refused as
// an unknown command or answer is (or, where it only adds to a step, the
// step is skipped). featureHooks lists every hook with whether it is filled,
// so what is still missing can be seen in one place.
#pragma once

#include <string_view>
#include <vector>

namespace varn {

class Session;

void installFeatureHooks(Session& s);

// One hook of the per-call state: "Struct::member", and whether it is set.
struct FeatureHook {
    std::string_view name;
    bool set;
};

// Every hook of the session's per-call state, layer by layer from the line
// up. Left out are the two a display sets for itself while it owns the
// screen (SysopConsoleHooks::redrawFullScreen, PortState::modemWindowEcho)
// and the arguments of single calls (the editor's quote source, the ANSI
// interpreter's bell and music).
std::vector<FeatureHook> featureHooks(const Session& s);

}  // namespace varn
