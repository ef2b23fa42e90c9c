/*
 * Reads and replaces whole files, reporting a failure as false plus a message that in most cases
 * carries the errno text. A replacement is one chain guarded by ok: write, set the mode, flush,
 * close, rename. The first step to fail records its text and switches off the later ones, except
 * the close, and the temporary file is then removed.
 */
#include "admin/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace varn {

namespace {

std::string why(const std::string& path, const char* what) {
    return path + ": " + what + " (" + std::strerror(errno) + ")";
}

}  // namespace

bool replaceFileAtomically(const std::string& path, std::string_view bytes, std::string& error) {
    struct stat st{};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".new-XXXXXX";
    // mkstemp overwrites the six X's in place, so it needs a writable buffer that ends in a NUL. A
    // name beside path also keeps the rename within one directory, where it is atomic.
    name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the NUL
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = why(path, "cannot make a temporary file beside it");
        return false;
    }
    const std::string temp(name.data());
    bool ok = true;
    const char* failure = "";
    std::size_t done = 0;
    // write may take fewer bytes than offered: if 6 of 10 go out, done is 6 and the next call
    // offers the other 4.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            failure = "cannot write the temporary file";
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // mkstemp creates the file readable by its owner alone. The old mode is set before the rename,
    // so the new file does not appear under path with other permissions.
    if (ok && existed && ::fchmod(fd, st.st_mode & 07777) != 0) {
        ok = false;
        failure = "cannot keep the file's permissions";
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        failure = "cannot flush the temporary file";
    }
    // The close runs after a failure too, so the descriptor is not leaked; testing ok second keeps
    // the first failure's text.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = "cannot close the temporary file";
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = "cannot put the new file in place";
    }
    if (!ok) {
        error = why(path, failure);
        ::unlink(temp.c_str());
    }
    return ok;
}

bool readWholeFile(const std::string& path, std::string& bytes, std::string& error) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        error = why(path, "cannot be read");
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + ": is a directory, not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = why(path, "cannot be opened");
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = why(path, "cannot be read");
        return false;
    }
    return true;
}

}  // namespace varn
