// The listening socket of the telnet virtual modem: bound by the node for
// itself, or made once for a whole system (by systemd socket activation or
// by varnelle-hunt) and inherited by every node, so that one address reaches
// whichever node is free.
#pragma once

#include <string>

namespace varn {

// The descriptor systemd's protocol passes the first socket on.
constexpr int kFirstPassedFd = 3;

// A listening TCP socket on the address ("" or "*" for every interface) and
// port (0 for a free one), non-blocking and close-on-exec; -1 with *error
// saying why ("Address already in use", an unknown host).
int bindListenSocket(const std::string& address, int port, int backlog, std::string* error);

// The port a bound socket listens on; 0 when it cannot be told.
int boundPortOf(int fd);

// The listening socket passed to this process by LISTEN_FDS and LISTEN_PID
// (the pid must be this process's): descriptor 3, checked to be a listening
// stream socket, made non-blocking and close-on-exec; the variables are
// removed so that no program started later takes them for its own. -1 with
// *error when none was passed or the descriptor is no listening socket.
int inheritedListenSocket(std::string* error);

// Splits "ADDRESS:PORT" ("[::1]:23", "*:2323", ":2323"); false when the form
// or the port number is wrong.
bool parseListenAddress(const std::string& text, std::string* address, int* port);

}  // namespace varn
