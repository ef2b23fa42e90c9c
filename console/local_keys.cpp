#include "console/local_keys.h"

#include "console/console_context.h"
#include "console/status_lines.h"
#include "console/sysop_keys.h"
#include "line/local_console.h"

namespace varn {

namespace {
constexpr std::int64_t kRenderIntervalMs = 50;
}  // namespace

std::uint8_t pollConsoleKeys(ConsoleContext& s) {
    if (s.local.lastRenderMs < 0 ||
        s.clock.coarseMonotonicMs() - s.local.lastRenderMs >= kRenderIntervalMs) {
        renderLocalScreen(s);
    }
    expireStatusPage(s);
    if (s.sysop.hooks.ringMonitor) s.sysop.hooks.ringMonitor(s);
    if (!s.console.keyWaiting()) {
        s.local.lastExtendedKey = 0;
        return 0;
    }
    PcKey key = s.console.readKey();
    if (key.extended()) return handleSysopKey(s, key.scan);
    return key.code;
}

}  // namespace varn
