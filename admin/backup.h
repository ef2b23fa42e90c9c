// `varnelle-sysop backup DIR`: a copy of the whole system taken while its
// nodes run. The system is the directory that holds the node directories
// and every shared data file the settings name. Each shared file is copied
// as the nodes use it: a message base (its message and index files) under
// the message base lock, the user file and its name index under the user
// append lock, the conference file under its append lock, the caller counter
// under its lock, and the files the nodes write without locks (user records
// saved in place, the node information file) read until two reads agree.
// Logs and the chat file, which only grow, are copied up to their last
// whole record. What cannot be copied consistently is named.
#pragma once

#include "admin/sysop_command.h"

namespace varn {

SysopCommands backupCommands(const char* program);

}  // namespace varn
