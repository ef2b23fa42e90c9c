// The waiting-for-calls screen: a fixed 80x25 image of boxes, labels and
// commands, drawn into the local screen's cells, with its variable fields
// (date, time, status, toggles, speed, idle minutes, events), the modem
// window that shows what the modem says, and the keys the SysOp has there.
#pragma once

#include <cstdint>
#include <string_view>

namespace varn {

class Call;

// The modem window: rows 13-24, columns 28-53 of the screen (1-based).
constexpr int kModemWindowTop = 13;
constexpr int kModemWindowLeft = 28;
constexpr int kModemWindowRows = 12;
constexpr int kModemWindowColumns = 26;

// Status texts of the System Status box.
constexpr std::string_view kStatusWaiting = "Waiting ... ";
constexpr std::string_view kStatusTimeOut = "Time Out!";
constexpr std::string_view kStatusConnect = "CONNECT";
constexpr std::string_view kStatusInitializing = "Initializing  ";
constexpr std::string_view kStatusInitError = "Init Error!   ";

// Draws the whole image and its fields, hides the cursor and routes the
// bytes the port reads into the modem window.
void drawWaitingScreen(Call& s);
// Rewrites the variable fields from the current state.
void updateWaitingFields(Call& s);
// True when the fields would show something else than they were last drawn
// with: another second, status, Beeps or Page Bell.
[[nodiscard]] bool waitingFieldsStale(Call& s);
// Sets the status text and shows the screen at once (for the steps that
// wait without polling the keyboard).
void setWaitingStatus(Call& s, std::string_view text);
// One byte read from the modem into the window: CR and LF move, anything
// else is a glyph; the window wraps and scrolls.
void modemWindowPut(Call& s, std::uint8_t c);

// The SysOp's keys at the waiting screen.
enum class WaitingCommand { None, Exit, LocalLogon, SnoopLogon };
constexpr std::uint8_t kEscKey = 27;
WaitingCommand waitingCommand(std::uint8_t key);
// One look at the local keyboard at the waiting screen: an ordinary key is
// returned for waitingCommand; the extended keys that work here (Alt-J,
// Alt-P, Alt-B, F1-F7) are acted on by the poll itself, which drops those
// that act on a caller, and give 0, as any other extended key does.
std::uint8_t pollWaitingKeys(Call& s);

// Esc: the modem is told the program stops (modemExitString and CR), and the
// node stops (exit code 4).
[[noreturn]] void exitFromWaitingScreen(Call& s);
// L (snoop false) or S (snoop true): the SysOp takes the console as the
// caller. L tells the modem to go busy first; S leaves it alone and has
// rings reported during the call.
void takeLocalLogon(Call& s, bool snoop);

// Leaves the screen for a call: the modem window stops, the screen is
// cleared and the cursor shown.
void closeWaitingScreen(Call& s);

}  // namespace varn
