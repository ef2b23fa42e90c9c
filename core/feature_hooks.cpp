#include "core/feature_hooks.h"

#include "core/session.h"
#include "messages/message_entry.h"
#include "chat/node_chat.h"
#include "call/node_signals.h"
#include "displays/display_file.h"
#include "displays/macros.h"
#include "console/ring_monitor.h"
#include "chat/sysop_page.h"

namespace varn {

void installFeatureHooks(Session& s) {
    s.guards.hooks.showGoodbyeFile = [&s](Call&) { showDisplayFile(s, s.cfg.goodbyeFile); };
    s.sysop.hooks.ringMonitor = [&s](ConsoleContext&) { monitorRings(s); };
    installMacroExpansion(s);
    installNodeSignals(s);
    installNodeChat(s);
    installSysopPage(s);
    installMessageEntry(s);
    s.logon.hooks.pageSysop = [&s](LogonContext&, bool visible) {
        pageSysop(s, visible ? PageType::VisibleAuto : PageType::InvisibleAuto);
    };
    s.logon.hooks.passwordFailureMessage = [&s](LogonContext&) { enterPasswordFailureMessage(s); };
}

}  // namespace varn
