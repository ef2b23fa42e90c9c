// Shared files: DOS sharing modes and record locks on top of open-file-description
// locks.
//
// Every open takes shared (read) locks on marker bytes in a range reserved far
// past any data, then tests the markers of the others:
//   kWritersDenied  held by deny-write and exclusive openers; tested by writers
//   kAllDenied      held by exclusive openers; tested by every opener
//   kOpen           held by every opener; tested by exclusive openers
//   kWriting        held by every opener for writing; tested by deny-write openers
// Because each opener sets its own markers before it tests those of the
// others, two racing opens can never both succeed against each other's mode.
// Openers that can write also serialise the set-and-test on a gate byte, so a
// racing pair never refuses each other needlessly.
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace varn {
namespace {

constexpr std::int64_t kReservedBase = std::int64_t{1} << 62;
constexpr std::int64_t kWritersDenied = kReservedBase + 0;
constexpr std::int64_t kAllDenied = kReservedBase + 1;
constexpr std::int64_t kOpen = kReservedBase + 2;
constexpr std::int64_t kWriting = kReservedBase + 3;
constexpr std::int64_t kGate = kReservedBase + 4;

struct flock rangeLock(short type, std::int64_t offset, std::int64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    fl.l_pid = 0;  // required to be 0 for OFD locks
    return fl;
}

bool setLock(int fd, short type, std::int64_t offset, std::int64_t length, bool wait = false) {
    struct flock fl = rangeLock(type, offset, length);
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// True when an open file description other than fd's holds a lock that would
// conflict with a write lock on the range. -1 when the test itself failed.
int heldByOther(int fd, std::int64_t offset, std::int64_t length) {
    struct flock fl = rangeLock(F_WRLCK, offset, length);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type != F_UNLCK ? 1 : 0;
}

// Record locks stay below the reserved range; length 0 is not "to the end of
// the file" as with fcntl, since that would reach the sharing markers.
bool recordRange(std::int64_t offset, std::int64_t& length) {
    if (offset < 0 || length <= 0 || offset >= kReservedBase) return false;
    if (length > kReservedBase - offset) length = kReservedBase - offset;
    return true;
}

bool diskFullErrno(int e) { return e == ENOSPC || e == EFBIG || e == EDQUOT; }

}  // namespace

std::unique_ptr<SharedFile> SharedFile::open(const std::string& path, Access access, Sharing sharing, bool create,
                                             OpenError* error, unsigned createMode) {
    auto fail = [&](OpenError e) -> std::unique_ptr<SharedFile> {
        if (error) *error = e;
        return nullptr;
    };
    if (error) *error = OpenError::None;
    if (path.empty() || path.find('\0') != std::string::npos) return fail(OpenError::BadPath);

    int flags = O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = -1;
    if (access == Access::ReadWrite) {
        fd = ::open(path.c_str(), flags | O_RDWR, static_cast<mode_t>(createMode));
    } else {
        // A reader still needs exclusive record locks, which need a writable
        // descriptor; a file that cannot be opened for writing is read as is.
        fd = ::open(path.c_str(), flags | O_RDWR, static_cast<mode_t>(createMode));
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM))
            fd = ::open(path.c_str(), flags | O_RDONLY, static_cast<mode_t>(createMode));
    }
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT && !create) return fail(OpenError::NotFound);
        if (e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP || (e == ENOENT && create))
            return fail(OpenError::BadPath);
        errno = e;
        return fail(OpenError::Other);
    }
    std::unique_ptr<SharedFile> file(new SharedFile(fd, path, access));

    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return fail(OpenError::Other);
    }

    bool gated = setLock(fd, F_WRLCK, kGate, 1, /*wait=*/true);

    bool ok = setLock(fd, F_RDLCK, kOpen, 1);
    if (ok && access == Access::ReadWrite) ok = setLock(fd, F_RDLCK, kWriting, 1);
    if (ok && sharing != Sharing::DenyNone) ok = setLock(fd, F_RDLCK, kWritersDenied, 1);
    if (ok && sharing == Sharing::Exclusive) ok = setLock(fd, F_RDLCK, kAllDenied, 1);
    if (!ok) {
        int e = errno;
        if (gated) setLock(fd, F_UNLCK, kGate, 1);
        errno = e;
        // A file system without locking cannot enforce the modes.
        return fail(OpenError::Other);
    }

    auto conflicts = [&](std::int64_t marker) { return heldByOther(fd, marker, 1) != 0; };
    bool refused = conflicts(kAllDenied) ||
                   (access == Access::ReadWrite && conflicts(kWritersDenied)) ||
                   (sharing != Sharing::DenyNone && conflicts(kWriting)) ||
                   (sharing == Sharing::Exclusive && conflicts(kOpen));
    if (gated) setLock(fd, F_UNLCK, kGate, 1);
    if (refused) {
        errno = EACCES;
        return fail(OpenError::SharingViolation);
    }
    return file;
}

SharedFile::~SharedFile() {
    if (fd_ >= 0) ::close(fd_);  // releases every lock of this open
}

long preadFull(int fd, std::int64_t offset, std::uint8_t* out, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

long SharedFile::read(std::int64_t offset, std::span<std::uint8_t> out) {
    const long n = preadFull(fd_, offset, out.data(), out.size());
    if (n < 0) lastErrno_ = errno;
    return n;
}

bool SharedFile::write(std::int64_t offset, std::span<const std::uint8_t> data) {
    if (access_ != Access::ReadWrite) {
        lastErrno_ = EBADF;
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, offset + static_cast<std::int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : ENOSPC;
            lastErrno_ = (done > 0 || diskFullErrno(e)) ? ENOSPC : e;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SharedFile::append(std::span<const std::uint8_t> data) {
    if (access_ != Access::ReadWrite) {
        lastErrno_ = EBADF;
        return false;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        // Each piece goes to the end of the file as it is at that moment.
        struct iovec iov {const_cast<std::uint8_t*>(data.data() + done), data.size() - done};
        ssize_t n = ::pwritev2(fd_, &iov, 1, -1, RWF_APPEND);
        if (n < 0 && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) {
            // No atomic append here: the callers' locks serialise appends.
            std::int64_t end = size();
            if (end < 0) {
                lastErrno_ = errno;
                return false;
            }
            if (write(end, data.subspan(done))) return true;
            if (done > 0) lastErrno_ = ENOSPC;
            return false;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : ENOSPC;
            lastErrno_ = (done > 0 || diskFullErrno(e)) ? ENOSPC : e;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t SharedFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool SharedFile::truncate(std::int64_t length) {
    if (access_ != Access::ReadWrite) {
        lastErrno_ = EBADF;
        return false;
    }
    while (::ftruncate(fd_, length) != 0) {
        if (errno == EINTR) continue;
        lastErrno_ = diskFullErrno(errno) ? ENOSPC : errno;
        return false;
    }
    return true;
}

bool SharedFile::sync() {
    if (::fsync(fd_) != 0) {
        lastErrno_ = errno;
        return false;
    }
    return true;
}

bool SharedFile::lock(std::int64_t offset, std::int64_t length) {
    if (!recordRange(offset, length)) {
        lastErrno_ = EINVAL;
        return false;
    }
    // A descriptor that could only be opened for reading takes a read lock,
    // which still keeps every other node's write lock out.
    short type = (::fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    if (!setLock(fd_, type, offset, length)) {
        lastErrno_ = errno;
        return false;
    }
    return true;
}

bool SharedFile::unlock(std::int64_t offset, std::int64_t length) {
    if (!recordRange(offset, length)) {
        lastErrno_ = EINVAL;
        return false;
    }
    if (!setLock(fd_, F_UNLCK, offset, length)) {
        lastErrno_ = errno;
        return false;
    }
    return true;
}

bool SharedFile::lockedByOther(std::int64_t offset, std::int64_t length) const {
    if (!recordRange(offset, length)) return false;
    return heldByOther(fd_, offset, length) == 1;
}

}  // namespace varn
