// The node information file: one 73-byte record per node (node n at byte
// (n - 1) x 73), shared by every node without locks. A node keeps its own
// record up to date; other nodes read it for the who-is-on list and write
// its request fields to post a request (log off, lock out, page to chat,
// drop to DOS).
//
// Every read and write is one positioned transfer of the record, of the
// node's own fields or of request fields, so a node's frequent partial
// writes never overwrite the request fields (bytes 1, 45 and 67-68) that
// others set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/codec.h"

namespace varn {

class NodeContext;

constexpr std::size_t kNodeRecordSize = 73;
// The file is created with this many records, whatever the number of nodes.
constexpr int kNodeFileRecords = 99;

namespace nodefield {
constexpr FieldSpec nodeStatus{0, 1};
constexpr FieldSpec pagedToChat{1, 1};
constexpr FieldSpec pageBellSaved{2, 1};
constexpr FieldSpec localSoundSaved{3, 1};
constexpr FieldSpec lastEventDate{4, 9};
constexpr FieldSpec lastEventTime{13, 6};
constexpr FieldSpec userName{19, 26};
constexpr FieldSpec nodeCommand{45, 1};
constexpr FieldSpec doorName{46, 21};
constexpr FieldSpec dropRequest{67, 2};
constexpr FieldSpec lastEventNumber{69, 2};
constexpr FieldSpec sysopPaged{71, 2};
}  // namespace nodefield

static_assert(checkLayout(kNodeRecordSize,
                          {nodefield::nodeStatus, nodefield::pagedToChat, nodefield::pageBellSaved,
                           nodefield::localSoundSaved, nodefield::lastEventDate, nodefield::lastEventTime,
                           nodefield::userName, nodefield::nodeCommand, nodefield::doorName,
                           nodefield::dropRequest, nodefield::lastEventNumber, nodefield::sysopPaged}));

// nodeStatus: 0 = not active, a letter for what the node does, or 1-99 for
// the node chat channel the caller is in.
constexpr std::uint8_t nodeInactive = 0;
constexpr std::uint8_t nodeAvailableForChat = 'd';
constexpr std::uint8_t nodeUnavailableForChat = 'e';
constexpr std::uint8_t nodeEnteringMessage = 'f';
constexpr std::uint8_t nodeInDoor = 'g';
constexpr std::uint8_t nodeInRemoteDos = 'h';
constexpr std::uint8_t nodeTransferring = 'i';
constexpr std::uint8_t nodeChatMainChannel = 'l';
constexpr std::uint8_t nodeWaitingForCalls = 'm';
constexpr std::uint8_t nodeChattingWithSysop = 'n';
constexpr std::uint8_t nodeLoggingOn = 'o';

// nodeCommand: requests from another node.
constexpr std::uint8_t nodeCommandNone = 0;
constexpr std::uint8_t nodeCommandLogOff = 1;
constexpr std::uint8_t nodeCommandLockOut = 2;

// One record. The member defaults are the initial state of a record in a new
// file.
struct NodeRecord {
    std::uint8_t nodeStatus = nodeInactive;
    std::uint8_t pagedToChat = 0;
    std::uint8_t pageBellSaved = 1;
    std::uint8_t localSoundSaved = 0;
    std::string lastEventDate = "00/00/00";
    std::string lastEventTime = "00:00";
    std::string userName;
    std::uint8_t nodeCommand = nodeCommandNone;
    std::string doorName;
    std::int16_t dropRequest = 0;
    std::int16_t lastEventNumber = 0;
    std::int16_t sysopPaged = 0;

    bool operator==(const NodeRecord&) const = default;
};

using NodeRecordBytes = std::array<std::uint8_t, kNodeRecordSize>;

NodeRecordBytes encodeNodeRecord(const NodeRecord& r);
NodeRecord decodeNodeRecord(const NodeRecordBytes& b);

// The node-record state of the session.
struct NodeState {
    // This node's own record. Every write of the node's own fields is taken
    // from here; it is read back from the file only where the node takes up
    // what other nodes posted into it (the node check, the end of a call,
    // before a whole write). Records of other nodes are read by value and
    // never land here.
    NodeRecord own;
    // The SysOp's page-bell toggle, taken from the own record at start-up and
    // stored back into it at program end (the local-sound toggle travels the
    // same way, into the local console state).
    bool pageBell = true;
};

// This node's index in the file (nodeNumber - 1).
int ownNodeIndex(const NodeContext& s);

// Puts the page-bell and local-sound toggles into the own record's saved
// bytes.
void storeLocalToggles(NodeContext& s);

// Reads record `index` (0-98). Bytes the file does not hold (a short file, a
// record past its end) read as the initial state. Nothing when the index is
// outside the file or the read failed.
[[nodiscard]] std::optional<NodeRecord> readNodeRecord(const NodeContext& s, int index);
// Reads the own record from the file into s.node.own, taking up what other
// nodes posted into it. False, leaving s.node.own unchanged, when it could not
// be read.
bool rereadOwnNodeRecord(NodeContext& s);
// Writes s.node.own to the own record: all 73 bytes when whole, otherwise
// only the node's own fields (bytes 0, 19-44, 46-66 and 71-72). A record that
// the file does not yet hold in full is always written whole, so no write
// leaves a torn record. False when the write failed.
bool writeOwnNodeRecord(NodeContext& s, bool whole);

// The request fields a node posts into a record, for writeNodeRequestFields.
constexpr unsigned nodeRequestPage = 1;     // pagedToChat (byte 1)
constexpr unsigned nodeRequestCommand = 2;  // nodeCommand (byte 45)
constexpr unsigned nodeRequestDrop = 4;     // dropRequest (bytes 67-68)

// Writes only the chosen request fields of `r` into record `index`, so a
// request never overwrites the target's fresher status, names or toggles,
// nor another request posted meanwhile. `r` is a copy of that record as it was
// just read (s.node.own for a request the node posts into its own record): a
// record the file does not yet hold in full is written whole from it. False
// when the write failed.
bool writeNodeRequestFields(NodeContext& s, int index, const NodeRecord& r, unsigned fields);

// Opens the node information file (deny none), creating it with 99 records in
// the initial state when it does not exist; fatal "Cannot Open Node
// Information File" when neither works. Then reads the own record, takes the
// two toggles from it and puts s.node.own in the waiting state (status 'm',
// no command, no page, no drop request, not paging the SysOp) without
// writing it.
void openNodeFile(NodeContext& s);
// The same without the fatal error: empty when the file is open; otherwise
// the path and the reason ("/srv/bbs/DATA/NODES.DAT: Is a directory", or
// the drive without a mapping), for the line after the error in VARN.ERR.
[[nodiscard]] std::string tryOpenNodeFile(NodeContext& s);
constexpr const char* kNodeFileOpenFailure = "Cannot Open Node Information File";

}  // namespace varn
