// Which node takes a call handed over from outside (inetd, systemd
// Accept=yes, sshd): the lowest-numbered free one. Node n is taken while a
// process holds the lock of NODEn/NODE.LCK in the system directory; the lock
// is flock's, so taking one is atomic (two calls never take one node) and
// the kernel gives it back however its holder ends (a node whose program
// died is free again).
#pragma once

#include <string>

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

}  // namespace varn
