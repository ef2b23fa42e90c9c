// Node chat: callers on different nodes type to each other through the
// shared node chat file, an append-only sequence of 3-byte records (channel,
// kind, value). Kind 254 = a node entered the channel, 255 = a node left it,
// 253 = a node was forced off (its call ended in chat); any other kind is the
// number of the node that typed the character in the value byte.
//
// Every record is appended at the end of the file while the node holds the
// lock on the file's reserved byte, so records of different nodes never
// overwrite or tear each other. A node reads from where it stopped and skips
// its own records (it has shown its own characters as they were typed).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/codec.h"

namespace varn {

class ChatContext;

constexpr std::size_t kChatRecordSize = 3;
namespace chatfield {
constexpr FieldSpec channel{0, 1};
constexpr FieldSpec kind{1, 1};
constexpr FieldSpec value{2, 1};
}  // namespace chatfield
static_assert(checkLayout(kChatRecordSize, {chatfield::channel, chatfield::kind, chatfield::value}));

constexpr std::uint8_t chatForcedOff = 253;
constexpr std::uint8_t chatEntered = 254;
constexpr std::uint8_t chatLeft = 255;

// The byte of the chat file locked while a record is appended (far past any
// record, below the range the sharing modes use).
constexpr std::int64_t kChatAppendLockOffset = std::int64_t{1} << 61;

struct ChatRecord {
    std::uint8_t channel = 0;
    std::uint8_t kind = 0;
    std::uint8_t value = 0;
    bool operator==(const ChatRecord&) const = default;
};
using ChatRecordBytes = std::array<std::uint8_t, kChatRecordSize>;
ChatRecordBytes encodeChatRecord(const ChatRecord& r);
ChatRecord decodeChatRecord(const ChatRecordBytes& b);

// Appends a record at the end of the chat file under the append lock. A
// partial record left at the end by someone else is first padded with NULs
// to a whole one, so every record starts at a multiple of 3. With
// readFromEnd the node's read position moves to just after the record: what
// was written before it is not shown. False when the file is not open or the
// write failed.
[[nodiscard]] bool appendChatRecord(ChatContext& s, const ChatRecord& r, bool readFromEnd);

// Shows what other nodes wrote to the caller's channel since the last read:
// entries, exits and forced-off nodes with the channel's count, and typed
// characters in the writer's chat colour (or after a " (N%d) " marker when
// the caller has no colour). Records of other channels, the node's own
// records, and bytes that are not text (a damaged file) are passed over; a
// partial record at the end waits until it is whole.
void readNodeChat(ChatContext& s);

// Number of nodes in the caller's channel, the caller included, counted from
// the node records (status 'l' for the main channel, the channel number for
// a numbered one).
int countChannelUsers(ChatContext& s);

// The chat command. A second word starting with T only toggles the caller's
// availability.
void enterNodeChat(ChatContext& s);

// The pieces of enterNodeChat: the entry into the main channel, one pass of
// the chat loop (false once the caller has quit), and the status after it.
void beginNodeChat(ChatContext& s);
bool nodeChatPass(ChatContext& s);
void finishNodeChat(ChatContext& s);

// Where the command menu leaves the caller.
enum class AfterChatMenu { BackToChat, QuitChat };
// The command menu reached with Esc.
AfterChatMenu nodeChatMenu(ChatContext& s);

// Flips the caller's availability for node chat. Out of chat the node status
// follows ('d' or 'e'); in chat it stays the channel's until the caller
// leaves.
void toggleChatAvailability(ChatContext& s, bool fromMenu);

// Leaves chat: status 'd' or 'e', the leave record, the callers-log line.
void leaveNodeChat(ChatContext& s);

// The end of a call while the caller is in chat: the forced-off record, so
// the others are told. Nothing when the caller is not in chat.
void leaveNodeChatAtCallEnd(ChatContext& s);

// Puts leaveNodeChatAtCallEnd into the call guards' hook.
void installNodeChat(ChatContext& s);

}  // namespace varn
