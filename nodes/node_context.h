// A call as the node file sees it: the terminal, this node's own record
// and the node information file shared by every node.
#pragma once

#include <memory>

#include "line/terminal.h"
#include "nodes/node_record.h"
#include "platform/shared_file.h"

namespace varn {

class NodeContext : public Terminal {
public:
    using Terminal::Terminal;

    NodeState node;  // the own node record and the page-bell toggle
    std::unique_ptr<SharedFile> nodeFile;

protected:
    ~NodeContext() = default;
};

}  // namespace varn
