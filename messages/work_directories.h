// The directories the system fills and empties itself (the scratch
// directory, the batch directory, an extract or attachment directory) are
// emptied only here, and only when a wrong setting has not made one of them
// a directory the system keeps its data in.
#pragma once

#include <string>
#include <vector>

#include "platform/work_directory.h"

namespace varn {

class MessageContext;

// The directories an emptying must never reach: the system directory (drive
// C:), the node's directory (where the program started, and the current
// one), the directory of every data and display file the settings name,
// the hold, attachment and logon-screen directories, every conference's
// message base directory, upload path and the directories of its menus,
// doors, bulletins, questionnaires and votes, and every directory that holds
// a file of the file base (as Linux paths).
std::vector<std::string> keptDirectories(MessageContext& s);

// Whether the Linux directory `dir` may be emptied; a directory that is or
// holds one of keptDirectories may not, and a line in the callers log says
// so. False too when `dir` is not a directory.
bool mayEmpty(MessageContext& s, const std::string& dir);

// Empties the Linux directory `dir`; links go as links and are never
// followed. A directory that is or holds one of keptDirectories is left
// whole, with a line in the callers log; false then, or when `dir` is not a
// directory.
bool emptyWorkDirectory(MessageContext& s, const std::string& dir, EmptyWhat what = EmptyWhat::Everything);

}  // namespace varn
