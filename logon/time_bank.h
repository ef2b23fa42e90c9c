// The time bank (command TI): minutes a caller keeps for another call.
#pragma once

namespace varn {

class LogonContext;

// Shows the bank and the time left, gives the banked minutes and the event
// cut back to the call, and asks how many minutes to bank. The bank is not
// touched until the caller has answered, so a call that ends at the prompt
// keeps its banked minutes.
void timeBank(LogonContext& s);

}  // namespace varn
