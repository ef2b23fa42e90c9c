// The command lines the modem emulations (the telnet virtual modem, the
// direct serial line) read from the node.
#pragma once

#include <string>

namespace varn {

// True when the last command of an AT line's body (what follows "AT") is A,
// the answer: ATA, ATS0=0A, AT&C1 A, ... ("ATDT5551212A" dials).
bool lastAtCommandIsAnswer(const std::string& body);

}  // namespace varn
