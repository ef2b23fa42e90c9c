// DOS paths in settings (C:\VARN\MAIN\USERS) to Linux paths.
//
// Backslashes become '/'; a leading drive X: becomes the directory named by
// the environment variable VARN_DRIVE_X; paths without a drive are used as
// they are (relative ones from the current directory). Every component is
// looked up exactly first, then case-insensitively in its directory; a
// component that does not exist keeps the spelling given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

struct PathResult {
    std::string path;    // the Linux path; empty on error
    std::string error;   // a clear line naming the problem (e.g. the missing variable)
    bool ok() const { return error.empty(); }
};

// Translation and case resolution together: what every open of a setting uses.
[[nodiscard]] PathResult resolveDosPath(std::string_view dosPath);
// Only the translation (drive and separators), no lookup.
[[nodiscard]] PathResult translateDosPath(std::string_view dosPath);
// Case-insensitive lookup of each component of a Linux path.
std::string resolveCase(const std::string& linuxPath);

// Wildcard search in a directory (DOS find-first/find-next): '*' and '?',
// "*.*" matches every name, case-insensitive; names returned as stored,
// sorted. pattern is a DOS or Linux path whose last component holds the wildcards.
std::vector<std::string> findFiles(std::string_view pattern);
[[nodiscard]] bool wildcardMatch(std::string_view pattern, std::string_view name);

// Free bytes on the file system holding path; -1 when unknown.
[[nodiscard]] std::int64_t freeDiskSpace(const std::string& path);
[[nodiscard]] bool fileExists(const std::string& path);

}  // namespace varn
