/*
 * Chooses a file's permissions by its directory, falling back to 0600 when stat fails.
 */
#include "platform/private_file.h"

#include <sys/stat.h>

#include <filesystem>

namespace varn {

unsigned privateFileMode(const std::string& path) {
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    // A bare file name has no parent part, and stat fails on an empty path.
    if (dir.empty()) dir = ".";
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID) ? 0660u : 0600u;
}

bool makeFilePrivate(const std::string& path) {
    return ::chmod(path.c_str(), static_cast<mode_t>(privateFileMode(path))) == 0;
}

}  // namespace varn
