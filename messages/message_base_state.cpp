#include "messages/message_base_state.h"

#include "call/call_guards.h"
#include "common/call_services.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "messages/message_context.h"
#include "messages/message_text.h"
#include "platform/signals.h"

namespace varn {

namespace {

// The waiting line is shown once a second.
constexpr std::int64_t kNoticeIntervalMs = 1000;

constexpr std::string_view kLockedNotice = "SysOp: Message File is Locked by other Node.  Waiting ...\r";

// What keeps running while a node waits for the message base: the time left
// and the carrier of the call (a stop request for the node ends the call as
// a lost carrier does). Outside a call (the SysOp's tools) nothing runs.
void runWaitGuards(MessageContext& s) {
    if (!s.call.callActive) return;
    checkTimeLeft(s);
    if (!s.call.localLogon && noCarrier(s)) saveAndEndCall(s, EndReason::DroppedCarrier);
    if (hangupRequested()) saveAndEndCall(s, EndReason::DroppedCarrier);
}

// The waiting line on the local screen (never to the caller), at most once a
// second, then the guards and the pause.
class CallWait final : public MessageBaseWait {
public:
    explicit CallWait(MessageContext& s) : s_(s) {}
    void pause(std::int64_t ms, bool first) override {
        if (first) nextNotice_ = -1;
        const std::int64_t now = s_.clock.monotonicMs();
        if (nextNotice_ < 0 || now >= nextNotice_) {
            showLocalText(s_, kLockedNotice);
            renderLocalScreen(s_);
            nextNotice_ = now + kNoticeIntervalMs;
        }
        runWaitGuards(s_);
        if (s_.port) s_.port->flush();
        s_.clock.sleepMs(ms);
    }

private:
    MessageContext& s_;
    std::int64_t nextNotice_ = -1;
};

const MessageFileHeader kNewBase{};

}  // namespace

const MessageFileHeader& MessageBaseState::fileHeader() const { return base ? base->fileHeader() : kNewBase; }

std::unique_ptr<MessageBaseWait> callWait(MessageContext& s) { return std::make_unique<CallWait>(s); }

MessageBaseOpen openMessageBaseFiles(MessageContext& s, int conferenceNumber, std::string_view conferenceName,
                                     std::string_view messageBasePath, bool echoConference) {
    closeMessageBase(s);
    MessageBaseState& mb = s.messageBase;
    mb.conferenceNumber = conferenceNumber;
    mb.conferenceName = std::string(conferenceName);
    mb.echoConference = echoConference;
    mb.header = MessageHeader{};
    mb.index = IndexRecord{};
    OpenedMessageBase opened = MessageBase::open(messageBasePath, callWait(s));
    mb.base = std::move(opened.base);
    return opened.status;
}

void closeMessageBase(MessageContext& s) {
    // What the search window holds belongs to this base: a base opened next
    // may take the same address.
    s.reader.window.drop();
    s.messageBase.base.reset();
}

void waitForMessageBase(MessageContext& s) {
    if (s.messageBase.base) s.messageBase.base->waitUntilReadable();
}

MessageLookup loadMessage(MessageContext& s, std::int32_t number) {
    MessageBaseState& mb = s.messageBase;
    if (!mb.base) return MessageLookup::Missing;
    LoadedMessage m = mb.base->loadMessage(number);
    if (m.lookup != MessageLookup::Missing) mb.index = std::move(m.index);
    if (m.lookup == MessageLookup::Loaded) mb.header = std::move(m.header);
    return m.lookup;
}

std::vector<std::uint8_t> readMessageText(MessageContext& s, std::int32_t headerRecord, int textBlocks, int firstBlock,
                                          int maxBlocks) {
    if (!s.messageBase.base) return {};
    MessageText text = s.messageBase.base->readMessageText(headerRecord, textBlocks, firstBlock, maxBlocks);
    switch (text.status) {
        case TextRead::Read:
            break;
        case TextRead::NoMemory:
            fatalError(s, "Unable to Allocate Memory to Hold Message!");
        case TextRead::ReadError:
            fatalError(s, "Cannot Read Message Text");
    }
    return std::move(text.bytes);
}

std::vector<std::string> readMessageLines(MessageContext& s) {
    const MessageBaseState& mb = s.messageBase;
    return splitTextLines(readMessageText(s, mb.index.headerRecord, mb.header.textBlocks));
}

namespace {

// The current header and index record follow an update of their message.
bool follow(MessageBaseState& mb, std::int32_t number, HeaderUpdate update) {
    if (!update.ok()) return false;
    if (mb.header.number == number && mb.index.headerRecord == update.index.headerRecord) {
        mb.header = std::move(update.header);
        mb.index = std::move(update.index);
    }
    return true;
}

}  // namespace

bool updateMessageHeader(MessageContext& s, std::int32_t number, const std::function<bool(MessageHeader&)>& change) {
    MessageBaseState& mb = s.messageBase;
    return mb.base && follow(mb, number, mb.base->updateMessageHeader(number, change));
}

bool markMessageReceived(MessageContext& s, std::int32_t number) {
    MessageBaseState& mb = s.messageBase;
    if (!mb.base) return false;
    const std::string date = s.clock.dateText();
    const std::string time = s.clock.timeText().substr(0, 5);
    return follow(mb, number, mb.base->markReceived(number, date, time));
}

bool markMessageReplied(MessageContext& s, std::int32_t number) {
    MessageBaseState& mb = s.messageBase;
    return mb.base && follow(mb, number, mb.base->markReplied(number));
}

}  // namespace varn
