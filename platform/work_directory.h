// Emptying a work directory (the scratch, batch and extract directories)
// without ever reaching what the system keeps.
#pragma once

#include <string>
#include <vector>

namespace varn {

// Why `dir` must not be emptied, or empty when it may be: it is not a
// directory, it is the root, or it is or holds one of `kept` (compared as
// canonical paths, so a link to a kept directory or a spelling with "..",
// "." or a trailing slash is seen through; kept paths that do not exist are
// passed over).
[[nodiscard]] std::string whyNotToEmpty(const std::string& dir, const std::vector<std::string>& kept);

enum class EmptyWhat {
    Everything,  // files, links and subdirectories with all they hold
    FilesOnly,   // files and links; subdirectories stay
};

// Removes the entries of `dir` (a directory the caller has checked): a link
// goes as a link, never what it points at, and nothing is followed through
// one, at any depth. False when the directory cannot be read.
bool removeDirectoryEntries(const std::string& dir, EmptyWhat what = EmptyWhat::Everything);

}  // namespace varn
