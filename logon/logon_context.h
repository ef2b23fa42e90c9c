// A call as the logon sees it: the message features (a logon joins a
// conference), the file base (whose directories are the joined
// conference's) and the logon's own state.
#pragma once

#include "files/file_context.h"
#include "logon/logon_state.h"
#include "messages/message_context.h"

namespace varn {

class LogonContext : public virtual MessageContext, public virtual FileContext {
public:
    LogonContext(Clock& clock, Console& console)
        : ConsoleContext(clock, console), MessageContext(clock, console), FileContext(clock, console) {}

    LogonState logon;  // how the caller logged on, the logon line, the previous logon

    // The joined conference's directories 1 to its count.
    FileAreas fileAreas() override {
        const ConferenceRecord& c = conference.currentConference;
        return {std::span<const FileDirectoryEntry>(c.fileAreas.data(),
                                                    static_cast<std::size_t>(usableFileAreaCount(c))),
                c.uploadArea, c.fileAreaListFile};
    }

protected:
    ~LogonContext() = default;
};

}  // namespace varn
