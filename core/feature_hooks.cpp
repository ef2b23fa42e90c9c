#include "core/feature_hooks.h"

#include "common/session.h"
#include "messages/message_entry.h"
#include "nodes/node_chat.h"
#include "nodes/node_signals.h"
#include "terminal/display_file.h"
#include "terminal/macros.h"
#include "terminal/ring_monitor.h"
#include "terminal/sysop_page.h"

namespace varn {

void installFeatureHooks(Session& s) {
    s.guards.hooks.showGoodbyeFile = [](Session& session) { showDisplayFile(session, session.cfg.goodbyeFile); };
    s.sysop.hooks.ringMonitor = monitorRings;
    installMacroExpansion(s);
    installNodeSignals(s);
    installNodeChat(s);
    installSysopPage(s);
    installMessageEntry(s);
}

}  // namespace varn
