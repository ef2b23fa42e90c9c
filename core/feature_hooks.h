// Connects the features to the hooks of the layers below them (the output
// layer's macro expansion and node check, the call guards' end-of-call
// steps). Start-up calls it once the shared files are open; tests that want
// the whole system call it on their session.
#pragma once

namespace varn {

class Session;

void installFeatureHooks(Session& s);

}  // namespace varn
