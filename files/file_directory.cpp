/*
 * Scans a directory table in order and returns the match as a number counting from 1.
 */
#include "files/file_directory.h"

namespace varn {

int findDirectoryById(std::span<const FileDirectoryEntry> directories, std::string_view id) {
    for (std::size_t k = 0; k < directories.size(); ++k)
        if (directories[k].directoryId == id) return static_cast<int>(k) + 1;
    return 0;
}

}  // namespace varn
