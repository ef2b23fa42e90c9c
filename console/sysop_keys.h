// The SysOp's function and Alt keys during a call, and the console state
// they work on: the status-line page, the drop indicator, the music state,
// and the hooks into features that sit above the console (the SysOp chat,
// the full-screen displays, the limits of a new security level, the ring
// monitor of a snoop logon).
#pragma once

#include <cstdint>
#include <functional>

#include "console/music_player.h"
#include "platform/local_screen.h"

namespace varn {

class ConsoleContext;

// Scan codes of the extended keys the console acts on.
namespace scan {
constexpr std::uint8_t F1 = 0x3B;
constexpr std::uint8_t F7 = 0x41;
constexpr std::uint8_t AltU = 0x16;
constexpr std::uint8_t AltP = 0x19;
constexpr std::uint8_t AltH = 0x23;
constexpr std::uint8_t AltJ = 0x24;
constexpr std::uint8_t AltK = 0x25;
constexpr std::uint8_t AltL = 0x26;
constexpr std::uint8_t AltX = 0x2D;
constexpr std::uint8_t AltC = 0x2E;
constexpr std::uint8_t AltB = 0x30;
constexpr std::uint8_t AltN = 0x31;
constexpr std::uint8_t AltMinus = 0x82;
constexpr std::uint8_t AltEquals = 0x83;
}  // namespace scan

struct SysopConsoleHooks {
    // The SysOp chat (Alt-C). Empty: Alt-C does nothing.
    std::function<void(ConsoleContext&)> sysopChat;
    // Redraws the full-screen display that owns the caller's screen (the
    // split-screen chat's or the editor's) after the DOS shell. That display
    // sets it for as long as it owns the screen; empty otherwise.
    std::function<void(ConsoleContext&)> redrawFullScreen;
    // Applies the limits of the caller's (new) security level.
    std::function<void(ConsoleContext&)> applyLimits = defaultApplyLimits;
    // Looks at the port during a snoop logon and tells the SysOp of a RING;
    // runs at the start of every local keyboard poll. Empty: not looked at.
    std::function<void(ConsoleContext&)> ringMonitor;
    // Runs the command interpreter for the DOS shell with the console handed
    // over; returns when the SysOp leaves it.
    std::function<void(ConsoleContext&)> runShell = defaultRunShell;

    static void defaultApplyLimits(ConsoleContext& s);
    static void defaultRunShell(ConsoleContext& s);
};

struct SysopConsoleState {
    // Status-line page 0-6 (F1-F7); back to 0 thirty seconds after the last
    // F key (statusPageDeadline, run-clock milliseconds).
    int statusPage = 0;
    std::int64_t statusPageDeadline = 0;
    // The online user update is running (it is not started again inside itself).
    bool userUpdateActive = false;
    MusicState music;
    SysopConsoleHooks hooks;
    // The screen as the key poll last had it drawn: the poll draws again only
    // when it differs, or after a second (a terminal that changed its size is
    // followed). Unset until the first draw.
    LocalScreen::Cells drawnCells{};
    int drawnRow = -1;
    int drawnCol = -1;
    bool drawnCursorVisible = false;
};

// Acts on one extended key from the local keyboard. Keys the console does
// not know are left in lastExtendedKey for the routine that polled. Returns
// the key for the caller of the poll: always 0.
std::uint8_t handleSysopKey(ConsoleContext& s, std::uint8_t scanCode);

// Alt-U: the SysOp changes the caller's conference access and security
// level while the caller waits (the caller sees none of it).
void onlineUserUpdate(ConsoleContext& s);

// True while the waiting-for-calls screen is up: keys that act on a caller
// do nothing and the status lines stay away.
bool waitingScreenUp(const ConsoleContext& s);

}  // namespace varn
