/*
 * Supplies the system calls and the processor hint behind the block scan's templates.
 */
#include "platform/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>


namespace varn::readahead {

// Duplicating and setting close-on-exec in one step leaves no gap in which another thread's new
// program could inherit the copy.
int duplicate(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void closeDescriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace varn::readahead
