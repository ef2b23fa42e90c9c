// Which node takes a call handed over from outside (inetd, systemd
// Accept=yes, sshd): the lowest-numbered free one. Node n is taken while a
// process holds the lock of NODEn/NODE.LCK in the system directory; the lock
// is flock's, so taking one is atomic (two calls never take one node) and
// the kernel gives it back however its holder ends (a node whose program
// died is free again).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace varn {

struct NodeClaim {
    int node = 0;  // 0 when every node is taken
    int fd = -1;   // holds the claim; not close-on-exec, so what is started inherits it
};

// The nodes of a system: NODE1, NODE2, ... as long as the directory holds a
// batch file (node.sh).
int countNodes(const std::string& systemDir);

// Takes the lowest-numbered free node of 1..nodeCount. A lock file that
// cannot be opened is reported in *error and the node skipped.
NodeClaim claimFreeNode(const std::string& systemDir, int nodeCount, std::string* error);

// The lock file of node n.
std::string nodeLockPath(const std::string& systemDir, int node);

// The nodes of a system behind one listening socket (varnelle-hunt listen
// names the group to each node's batch file in VARN_HUNT_SYSTEM and
// VARN_HUNT_NODE). A node holds its lock while it is in a call, with the
// same meaning as a claim above, so a node in a call can tell whether every
// other node is in one too, or whether one is between calls (starting again)
// and will take a caller waiting in the socket's queue.
struct HuntGroup {
    std::string systemDir;
    int node = 0;   // this node
    int nodes = 0;  // nodes 1..nodes
};

// The group named in the environment; none when it is not named (or names
// no node of a system).
std::optional<HuntGroup> huntGroupFromEnvironment();

// This node's mark in the group: its lock, held while set(true).
class CallMark {
public:
    explicit CallMark(HuntGroup group) : group_(std::move(group)) {}
    ~CallMark();
    CallMark(const CallMark&) = delete;
    CallMark& operator=(const CallMark&) = delete;
    void set(bool inCall);
    const HuntGroup& group() const { return group_; }

private:
    HuntGroup group_;
    int fd_ = -1;
};

// Whether a node of the group other than this one holds no lock: it is idle
// or between calls, not in a call.
bool anotherNodeNotInCall(const HuntGroup& group);

}  // namespace varn
