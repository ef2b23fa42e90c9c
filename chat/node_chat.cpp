#include "chat/node_chat.h"
#include "console/node_requests.h"

#include <algorithm>
#include <string>
#include <vector>

#include "chat/chat_context.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "call/node_signals.h"
#include "nodes/who_is_on.h"
#include "platform/signals.h"
#include "call/call_guards.h"
#include "line/input.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "line/wait_loop.h"
#include "users/user_file.h"
#include "platform/control_chars.h"

namespace varn {

namespace {

constexpr std::uint8_t kLastTextByte = 252;

constexpr int kMaxChannel = 99;
// The append lock is held for one write; a node waits this long for it and
// then appends all the same (the append itself still lands whole).
constexpr int kLockTries = 100;
constexpr int kLockRetryMs = 5;
// Records taken by one read of the file.
constexpr std::size_t kReadBlockRecords = 512;

constexpr std::string_view kMenuRule = "(-----------------------------------------------------------------------------)";

int ownNode(const ChatContext& s) { return s.cfg.nodeNumber; }

// A record for the others in the chat. One the file does not take is lost
// to them, and the chat goes on without it.
void postChatRecord(ChatContext& s, const ChatRecord& r, bool readFromEnd) {
    (void)appendChatRecord(s, r, readFromEnd);
}

int colourClass(int node) {
    const int c = node % 6;
    return c == 0 ? 6 : c;
}

std::uint8_t channelStatus(int channel) {
    return channel == 0 ? nodeChatMainChannel : static_cast<std::uint8_t>(channel);
}

// The own record with a new status, written with the node's own fields.
void writeOwnStatus(ChatContext& s, std::uint8_t status) {
    s.node.own.nodeStatus = status;
    writeOwnNodeRecord(s, /*whole=*/false);
}

// Nodes in `channel` counted from the node records: the caller always, every
// other node whose status is the channel's, but never `left` (it has just
// gone, whatever its record says yet) and always `joined` (it has just come).
int countInChannel(ChatContext& s, int channel, int left, int joined) {
    const int own = ownNode(s);
    const std::uint8_t wanted = channelStatus(channel);
    const int nodes = std::clamp<int>(s.cfg.nodeCount, 0, kNodeFileRecords);
    int count = 1;
    bool joinedSeen = joined == 0 || joined == own || joined == left;
    for (int n = 1; n <= nodes; ++n) {
        if (n == own || n == left) continue;
        const std::optional<NodeRecord> r = readNodeRecord(s, n - 1);
        if (!r || r->nodeStatus != wanted) continue;
        ++count;
        if (n == joined) joinedSeen = true;
    }
    if (!joinedSeen) ++count;
    return count;
}

// The line after an entry or a channel change.
void showChannelCount(ChatContext& s) {
    const int count = countChannelUsers(s);
    printLine(s, 1,
              count == 1 ? std::string(" (You are alone in this Channel) ")
                         : " (There are " + std::to_string(count) + " of you in this Channel)");
    s.nodeChat.lastChatColour = 0;
    s.nodeChat.lastSpeaker = 0;
}

// Colour for the speaker when it changes; a caller without colour gets the
// node number in a marker instead.
void switchSpeaker(ChatContext& s, int node) {
    NodeChatState& c = s.nodeChat;
    const int cls = colourClass(node);
    if (s.display.terminalMode == TerminalMode::ColorAnsi) {
        if (cls != c.lastChatColour) setChatColour(s, node);
    } else if (node != c.lastSpeaker) {
        showBoth(s, " (N" + std::to_string(node) + ") ");
    }
    c.lastChatColour = cls;
    c.lastSpeaker = node;
}

void showChatChar(ChatContext& s, std::uint8_t c) {
    if (c == kCr) {
        showBoth(s, "\r\n");
    } else if (c == kBackspace) {
        showBoth(s, "\b \b");
    } else {
        const char ch = static_cast<char>(c);
        showBoth(s, std::string_view(&ch, 1));
    }
}

bool isChatText(std::uint8_t c) { return c == kCr || c == kBackspace || (c >= 32 && c <= kLastTextByte); }

// An entry, exit or forced-off record of another node in the caller's channel.
void showPresence(ChatContext& s, const ChatRecord& r) {
    const int node = r.value;
    const std::string who = " (Node " + std::to_string(node);
    std::string text;
    if (r.kind == chatEntered) {
        const int count = countInChannel(s, s.nodeChat.chatChannel, 0, node);
        text = who + " entered this channel, there are now " + std::to_string(count) + " of you in this channel) ";
    } else {
        const int count = countInChannel(s, s.nodeChat.chatChannel, node, 0);
        text = who + (r.kind == chatLeft ? " exited this channel," : " was forced off,");
        text += count == 1 ? std::string(" you are now alone in this channel) ")
                           : " there are now " + std::to_string(count) + " of you in this channel) ";
    }
    setColourWhite(s);
    printLine(s, 1, text);
    s.nodeChat.lastChatColour = 0;
    s.nodeChat.lastSpeaker = 0;
}

void showRecord(ChatContext& s, const ChatRecord& r) {
    const int own = ownNode(s);
    if (r.channel != s.nodeChat.chatChannel) return;
    if (r.kind >= chatForcedOff) {
        // A node number the system cannot have is damage, not a node.
        if (r.value == own || r.value < 1 || r.value > kMaxChannel) return;
        showPresence(s, r);
        return;
    }
    if (r.kind == 0 || r.kind == own || !isChatText(r.value)) return;
    switchSpeaker(s, r.kind);
    showChatChar(s, r.value);
}

// The next key: typed ahead, the local keyboard, then the caller's line; 0
// when none. A line without carrier ends the call.
std::uint8_t chatKey(ChatContext& s) {
    if (!s.display.typeAhead.empty()) return s.display.typeAhead.pop();
    if (std::uint8_t key = s.pollLocalKeys()) return key;
    if (!s.call.localLogon) {
        if (noCarrier(s)) saveAndEndCall(s, EndReason::DroppedCarrier);
        if (remoteKeyReady(s)) return readRemoteKey(s);
    }
    if (hangupRequested()) saveAndEndCall(s, EndReason::DroppedCarrier);
    return 0;
}

void menuChangeChannel(ChatContext& s) {
    NodeChatState& c = s.nodeChat;
    newLines(s, 1);
    setColourRed(s);
    promptInput(s, {.text = "Which Channel: (M)ain, (1-99), (Enter)=no change", .maxLength = 2, .fieldWidth = 2});
    const std::string& a = s.input.inputAnswer;
    if (a.empty()) return;
    int channel = 0;
    if (a != "M" && a != "m") {
        if (!std::all_of(a.begin(), a.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return;
        channel = std::stoi(a);
    }
    if (channel < 0 || channel > kMaxChannel) return;

    c.previousChannel = c.chatChannel;
    c.chatChannel = static_cast<std::uint8_t>(channel);
    writeOwnStatus(s, channelStatus(channel));
    if (channel != 0 && countChannelUsers(s) > 2) {
        newLines(s, 1);
        setColourRed(s);
        printLine(s, 1, "There are Already Two Users in that Channel!");
        c.chatChannel = c.previousChannel;
        writeOwnStatus(s, channelStatus(c.chatChannel));
        return;
    }
    const auto node = static_cast<std::uint8_t>(ownNode(s));
    postChatRecord(s, {c.previousChannel, chatLeft, node}, /*readFromEnd=*/true);
    newLines(s, 1);
    setColourWhite(s);
    showChannelCount(s);
    postChatRecord(s, {c.chatChannel, chatEntered, node}, /*readFromEnd=*/true);
}

void menuPageUser(ChatContext& s) {
    newLines(s, 1);
    showWhoIsOn(s, true);
    newLines(s, 1);
    setColourGreen(s);
    promptInput(s, {.text = "Page Which Node to the Main Channel, (Enter)=abort", .maxLength = 2, .fieldWidth = 2});
    if (s.input.inputAnswer.empty()) return;
    bool sent = false;
    const int target = nodeNumberAnswer(s);
    if (std::optional<NodeRecord> r = target != 0 ? readNodeRecord(s, target - 1) : std::nullopt) {
        const std::uint8_t status = r->nodeStatus;
        const bool mayPage = status == nodeAvailableForChat ||
                             (status == nodeUnavailableForChat &&
                              s.user.record.securityLevel >= s.cfg.security(CommandSecurity::ChatWithUnavailable));
        if (mayPage) {
            // Only the page flag goes into the target's record.
            r->pagedToChat = 1;
            sent = writeNodeRequestFields(s, target - 1, *r, nodeRequestPage);
        }
    }
    setColourRed(s);
    printLine(s, 1, sent ? "Main Channel Chat Request Sent." : "That Node is not Available to be Paged!");
}

}  // namespace

ChatRecordBytes encodeChatRecord(const ChatRecord& r) {
    ChatRecordBytes b{};
    putU8(b, chatfield::channel.offset, r.channel);
    putU8(b, chatfield::kind.offset, r.kind);
    putU8(b, chatfield::value.offset, r.value);
    return b;
}

ChatRecord decodeChatRecord(const ChatRecordBytes& b) {
    return {getU8(b, chatfield::channel.offset), getU8(b, chatfield::kind.offset), getU8(b, chatfield::value.offset)};
}

bool appendChatRecord(ChatContext& s, const ChatRecord& r, bool readFromEnd) {
    SharedFile* f = s.nodeChatFile.get();
    if (!f) return false;
    bool locked = false;
    for (int i = 0; i < kLockTries && !(locked = f->lock(kChatAppendLockOffset, 1)); ++i) s.clock.sleepMs(kLockRetryMs);

    std::vector<std::uint8_t> bytes;
    const std::int64_t size = f->size();
    if (size > 0 && size % kChatRecordSize != 0) bytes.assign(kChatRecordSize - size % kChatRecordSize, 0);
    const ChatRecordBytes record = encodeChatRecord(r);
    bytes.insert(bytes.end(), record.begin(), record.end());
    const bool ok = f->append(bytes);
    if (ok && readFromEnd) {
        const std::int64_t end = f->size();
        s.nodeChat.readPosition = end - end % static_cast<std::int64_t>(kChatRecordSize);
    }
    if (locked) f->unlock(kChatAppendLockOffset, 1);
    return ok;
}

void readNodeChat(ChatContext& s) {
    SharedFile* f = s.nodeChatFile.get();
    if (!f) return;
    NodeChatState& c = s.nodeChat;
    const auto recordSize = static_cast<std::int64_t>(kChatRecordSize);
    const std::int64_t size = f->size();
    if (size < 0) return;
    // A file cut shorter than where this node stopped is read on from its end.
    if (size < c.readPosition) c.readPosition = size - size % recordSize;

    std::vector<std::uint8_t> block;
    while (c.readPosition + recordSize <= size) {
        const std::int64_t whole = std::min<std::int64_t>((size - c.readPosition) / recordSize, kReadBlockRecords);
        block.resize(static_cast<std::size_t>(whole * recordSize));
        const long got = f->read(c.readPosition, block);
        if (got < recordSize) return;
        const std::size_t records = static_cast<std::size_t>(got) / kChatRecordSize;
        for (std::size_t i = 0; i < records; ++i) {
            ChatRecordBytes b;
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(i * kChatRecordSize), kChatRecordSize, b.begin());
            // Moved on first: showing a record may end the call.
            c.readPosition += recordSize;
            showRecord(s, decodeChatRecord(b));
        }
    }
}

int countChannelUsers(ChatContext& s) { return countInChannel(s, s.nodeChat.chatChannel, 0, 0); }

void toggleChatAvailability(ChatContext& s, bool fromMenu) {
    bool& available = s.call.nodeChatAvailable;
    available = !available;
    // In chat the status is the channel's: others count the caller from it.
    if (!s.nodeChat.inNodeChat) s.node.own.nodeStatus = static_cast<std::uint8_t>(chatStatusLetter(s));
    writeOwnNodeRecord(s, /*whole=*/false);
    if (fromMenu) newLines(s, 1);
    setColourCyan(s);
    printLine(s, 1, available ? "You are now Available for Node Chat." : "You are now Unavailable for Node Chat.");
}

void beginNodeChat(ChatContext& s) {
    NodeChatState& c = s.nodeChat;
    newLines(s, 1);
    setColourRed(s);
    printLine(s, 2, "Node Chat (Main Channel) Entered.  (Esc) for Command Menu.");
    logCaller(s, LogFlag::Detail, "Node Chat Entered");

    c.chatChannel = 0;
    writeOwnStatus(s, nodeChatMainChannel);
    // The read position starts after the entry: nothing typed before shows.
    postChatRecord(s, {0, chatEntered, static_cast<std::uint8_t>(ownNode(s))}, /*readFromEnd=*/true);
    c.inNodeChat = true;
    setColourWhite(s);
    showChannelCount(s);
    s.display.typeAhead.clear();
}

bool nodeChatPass(ChatContext& s) {
    // A pass without a key reads what the others wrote and checks the time
    // before it sleeps.
    const int got = waitPass(s, {
        // The line printer's node check: chat can run for long without a
        // line printed, and requests for this node still arrive.
        .guard = [&s] { nodeCheckIfDue(s); },
        .keys =
            [&s] {
                const std::uint8_t k = chatKey(s);
                return k == 0 ? kNoKey : int{k};
            },
        .beforeSleep =
            [&s] {
                readNodeChat(s);
                checkTimeLeft(s);
            },
    });
    if (got == kNoKey) return true;
    const auto key = static_cast<std::uint8_t>(got);
    if (key == kEsc) return nodeChatMenu(s) == AfterChatMenu::BackToChat;
    readNodeChat(s);
    if (!isChatText(key)) return true;
    NodeChatState& c = s.nodeChat;
    const int node = ownNode(s);
    postChatRecord(s, {c.chatChannel, static_cast<std::uint8_t>(node), key}, /*readFromEnd=*/false);
    if (key != kCr && key != kBackspace) switchSpeaker(s, node);
    showChatChar(s, key);
    return true;
}

void finishNodeChat(ChatContext& s) { writeOwnStatus(s, static_cast<std::uint8_t>(chatStatusLetter(s))); }

void enterNodeChat(ChatContext& s) {
    const InputState& in = s.input;
    if (in.answerWordCount > 1 && !in.answerWords[1].empty() &&
        (in.answerWords[1][0] == 'T' || in.answerWords[1][0] == 't')) {
        toggleChatAvailability(s, false);
        return;
    }
    beginNodeChat(s);
    while (nodeChatPass(s)) {
    }
    finishNodeChat(s);
}

AfterChatMenu nodeChatMenu(ChatContext& s) {
    newLines(s, 1);
    setColourRed(s);
    printLine(s, 1, kMenuRule);
    for (;;) {
        newLines(s, 1);
        setColourYellow(s);
        printLine(s, 1, "(T)oggle Availability, (C)hange Channel, (P)age User, (Q)uit, (Enter)=return");
        setColourGreen(s);
        promptInput(s, {.text = "Node Chat Command", .maxLength = 1, .fieldWidth = 1});
        const std::string& a = s.input.inputAnswer;
        if (a.empty()) {
            newLines(s, 1);
            setColourRed(s);
            printLine(s, 1, kMenuRule);
            s.nodeChat.lastChatColour = 0;
            s.nodeChat.lastSpeaker = 0;
            readNodeChat(s);
            return AfterChatMenu::BackToChat;
        }
        switch (a[0]) {
            case 'T': case 't': toggleChatAvailability(s, true); break;
            case 'C': case 'c': menuChangeChannel(s); break;
            case 'P': case 'p': menuPageUser(s); break;
            case 'Q': case 'q': leaveNodeChat(s); return AfterChatMenu::QuitChat;
            default: break;
        }
    }
}

void leaveNodeChat(ChatContext& s) {
    NodeChatState& c = s.nodeChat;
    newLines(s, 1);
    writeOwnStatus(s, static_cast<std::uint8_t>(chatStatusLetter(s)));
    postChatRecord(s, {c.chatChannel, chatLeft, static_cast<std::uint8_t>(ownNode(s))}, /*readFromEnd=*/false);
    c.inNodeChat = false;
    logCaller(s, LogFlag::Detail, "Node Chat Exited");
}

void leaveNodeChatAtCallEnd(ChatContext& s) {
    NodeChatState& c = s.nodeChat;
    if (!c.inNodeChat) return;
    c.inNodeChat = false;
    postChatRecord(s, {c.chatChannel, chatForcedOff, static_cast<std::uint8_t>(ownNode(s))}, /*readFromEnd=*/false);
}

void installNodeChat(ChatContext& s) {
    s.guards.hooks.leaveNodeChat = [&s](Call&) { leaveNodeChatAtCallEnd(s); };
}

}  // namespace varn
