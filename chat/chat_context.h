// A call as the chats see it: the console's view of the call, the node chat
// channel and the SysOp page.
#pragma once

#include "chat/node_chat_state.h"
#include "chat/sysop_page.h"
#include "console/console_context.h"

namespace varn {

class ChatContext : public virtual ConsoleContext {
public:
    ChatContext(Clock& clock, Console& console) : ConsoleContext(clock, console) {}

    NodeChatState nodeChat;  // the chat channel, the read position in the chat file, who spoke last
    SysopPageState paging;   // the page tune sounding, the SysOp chats held

protected:
    ~ChatContext() = default;
};

}  // namespace varn
