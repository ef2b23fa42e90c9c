// A call as the message features see it: the console's view of the call and
// the joined conference, its message base, the read command's run and the
// message being entered.
#pragma once

#include "console/console_context.h"
#include "messages/conference_state.h"
#include "messages/message_base_state.h"
#include "messages/message_entry.h"
#include "messages/message_reader.h"

namespace varn {

class MessageContext : public virtual ConsoleContext {
public:
    MessageContext(Clock& clock, Console& console) : ConsoleContext(clock, console) {}

    ConferenceState conference;    // the joined conference: its number and record
    MessageBaseState messageBase;  // the open base, the current message
    ReaderState reader;            // the read command's run, the hooks of the features it reaches, its search window
    MessageEntryState entry;       // the message being entered: its header, the choices, the attachment

protected:
    ~MessageContext() = default;
};

}  // namespace varn
