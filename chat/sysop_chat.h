// The SysOp chat: the SysOp at the console and the caller type to each
// other. ANSI callers get a split screen (the SysOp's window above, the
// caller's below, word wrap in each); other callers a line-by-line chat in
// which both sides type into the same line. Everything is drawn through the
// terminal layer, so the local screen shows what the caller sees. The node
// shows status 'n' meanwhile, and the time spent is given back.
#pragma once

namespace varn {

class ChatContext;

// Rows of the split screen (1-based, as the cursor sequences count them).
constexpr int kChatSysopFirstRow = 2;
constexpr int kChatSysopLastRow = 11;
constexpr int kChatDividerRow = 12;
constexpr int kChatCallerFirstRow = 13;
constexpr int kChatCallerLastRow = 22;
constexpr int kChatCallerBarRow = 23;
// Text columns 1-78; a word that crosses the end moves to the next row when
// the row's last blank is after this column.
constexpr int kChatLastColumn = 78;
constexpr int kChatCarryAfterColumn = 50;

// The chat; returns when either side pressed Esc. Nothing happens for a
// local logon.
void sysopChat(ChatContext& s);

// Puts the chat on the SysOp's Alt-C key.
void installSysopChat(ChatContext& s);

}  // namespace varn
