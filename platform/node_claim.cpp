#include "platform/node_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varn {

namespace {

std::string nodeDir(const std::string& systemDir, int node) { return systemDir + "/NODE" + std::to_string(node); }

}  // namespace

std::string nodeLockPath(const std::string& systemDir, int node) { return nodeDir(systemDir, node) + "/NODE.LCK"; }

int countNodes(const std::string& systemDir) {
    int n = 0;
    struct stat st{};
    while (::stat((nodeDir(systemDir, n + 1) + "/node.sh").c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++n;
    return n;
}

NodeClaim claimFreeNode(const std::string& systemDir, int nodeCount, std::string* error) {
    for (int n = 1; n <= nodeCount; ++n) {
        const std::string path = nodeLockPath(systemDir, n);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0) {
            if (error) *error = path + ": " + std::strerror(errno);
            continue;
        }
        int rc;
        do rc = ::flock(fd, LOCK_EX | LOCK_NB);
        while (rc < 0 && errno == EINTR);
        if (rc == 0) return NodeClaim{n, fd};
        if (errno != EWOULDBLOCK && error) *error = path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return {};
}

}  // namespace varn
