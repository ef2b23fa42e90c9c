/*
 * Tells taken nodes from free ones by an flock lock on a file in each node's directory, held as
 * long as a descriptor stays open. claimFreeNode hands its locked descriptor to the caller,
 * CallMark takes and drops the same lock around a call, and anotherNodeNotInCall just probes the
 * other nodes' locks. No lock is waited for: one that is held shows as an immediate refusal.
 */
#include "platform/node_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace varn {

namespace {

std::string nodeDir(const std::string& systemDir, int node) { return systemDir + "/NODE" + std::to_string(node); }

}  // namespace

std::string nodeLockPath(const std::string& systemDir, int node) { return nodeDir(systemDir, node) + "/NODE.LCK"; }

int countNodes(const std::string& systemDir) {
    // Counting stops at the first gap: node.sh in NODE1, NODE2 and NODE4 gives 2.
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

std::optional<HuntGroup> huntGroupFromEnvironment() {
    const char* system = std::getenv("VARN_HUNT_SYSTEM");
    const char* node = std::getenv("VARN_HUNT_NODE");
    if (!system || !*system || !node) return std::nullopt;
    char* end = nullptr;
    const long n = std::strtol(node, &end, 10);
    HuntGroup g{system, static_cast<int>(n), countNodes(system)};
    // strtol leaves end at the first character it cannot read, so "2x" is refused; an empty text
    // gives 0, below the first node.
    if (*end != '\0' || n < 1 || n > g.nodes) return std::nullopt;
    return g;
}

CallMark::~CallMark() { set(false); }

void CallMark::set(bool inCall) {
    if (!inCall) {
        if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
        fd_ = -1;
        return;
    }
    // Already held: flock belongs to the open file, so a second open would be refused by this
    // object's own lock.
    if (fd_ >= 0) return;
    fd_ = ::open(nodeLockPath(group_.systemDir, group_.node).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    int rc;
    do rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool anotherNodeNotInCall(const HuntGroup& group) {
    for (int n = 1; n <= group.nodes; ++n) {
        if (n == group.node) continue;
        const int fd = ::open(nodeLockPath(group.systemDir, n).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        int rc;
        // A shared lock is refused while a node holds its exclusive one, yet lets two nodes probe
        // at the same time.
        do rc = ::flock(fd, LOCK_SH | LOCK_NB);
        while (rc < 0 && errno == EINTR);
        ::close(fd);
        if (rc == 0) return true;
    }
    return false;
}

}  // namespace varn
