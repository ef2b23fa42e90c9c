// Waiting for a call: the modem is hung up and initialised, the waiting
// screen shown, RINGs counted and answered, and the connect speed read from
// the modem's CONNECT (or CARRIER) line. Meanwhile the SysOp's keys, a drop
// request from another node and the daily event are watched.
//
// The dialogue is the same over a real modem on a serial line and over the
// telnet virtual modem; every wait blocks in the clock over the port and the
// console for at most 50 ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varn {

class Call;

// How a call came.
enum class CallArrival {
    Modem,  // a modem connected (localLogon clear, connectSpeed set)
    Local,  // the SysOp logged on at the console (localLogon set, connectSpeed = lockedBaudRate)
};

// Waits for a call. Ends the program itself on Esc, on a drop request for
// this node, on a stop signal, and when an event is due.
CallArrival waitForCall(Call& s);

// Hangs up, then sends the init string until the modem answers OK: five
// attempts, then "Modem Initialization Failure" (fatal) unless
// ignoreModemInitFailure.
void initializeModem(Call& s);

// The speed of a connect line: the number 8 characters after the start of
// "CONNECT" (or "CARRIER"), read as far as it goes ("2400/ARQ" is 2400). A
// missing number, one below 300, or one too large for a speed gives 300.
std::int32_t connectSpeedOf(std::string_view response);

// Adds a received byte to the modem response; a full buffer drops its oldest
// character, so noise without a CR never grows it past its 300 characters.
void appendModemResponse(std::string& response, char c);

}  // namespace varn
