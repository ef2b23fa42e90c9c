// Files shared between nodes, opened with DOS sharing modes and record locks.
//
// Sharing modes are enforced between processes with open-file-description
// locks on a reserved range far past any data (from 2^62): a deny-write opener
// holds the "writers denied" byte, an exclusive opener holds the "all denied"
// byte too, and every opener tests the bytes that concern it first. Record
// locks are OFD locks as well, so they are released by unlock, close or the
// death of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace varn {

enum class Access { Read, ReadWrite };
enum class Sharing { DenyNone, DenyWrite, Exclusive };

enum class OpenError {
    None,
    NotFound,           // the file does not exist and creation was not asked for
    SharingViolation,   // another process holds a mode that refuses this open
    BadPath,            // a drive letter without a mapping, or a path that cannot be used
    Other,              // any other failure (permissions, ...); see errno()
};

// pread until `bytes` are read, the file ends or a read fails: the bytes
// read, or -1 with errno set (EINTR is retried).
long preadFull(int fd, std::int64_t offset, std::uint8_t* out, std::size_t bytes);

class SharedFile {
public:
    // path is a Linux path (already translated from DOS form). With create,
    // a missing file is created (with createMode, 0666 unless given, before
    // the umask).
    [[nodiscard]]
    static std::unique_ptr<SharedFile> open(const std::string& path, Access access, Sharing sharing, bool create,
                                            OpenError* error = nullptr, unsigned createMode = 0666);
    ~SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // Positioned reads and writes. read returns the number of bytes read (less
    // at the end of the file), -1 on error. write returns true only when every
    // byte was written; a short write (disk full) sets lastErrno() to ENOSPC.
    [[nodiscard]] long read(std::int64_t offset, std::span<std::uint8_t> out);
    [[nodiscard]] bool write(std::int64_t offset, std::span<const std::uint8_t> data);
    [[nodiscard]]
    bool append(std::span<const std::uint8_t> data);  // at the current end of the file
    [[nodiscard]] std::int64_t size() const;
    [[nodiscard]] bool truncate(std::int64_t length);
    [[nodiscard]] bool sync();

    // Non-blocking record locks (write locks). lock returns false when another
    // open of the file holds an overlapping lock. unlock's result may go
    // unread: a lock it could not release goes with the close.
    [[nodiscard]] bool lock(std::int64_t offset, std::int64_t length);
    bool unlock(std::int64_t offset, std::int64_t length);
    // True when another open holds a lock overlapping the range (the read of a
    // locked region that DOS refused is this test followed by the read).
    [[nodiscard]] bool lockedByOther(std::int64_t offset, std::int64_t length) const;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int lastErrno() const { return lastErrno_; }

private:
    SharedFile(int fd, std::string path, Access access) : fd_(fd), path_(std::move(path)), access_(access) {}
    int fd_ = -1;
    std::string path_;
    Access access_ = Access::Read;
    int lastErrno_ = 0;
};

}  // namespace varn
