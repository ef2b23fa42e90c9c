// A call as the community features see it (questionnaires, voting booths,
// the BBS list, the user settings and list, the quick user editor): the
// logon's view of the call (the caller's record, the joined conference, the
// prompts of registration) together with the chats' (the SysOp page of a
// questionnaire). They keep no state of their own between commands.
#pragma once

#include "chat/chat_context.h"
#include "logon/logon_context.h"

namespace varn {

class CommunityContext : public virtual LogonContext, public virtual ChatContext {
public:
    CommunityContext(Clock& clock, Console& console)
        : ConsoleContext(clock, console),
          MessageContext(clock, console),
          LogonContext(clock, console),
          ChatContext(clock, console) {}

protected:
    ~CommunityContext() = default;
};

}  // namespace varn
