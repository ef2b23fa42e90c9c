// The file directories of a conference as the file base uses them: the
// directory a file belongs to is found by its id in the conference's table.
#pragma once

#include <span>
#include <string_view>

#include "files/file_directory_entry.h"

namespace varn {

// The 1-based number of the first directory of the table whose id equals id
// (exact, case-sensitive); 0 when none does or the table is empty (a
// conference without file directories hides every file). The table is the
// conference's directories 1 to its count.
int findDirectoryById(std::span<const FileDirectoryEntry> directories, std::string_view id);

}  // namespace varn
