// A second process for the file sharing tests: opens a file in a given mode,
// optionally takes a record lock, says "ready" on standard output and keeps
// everything until its standard input closes (or it is killed).
//
//   share_holder PATH read|readwrite denynone|denywrite|exclusive [OFFSET LENGTH]
//
// Prints "refused" and exits 2 when the open is refused, "nolock" and exits 3
// when the lock is not granted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/shared_file.h"

using namespace varn;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: share_holder PATH ACCESS SHARING [OFFSET LENGTH]\n");
        return 1;
    }
    Access access = std::strcmp(argv[2], "readwrite") == 0 ? Access::ReadWrite : Access::Read;
    Sharing sharing = std::strcmp(argv[3], "exclusive") == 0   ? Sharing::Exclusive
                      : std::strcmp(argv[3], "denywrite") == 0 ? Sharing::DenyWrite
                                                               : Sharing::DenyNone;
    OpenError error = OpenError::None;
    auto file = SharedFile::open(argv[1], access, sharing, true, &error);
    if (!file) {
        std::printf("refused\n");
        std::fflush(stdout);
        return 2;
    }
    if (argc == 6 && !file->lock(std::atoll(argv[4]), std::atoll(argv[5]))) {
        std::printf("nolock\n");
        std::fflush(stdout);
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
