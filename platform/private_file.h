// The mode of files that hold passwords (the user file, the drop file, a
// node's settings): readable and writable by their owner only, and by the
// system's group where the system has one. A system's group is the group
// of a directory with the set-group-ID bit, the usual way to let nodes that
// run as several users of one group share a system: files made in it get
// that group, and need it to be read and written by the other nodes.
#pragma once

#include <string>

namespace varn {

// 0600, or 0660 when the directory holding `path` has the set-group-ID bit.
unsigned privateFileMode(const std::string& path);

// Puts the file at `path` in privateFileMode (an existing file made by an
// older version may be readable by all). False when it could not be changed.
[[nodiscard]] bool makeFilePrivate(const std::string& path);

}  // namespace varn
