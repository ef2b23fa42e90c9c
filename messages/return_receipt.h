// The return receipt: the private message "RETURN RECEIPT" sent from
// "VARNELLE" to the writer of a message that asked for one, when its
// addressee first reads it.
#pragma once

namespace varn {

class MessageContext;

// Sends the receipt for the current message, which the caller (its
// addressee) has just read: to the message's sender exactly as stored, its
// text naming the caller by their own name. The receipt is appended to the
// joined conference's base under the lock; the current header and index
// record are then the receipt's (the reader reads the message again). A
// receipt the base refused is noted in the callers log.
void sendReturnReceipt(MessageContext& s);

// Fills the reader's hook.
void installReturnReceipt(MessageContext& s);

}  // namespace varn
