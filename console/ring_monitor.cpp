/*
 * Gathers what the modem sends during a snoop logon and, once RING appears in it, covers the
 * status rows and holds the session until a local Enter or a hangup request, then puts the status
 * lines back.
 */
#include "console/ring_monitor.h"

#include <string>

#include "console/console_context.h"
#include "platform/signals.h"
#include "line/local_console.h"
#include "line/wait_loop.h"
#include "console/status_lines.h"

namespace varn {

namespace {

constexpr std::size_t kRingBufferLimit = 100;
constexpr std::size_t kRingBufferDrop = 50;
constexpr std::uint8_t kWhiteOnRed = 0x4F;
constexpr std::uint8_t kEnter = 13;

constexpr std::string_view kRingNotice =
    "                RING Detected From Modem, Log Off to Answer Call                ";
constexpr std::string_view kRingContinue =
    "                           Press (Enter) to Continue                            ";

// Only the local keyboard answers the notice; the modem is not read meanwhile.
// Only the end of the wait matters: the Enter, or a stop request for the node.
void waitForLocalEnter(ConsoleContext& s) {
    static_cast<void>(waitLoop(s, {
        .keys =
            [&s] {
                // Other keys waiting are read and dropped here, so they do not reach the session
                // afterwards.
                while (s.console.keyWaiting()) {
                    const PcKey key = s.console.readKey();
                    if (!key.extended() && key.code == kEnter) return 1;
                }
                return hangupRequested() ? 0 : kNoKey;
            },
        .port = false,
    }));
}

}  // namespace

void monitorRings(ConsoleContext& s) {
    if (!s.call.snoopLogon || s.cfg.noModem || !s.port) return;
    std::string& buffer = s.wait.modemResponse;
    while (s.port->dataWaiting()) {
        buffer += static_cast<char>(s.port->receive());
        // At 101 bytes the oldest 50 go and 51 stay, so the buffer is bounded and a RING split
        // between two polls is still found.
        if (buffer.size() > kRingBufferLimit) buffer.erase(0, kRingBufferDrop);
    }
    if (buffer.find("RING") == std::string::npos) return;
    // Without this the same RING would raise the notice again.
    buffer.clear();
    drawStatusRows(s, kRingNotice, kRingContinue, kWhiteOnRed);
    renderLocalScreen(s);
    waitForLocalEnter(s);
    updateStatusLine(s);
}

}  // namespace varn
