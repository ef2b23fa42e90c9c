/*
 * Builds a one-line private message to the sender of the current message, appends it to the joined
 * base and makes it the current message. The reader reaches it through a hook, which stays empty
 * until the install function has run.
 */
#include "messages/return_receipt.h"

#include <string>
#include <vector>

#include "common/call_services.h"
#include "messages/message_context.h"
#include "messages/message_entry.h"
#include "messages/message_text.h"

namespace varn {

void sendReturnReceipt(MessageContext& s) {
    MessageBaseState& mb = s.messageBase;
    if (!mb.base) return;
    // A reference into the state, not a copy: everything needed from the message must be taken
    // before mb.header is overwritten below.
    const MessageHeader& read = mb.header;
    if (read.from.empty()) return;  // nobody to send it to
    MessageHeader receipt;
    receipt.referTo = read.number;
    receipt.to = read.from;
    receipt.from = "VARNELLE";
    receipt.subject = "RETURN RECEIPT";
    receipt.date = s.clock.dateText();
    receipt.time = s.clock.timeText().substr(0, 5);
    receipt.isPrivate = 1;
    receipt.active = 1;
    const std::vector<std::string> lines{s.call.callerName + " Received Your Message, # " + std::to_string(read.number) + "!"};
    const JoinedText text = joinTextLines(lines);
    const AppendOutcome out = mb.base->append(receipt, text.bytes, AppendMode::NewNumber);
    // On a refused append the function returns early, so the header and index still describe the
    // message just read.
    if (!out.stored()) {
        logCaller(s, LogFlag::Detail,
                  "Return Receipt NOT Saved: " + mb.conferenceName + " (" + storeFailureReason(out) + ")");
        return;
    }
    mb.header = out.header;
    mb.index = out.index;
}

void installReturnReceipt(MessageContext& s) {
    s.reader.hooks.sendReturnReceipt = [](MessageContext& s) { sendReturnReceipt(s); };
}

}  // namespace varn
