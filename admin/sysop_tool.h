// varnelle-sysop: the SysOp's command line for a system, running or not.
//
// It starts from a node's VARN.DAT (in the current directory, or in the node
// directory that --node names) and finds every other file through that
// node's settings and the drive mappings, as the node program does.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "admin/sysop_command.h"

namespace varn {

// Runs the tool with its arguments (without the program name). What it
// reports goes to out, errors (naming the file and what is wrong) to err.
// The current directory is the same afterwards.
int runSysopTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace varn
