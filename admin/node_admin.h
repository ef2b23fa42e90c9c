// The nodes and logs commands of varnelle-sysop, for a running system.
//
// `nodes add N` makes node N beside the current node: its directory (the
// current node's directory name with N for its number, NODE<N> otherwise),
// its VARN.DAT (the current node's, with its node number, the node count
// raised to N where it was lower, and every path into the current node's
// directory turned into the new one's, the directories made), and its batch
// file (the current node's, with the node's number and telnet port). Other
// nodes beside it whose node count is below N get N, which they read at
// their next start. The node information file already has a record for
// every node; the new node takes its own at its first start.
//
// `logs rotate` moves each node's callers log aside (CALLERS1 becomes
// CALLERS1.YYYYMMDD-HHMMSS) and starts an empty one. A node in a call keeps
// writing that call into the moved file, which it holds open, so no line is
// lost; its next start opens the new log. The shared caller counter is not
// touched.
#pragma once

#include "admin/sysop_command.h"

namespace varn {

SysopCommands nodeCommands(const char* program);
SysopCommands logCommands(const char* program);

}  // namespace varn
