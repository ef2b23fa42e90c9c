// The message base of a call: the open base of the joined conference, the
// message the call is at, and the routines that keep them together. In a
// call the base waits with the call's guards running: while another node
// holds the lock, the local screen (only) shows "SysOp: Message File is
// Locked by other Node.  Waiting ..." once a second, and the carrier and
// time guards keep running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messages/message_base.h"
#include "messages/message_header.h"

namespace varn {

class MessageContext;

// The open message base and the message state that reading, entry,
// maintenance and offline mail share.
struct MessageBaseState {
    std::unique_ptr<MessageBase> base;  // the joined conference's base; null while none is open
    int conferenceNumber = -1;          // the conference whose base is open
    std::string conferenceName;         // shown and logged by appends
    bool echoConference = false;

    MessageHeader header;  // the current message header
    IndexRecord index;     // the current index record
    std::int32_t currentMessageNumber = 0;

    bool isOpen() const { return base != nullptr; }
    // The counters as the base last read them; those of a new base while
    // none is open.
    const MessageFileHeader& fileHeader() const;
};

// The wait of a call: the waiting line on the local screen and the call's
// guards, as above.
std::unique_ptr<MessageBaseWait> callWait(MessageContext& s);

// Closes the base that is open, then opens messageBasePath (created when
// missing) as conference conferenceNumber's base, waiting as a call does.
// The current message is cleared.
MessageBaseOpen openMessageBaseFiles(MessageContext& s, int conferenceNumber, std::string_view conferenceName,
                                     std::string_view messageBasePath, bool echoConference);
void closeMessageBase(MessageContext& s);

// The wait every command runs before it reads the base (see
// MessageBase::waitUntilReadable).
void waitForMessageBase(MessageContext& s);

// Reads the index record and the header of message `number` into the
// current records (the index record alone for a deleted message).
MessageLookup loadMessage(MessageContext& s, std::int32_t number);

// MessageBase::readMessageText, with the fatal errors of a call: "Unable to
// Allocate Memory to Hold Message!" and "Cannot Read Message Text".
std::vector<std::uint8_t> readMessageText(MessageContext& s, std::int32_t headerRecord, int textBlocks,
                                          int firstBlock = 0, int maxBlocks = 255);
// readMessageText and splitTextLines for the current header.
std::vector<std::string> readMessageLines(MessageContext& s);

// MessageBase::updateMessageHeader; the current header and index record
// follow when they are that message's. False when no base is open, the
// message is missing or a write failed.
bool updateMessageHeader(MessageContext& s, std::int32_t number, const std::function<bool(MessageHeader&)>& change);
// The received mark, dated now.
bool markMessageReceived(MessageContext& s, std::int32_t number);
// hasReplies of message `number` becomes 1 when it was 0.
bool markMessageReplied(MessageContext& s, std::int32_t number);

}  // namespace varn
