// `varnelle-sysop check`: reads the data files of the system with the
// node's own codecs and reports what is damaged, changing nothing. So far:
// the node's VARN.DAT (as config check), the user file and its name index
// (records cut short, index entries that point past the file or at a record
// of another name, records no entry reaches, a user file readable by every
// user of the machine), and the conference file (a record cut short).
#pragma once

#include <string>
#include <vector>

#include "admin/node_system.h"
#include "admin/sysop_command.h"

namespace varn {

// Every problem found, one line each, naming the file.
std::vector<std::string> checkSystem(NodeSystem& n);

SysopCommands checkCommands(const char* program);

}  // namespace varn
