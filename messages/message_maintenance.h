// Message maintenance: the commands that change messages already stored in
// the joined conference. Kill and recover (K and 3 at the command prompt, K
// at the end of a message), the caller's last-read pointer (RE), forwarding a
// private message to another name, moving (copying) a message into another
// conference, and the message editor.
//
// Kill, recover and the header editor change records in place: each change
// is made under the message base's lock on the header and index record as
// they are in the file then (read again inside the lock), so a change made
// meanwhile by another node is neither lost nor overwritten. Forward and move
// are appends, under the lock of the base they write to. A change the files
// refused is reported, never announced as done.
#pragma once

#include <cstdint>
#include <string_view>

namespace varn {

class MessageContext;

// Kills message `number` of the joined conference; 0 asks for the number.
// Below securityKillAny a caller may kill what was sent by them, and what
// was sent to them unless it is permanent.
void killMessage(MessageContext& s, std::int32_t number);
// The K command: the number is the word typed after K, or asked for.
void killCommand(MessageContext& s);
// Recovers a killed message. `answer` is the number as typed after the
// command word; empty asks for it.
void recoverMessage(MessageContext& s, std::string_view answer = {});
// Sets the caller's last-read pointer of the joined conference. `answer`
// as for recoverMessage.
void resetLastRead(MessageContext& s, std::string_view answer = {});

// The end-of-message commands, on the current message (the reader checks
// the caller's security and that a forwarded message is private).
void forwardMessage(MessageContext& s);
void moveMessage(MessageContext& s);
void editMessage(MessageContext& s);

// Fills the reader's hooks for kill, reset pointer, forward, move and edit.
void installMessageMaintenance(MessageContext& s);

}  // namespace varn
