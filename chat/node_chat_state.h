// The node chat state of one call: the channel, whether the caller is in
// chat, who spoke last, and how far this node has read the shared chat file.
// (The caller's availability toggle is CallState::nodeChatAvailable.)
#pragma once

#include <cstdint>

namespace varn {

struct NodeChatState {
    std::uint8_t chatChannel = 0;      // 0 = main channel, 1-99 a numbered one
    std::uint8_t previousChannel = 0;  // the channel before the last change
    bool inNodeChat = false;           // an ending call leaves a forced-off record
    int lastChatColour = 0;            // colour class 1-6 of the text shown last, 0 = none
    int lastSpeaker = 0;               // node whose text was shown last, 0 = none
    // Byte offset in the chat file where the next read starts; always a
    // whole number of records.
    std::int64_t readPosition = 0;
};

}  // namespace varn
