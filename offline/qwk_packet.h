// Building an offline mail packet in a directory: DOOR.ID, CONTROL.DAT (or
// NETFLAGS.DAT for a net node), the text files, MESSAGES.DAT with the index
// files of the caller's new messages in the selected conferences, and
// NEWFILES.DAT. The packet's effects on the message bases and the caller's
// pointers are held back in the packet state until the packet has been sent
// (applyPacketSent): the received marks, the return receipts and the
// last-read pointers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/conference_set.h"

namespace varn {

class MessageContext;

struct PacketChoice {
    long perConferenceLimit = 1000000;  // "Max # of Messages per Conference"; none = 1,000,000
    bool personalOnly = false;          // "Include Only Your Personal Messages"
};

struct PacketState {
    // Per conference, the number of the last message put in the packet.
    std::array<std::int32_t, kConferenceCount> lastIncluded{};
    long packetCount = 0;
    // The messages to the caller not yet marked received: marked (and their
    // receipts sent) once the packet has arrived. "$USERNAME$" messages are
    // addressed to every reader and are never marked.
    struct Received {
        int conference = 0;
        std::int32_t number = 0;
    };
    std::vector<Received> toMarkReceived;
};

enum class PacketOutcome { Written, Aborted };

// DOOR.ID, and CONTROL.DAT or, for a net node, NETFLAGS.DAT. Fatal when one
// cannot be written.
void writeControlFiles(MessageContext& s, const std::filesystem::path& dir);

// QMENU, WELCOME, NEWS and GOODBYE, each when its source exists.
void copyPacketTextFiles(MessageContext& s, const std::filesystem::path& dir);

// MESSAGES.DAT and the index files, with the scan table shown as it goes.
// Aborted when the caller stopped it (Ctrl-X). A failed write is the fatal
// error "Disk Full", the directory emptied first.
PacketOutcome writePacketMessages(MessageContext& s, const std::filesystem::path& dir, const PacketChoice& choice,
                                  PacketState& state);

// After the packet arrived: the received marks and receipts, then the
// last-read pointers raised to what the packet held.
void applyPacketSent(MessageContext& s, const PacketState& state);
void applyPacketPointers(MessageContext& s, const PacketState& state);

}  // namespace varn
