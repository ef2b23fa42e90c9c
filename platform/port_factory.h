// Picks the driver for a COM port from the environment, as a serial driver
// was configured outside the system: VARN_COM<n> (n = 1 for COM1) is
//   tty:/dev/ttyS0         a serial line (a USB adapter or a pty works too),
//   telnet:ADDRESS:PORT    the virtual modem listening there ([::1]:2323 for
//                          IPv6; an empty address or * for every interface),
//   stdio                  a telnet socket handed over on standard input/output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/port.h"

namespace varn {

class Clock;

// Null when the variable is missing or its value is wrong; *error then holds
// one line for the SysOp that names the variable.
[[nodiscard]] std::unique_ptr<Port> makePort(int comPortNumber, Clock& clock, std::string* error);

// The same for a value given directly (name is used in messages).
[[nodiscard]]
std::unique_ptr<Port> makePortFromSpec(std::string_view spec, const std::string& name, Clock& clock,
                                       std::string* error);

// Whether COM port n's driver serves a call handed over on standard input and
// output (stdio, stdio:raw): a line that only a line keeper carries across a
// door by exit code 2, so that without one what is on standard input after
// the door is not that call's line.
bool handedOverLine(int comPortNumber);

// The port of COM port n on a call that is on already (the descriptors a
// line keeper gave back after a door: one socket, callOutFd the same, or the
// two directions of a call handed over on pipes): the telnet virtual modem
// or the stdio driver connected on them, with the options agreed at connect
// (`modes`, as the keeper sent them), or the raw stdio driver on them. The
// port closes them when it goes. A driver that keeps its line by itself
// gets them closed and is made as makePort makes it.
[[nodiscard]] std::unique_ptr<Port> makePortOnKeptCall(int comPortNumber, int callFd, int callOutFd,
                                                       const std::string& modes, Clock& clock, std::string* error);

}  // namespace varn
