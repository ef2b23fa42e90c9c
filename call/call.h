// The life of one call as every feature sees it: the caller's line, node and
// record below, and here the time model and its guards, the end paths, the
// wait for the call, and the files held open for the whole run. The call
// answers the questions the lower layers ask (the callers log, the fatal
// error, the time left, the end of the call); the SysOp's keyboard is
// answered at the top, where the console's features are known.
#pragma once

#include <cstdint>
#include <memory>

#include "call/call_time.h"
#include "call/exit_program.h"
#include "call/wait_state.h"
#include "platform/shared_file.h"
#include "users/user_context.h"

namespace varn {

class Call : public UserContext {
public:
    using UserContext::UserContext;

    ExitState ending;       // the fatal-error and program-end paths in progress
    CallGuardState guards;  // the time model of the call and what its end needs
    WaitState wait;         // the event schedule, the modem dialogue, the waiting screen

    // Files held open for the whole run.
    std::unique_ptr<SharedFile> callersLog;
    std::unique_ptr<SharedFile> nodeChatFile;
    std::unique_ptr<SharedFile> fileBase;
    std::int32_t callersLogLineNumber = 0;

    void logLine(LogFlag flag, std::string_view text) override;
    [[noreturn]] void fail(std::string_view message) override;
    int checkTimeLeft() override;
    int checkTimeLeftAt(std::int64_t coarseMs) override;
    [[noreturn]] void endCall(EndReason reason) override;
    [[noreturn]] void saveAndEndCall(EndReason reason) override;

protected:
    ~Call() = default;
};

}  // namespace varn
