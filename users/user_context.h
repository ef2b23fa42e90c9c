// A call as the user file sees it: the node, the caller's record with its
// conference flags and limits, and the user file held open for the run.
#pragma once

#include <memory>

#include "nodes/node_context.h"
#include "platform/shared_file.h"
#include "users/user_state.h"

namespace varn {

class UserContext : public NodeContext {
public:
    using NodeContext::NodeContext;

    UserState user;  // the caller's record, conference flags and limits
    std::unique_ptr<SharedFile> userFile;

protected:
    ~UserContext() = default;
};

}  // namespace varn
