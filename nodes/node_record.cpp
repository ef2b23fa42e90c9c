/*
 * Turns node records into 73-byte images and back, and moves them between s.node.own and the
 * shared file at positions worked out from the node number. tryOpenNodeFile has to run first,
 * since it sets s.nodeFile; without an open file the read and write functions report failure. A
 * node changes its own record in memory and then writes it out. The partial write and the request
 * write touch separate byte ranges, which lets nodes share a record without taking a lock; only
 * filling a new file uses one.
 */
#include "nodes/node_record.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "nodes/node_context.h"
#include "common/call_services.h"
#include "platform/dos_path.h"

namespace varn {
namespace {

// The node's own fields, written by the partial write in this order.
constexpr FieldSpec kOwnFields[] = {nodefield::nodeStatus, nodefield::userName, nodefield::doorName,
                                    nodefield::sysopPaged};

bool validIndex(int index) { return index >= 0 && index < kNodeFileRecords; }

// Widened before the multiplication, so the product is formed in 64 bits. Index 4, which is node
// 5, gives 4 x 73 = 292.
std::int64_t recordOffset(int index) { return static_cast<std::int64_t>(index) * kNodeRecordSize; }

// Creates the file and fills it with records in the initial state. Nodes that
// start together may all find the file missing: the first to hold the lock
// over the records writes them, the others find them written.
std::unique_ptr<SharedFile> createNodeFile(NodeContext& s, const std::string& path, std::string& why) {
    auto file = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, /*create=*/true);
    if (!file) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // 99 x 73 = 7227 bytes, the whole of a new file, so one lock covers the size test and the
    // write.
    constexpr std::int64_t kAll = static_cast<std::int64_t>(kNodeFileRecords) * kNodeRecordSize;
    bool locked = false;
    // A failed try sleeps 50 ms, so 40 failures cost about two seconds. The loop then ends and the
    // size test below runs either way.
    for (int tries = 0; tries < 40 && !(locked = file->lock(0, kAll)); ++tries) s.clock.sleepMs(50);
    bool ok = true;
    // The size has to be taken after the wait for the lock: a node that waited while another
    // filled the file sees 7227 here and leaves the records alone.
    if (file->size() == 0) {
        std::vector<std::uint8_t> all;
        all.reserve(kAll);
        NodeRecordBytes initial = encodeNodeRecord(NodeRecord{});
        for (int i = 0; i < kNodeFileRecords; ++i) all.insert(all.end(), initial.begin(), initial.end());
        ok = file->write(0, all);
    }
    // Done ahead of the error return, so the lock is given back on both paths.
    if (locked) file->unlock(0, kAll);
    if (!ok) {
        why = path + ": cannot write the first records (" + std::strerror(file->lastErrno()) + ")";
        return nullptr;
    }
    return file;
}

}  // namespace

// The fields cover the 73 bytes without a gap, so a whole write replaces everything in the record,
// request bytes included. A field added here needs its counterpart in decodeNodeRecord.
NodeRecordBytes encodeNodeRecord(const NodeRecord& r) {
    NodeRecordBytes b{};
    putU8(b, nodefield::nodeStatus.offset, r.nodeStatus);
    putU8(b, nodefield::pagedToChat.offset, r.pagedToChat);
    putU8(b, nodefield::pageBellSaved.offset, r.pageBellSaved);
    putU8(b, nodefield::localSoundSaved.offset, r.localSoundSaved);
    putText(b, nodefield::lastEventDate, r.lastEventDate);
    putText(b, nodefield::lastEventTime, r.lastEventTime);
    putText(b, nodefield::userName, r.userName);
    putU8(b, nodefield::nodeCommand.offset, r.nodeCommand);
    putText(b, nodefield::doorName, r.doorName);
    putI16(b, nodefield::dropRequest.offset, r.dropRequest);
    putI16(b, nodefield::lastEventNumber.offset, r.lastEventNumber);
    putI16(b, nodefield::sysopPaged.offset, r.sysopPaged);
    return b;
}

NodeRecord decodeNodeRecord(const NodeRecordBytes& b) {
    NodeRecord r;
    r.nodeStatus = getU8(b, nodefield::nodeStatus.offset);
    r.pagedToChat = getU8(b, nodefield::pagedToChat.offset);
    r.pageBellSaved = getU8(b, nodefield::pageBellSaved.offset);
    r.localSoundSaved = getU8(b, nodefield::localSoundSaved.offset);
    r.lastEventDate = getText(b, nodefield::lastEventDate);
    r.lastEventTime = getText(b, nodefield::lastEventTime);
    r.userName = getText(b, nodefield::userName);
    r.nodeCommand = getU8(b, nodefield::nodeCommand.offset);
    r.doorName = getText(b, nodefield::doorName);
    r.dropRequest = getI16(b, nodefield::dropRequest.offset);
    r.lastEventNumber = getI16(b, nodefield::lastEventNumber.offset);
    r.sysopPaged = getI16(b, nodefield::sysopPaged.offset);
    return r;
}

// Node 1 has index 0. A node number of 0 gives -1, which validIndex turns down in the functions
// that use it.
int ownNodeIndex(const NodeContext& s) { return s.cfg.nodeNumber - 1; }

// Changes memory only. Bytes 2 and 3 are not in kOwnFields, so for a record the file holds in full
// the toggles reach it only through writeOwnNodeRecord with whole set.
void storeLocalToggles(NodeContext& s) {
    s.node.own.pageBellSaved = s.node.pageBell ? 1 : 0;
    s.node.own.localSoundSaved = s.local.localSound ? 1 : 0;
}

std::optional<NodeRecord> readNodeRecord(const NodeContext& s, int index) {
    if (!s.nodeFile || !validIndex(index)) return std::nullopt;
    // What the file does not hold reads as a record that was never used.
    NodeRecordBytes b = encodeNodeRecord(NodeRecord{});
    // A short read is not a failure: in a file of 100 bytes record 1 starts at 73 and gets 27
    // bytes, and the rest keeps the initial values set above.
    long n = s.nodeFile->read(recordOffset(index), b);
    if (n < 0) return std::nullopt;
    return decodeNodeRecord(b);
}

// Replaces the whole record in memory, so changes to own fields that were not written out before
// the call are lost.
bool rereadOwnNodeRecord(NodeContext& s) {
    std::optional<NodeRecord> r = readNodeRecord(s, ownNodeIndex(s));
    if (!r) return false;
    s.node.own = std::move(*r);
    return true;
}

bool writeOwnNodeRecord(NodeContext& s, bool whole) {
    const int index = ownNodeIndex(s);
    if (!s.nodeFile || !validIndex(index)) return false;
    NodeRecordBytes b = encodeNodeRecord(s.node.own);
    std::int64_t at = recordOffset(index);
    std::int64_t size = s.nodeFile->size();
    // Node 3 starts at 146 and needs a file of at least 219 bytes for the partial write.
    if (whole || size < at + static_cast<std::int64_t>(kNodeRecordSize)) return s.nodeFile->write(at, b);
    bool ok = true;
    // The write stands to the left of && so that a failed field does not keep the later ones from
    // being written; ok still ends up false.
    for (const FieldSpec& f : kOwnFields)
        ok = s.nodeFile->write(at + static_cast<std::int64_t>(f.offset), ConstBytes(b).subspan(f.offset, f.width)) &&
             ok;
    return ok;
}

bool writeNodeRequestFields(NodeContext& s, int index, const NodeRecord& r, unsigned fields) {
    if (!s.nodeFile || !validIndex(index)) return false;
    NodeRecordBytes b = encodeNodeRecord(r);
    std::int64_t at = recordOffset(index);
    if (s.nodeFile->size() < at + static_cast<std::int64_t>(kNodeRecordSize)) return s.nodeFile->write(at, b);
    struct Request {
        unsigned flag;
        FieldSpec field;
    };
    // The flags are separate bits and can be combined: fields = 5 writes the page and drop bytes
    // and skips the command.
    constexpr Request kRequests[] = {{nodeRequestPage, nodefield::pagedToChat},
                                     {nodeRequestCommand, nodefield::nodeCommand},
                                     {nodeRequestDrop, nodefield::dropRequest}};
    bool ok = true;
    for (const Request& q : kRequests) {
        if ((fields & q.flag) == 0) continue;
        const FieldSpec f = q.field;
        ok = s.nodeFile->write(at + static_cast<std::int64_t>(f.offset), ConstBytes(b).subspan(f.offset, f.width)) &&
             ok;
    }
    return ok;
}

void openNodeFile(NodeContext& s) {
    PathResult p = resolveDosPath(s.cfg.nodeInfoFile);
    // An unusable path is reported with its reason, while a failure to open the file gives the
    // plain message.
    if (!p.ok()) fatalError(s, std::string(kNodeFileOpenFailure) + " (" + p.error + ")");
    if (!tryOpenNodeFile(s).empty()) fatalError(s, kNodeFileOpenFailure);
}

std::string tryOpenNodeFile(NodeContext& s) {
    PathResult p = resolveDosPath(s.cfg.nodeInfoFile);
    if (!p.ok()) return p.error;
    OpenError error = OpenError::None;
    auto file = SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, /*create=*/false, &error);
    std::string why;
    // errno is read straight after the open, before another call can change it. createNodeFile
    // puts its own reason in its place if it fails too.
    if (!file) why = p.path + ": " + std::strerror(errno);
    // Only a file that is not there is created: any other failure must not
    // replace the records of the nodes that are running.
    if (!file && error == OpenError::NotFound) file = createNodeFile(s, p.path, why);
    if (!file) return why;
    s.nodeFile = std::move(file);

    // The result is not needed: after a failed read the record keeps what it held, and the steps
    // below apply to it just the same.
    rereadOwnNodeRecord(s);
    NodeRecord& r = s.node.own;
    s.node.pageBell = r.pageBellSaved != 0;
    s.local.localSound = r.localSoundSaved != 0;
    // The command, page and drop fields are not in kOwnFields, so clearing them here leaves old
    // requests in the file until a whole write or a request write.
    r.nodeStatus = nodeWaitingForCalls;
    r.nodeCommand = nodeCommandNone;
    r.pagedToChat = 0;
    r.dropRequest = 0;
    r.sysopPaged = 0;
    return {};
}

}  // namespace varn
