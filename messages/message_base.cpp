#include "messages/message_base.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include "messages/message_context.h"
#include "call/callers_log.h"
#include "common/call_services.h"
#include "messages/conference_record.h"
#include "messages/message_text.h"
#include "platform/dos_path.h"
#include "platform/signals.h"
#include "call/call_guards.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"

namespace varn {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRecordSize = static_cast<std::int64_t>(kMessageRecordSize);
constexpr std::int64_t kIndexSize = static_cast<std::int64_t>(kIndexRecordSize);
// The lock covers record 0.
constexpr std::int64_t kLockLength = kRecordSize;
// A reader looks at the lock this often while it waits; the waiting line is
// shown once a second. Appends hold the lock for a moment only.
constexpr std::int64_t kWaitPollMs = 20;
constexpr std::int64_t kNoticeIntervalMs = 1000;
// The pause between two tries for the lock.
constexpr std::int64_t kLockRetryMs = 2;

constexpr std::string_view kLockedNotice = "SysOp: Message File is Locked by other Node.  Waiting ...\r";

long readCounted(MessageBaseState& mb, SharedFile& file, std::int64_t offset, std::span<std::uint8_t> out) {
    ++mb.readCalls;
    return file.read(offset, out);
}

enum class HeaderRead { Ok, Locked, Short, Error };

HeaderRead readHeaderInto(MessageContext& s, MessageFileHeader& out) {
    SharedFile& file = *s.messageBase.messageFile;
    if (file.lockedByOther(0, static_cast<std::int64_t>(kFileHeaderReadSize))) return HeaderRead::Locked;
    std::array<std::uint8_t, kFileHeaderReadSize> bytes{};
    const long n = readCounted(s.messageBase, file, 0, bytes);
    if (n < 0) return HeaderRead::Error;
    if (n < static_cast<long>(bytes.size())) {
        // Nothing but a piece of a header: no message can be in the file yet.
        out = MessageFileHeader{};
        return HeaderRead::Short;
    }
    out = decodeMessageFileHeader(bytes);
    return HeaderRead::Ok;
}

bool writeHeaderRecord(SharedFile& file, const MessageFileHeader& h) {
    const MessageRecordBytes bytes = encodeMessageFileHeader(h);
    return file.write(0, bytes);
}

bool lockConflict(int e) { return e == EAGAIN || e == EACCES; }

// What keeps running while a node waits for the message base: the time left
// and the carrier of the call (a stop request for the node ends the call as
// a lost carrier does). Outside a call (the SysOp's tools) nothing runs.
void runWaitGuards(MessageContext& s) {
    if (!s.call.callActive) return;
    checkTimeLeft(s);
    if (!s.call.localLogon && noCarrier(s)) saveAndEndCall(s, EndReason::DroppedCarrier);
    if (hangupRequested()) saveAndEndCall(s, EndReason::DroppedCarrier);
}

void pauseWithGuards(MessageContext& s, std::int64_t ms) {
    runWaitGuards(s);
    if (s.port) s.port->flush();
    s.clock.sleepMs(ms);
}

// The waiting line on the local screen (never to the caller), at most once a second.
struct LockedNotice {
    std::int64_t next = -1;
    void show(MessageContext& s) {
        const std::int64_t now = s.clock.monotonicMs();
        if (next >= 0 && now < next) return;
        showLocalText(s, kLockedNotice);
        renderLocalScreen(s);
        next = now + kNoticeIntervalMs;
    }
};

// Takes the lock on record 0, trying again while another node holds it,
// with the waiting line and the call guards. False when locking itself fails.
bool acquireLock(MessageContext& s) {
    MessageBaseState& mb = s.messageBase;
    SharedFile& file = *mb.messageFile;
    LockedNotice notice;
    while (!file.lock(0, kLockLength)) {
        if (!lockConflict(file.lastErrno())) return false;
        notice.show(s);
        pauseWithGuards(s, kLockRetryMs);
    }
    mb.lockHeld = true;
    return true;
}

// A lock the caller already held stays held.
struct LockScope {
    LockScope(MessageContext& s, bool release) : s(s), release(release) {}
    ~LockScope() {
        if (release) unlockMessageBase(s);
    }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;
    MessageContext& s;
    bool release;
};

// A message file without a header (just created, or left empty) gets the
// header of a new base. Done under the lock, so a node that creates the file
// at the same moment as another cannot write over the first message.
void initialiseNewBase(MessageContext& s) {
    SharedFile& file = *s.messageBase.messageFile;
    if (file.size() != 0) return;
    const bool locked = acquireLock(s);
    if (file.size() == 0) writeHeaderRecord(file, MessageFileHeader{});
    if (locked) unlockMessageBase(s);
}

std::unique_ptr<SharedFile> openBaseFile(const std::string& messageBasePath, std::string_view extension) {
    PathResult p = resolveDosPath(messageBasePath + std::string(extension));
    if (!p.ok() || p.path.empty()) return nullptr;
    return SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, true);
}

// What an append that failed half-way has to put back: appended bytes are
// truncated away, an index record written over is restored, the file header
// is written as it was.
struct AppendUndo {
    AppendUndo(SharedFile& messageFile, SharedFile& indexFile)
        : messageFile(messageFile), indexFile(indexFile),
          messageFileSize(messageFile.size()), indexFileSize(indexFile.size()) {}
    SharedFile& messageFile;
    SharedFile& indexFile;
    std::int64_t messageFileSize = -1;
    std::int64_t indexFileSize = -1;
    bool messageWritten = false;
    bool indexWritten = false;
    std::int64_t indexOffset = 0;
    bool indexHadRecord = false;
    IndexRecordBytes oldIndex{};
    bool headerWritten = false;
    MessageFileHeader oldHeader;

    // Each step is tried whatever the one before did: a step that fails
    // leaves what the append had written there, and the append is reported
    // as failed all the same.
    void undo() {
        if (headerWritten) writeHeaderRecord(messageFile, oldHeader);
        if (indexWritten) {
            if (indexHadRecord) (void)indexFile.write(indexOffset, oldIndex);
            if (indexFileSize >= 0 && indexFile.size() > indexFileSize) (void)indexFile.truncate(indexFileSize);
        }
        if (messageWritten && messageFileSize >= 0 && messageFile.size() > messageFileSize)
            (void)messageFile.truncate(messageFileSize);
    }
};

std::string timeNow(MessageContext& s) { return s.clock.timeText().substr(0, 5); }

void reportStoreFailure(MessageContext& s, const StoreOutcome& out) {
    std::string reason;
    switch (out.status) {
        case StoreStatus::WriteFailed:
            reason = out.errorNumber == ENOSPC ? "Disk Full" : "Write Error";
            break;
        case StoreStatus::StepFailed:
            reason = "Cannot Attach File";
            break;
        case StoreStatus::TextTooLong:
            reason = "Message Too Long";
            break;
        default:
            reason = "Message Base Unavailable";
            break;
    }
    logCaller(s, LogFlag::Detail, "Message NOT Saved: " + s.messageBase.conferenceName + " (" + reason + ")");
    newLines(s, 1);
    setColourRed(s);
    printPlain(s, 2, "Message NOT Saved (" + reason + ")!");
}

// Copies the file to attach into the message's attachment directory, which
// holds nothing else. copiedTo names the copy once it is made.
bool copyAttachment(MessageContext& s, const MessageHeader& h, const std::string& source, fs::path& copiedTo) {
    const fs::path name = fs::path(source).filename();
    if (name.empty() || name == "." || name == "..") return false;
    PathResult dir = resolveDosPath(attachmentDirectory(s.cfg.attachDir, h.number, s.messageBase.conferenceNumber));
    if (!dir.ok() || dir.path.empty()) return false;
    std::error_code ec;
    fs::create_directories(dir.path, ec);
    if (ec || !fs::is_directory(dir.path, ec)) return false;
    // A directory left by an append that never completed belongs to no message.
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path, ec))
        if (e.is_regular_file(ec)) fs::remove(e.path(), ec);
    const fs::path target = fs::path(dir.path) / name;
    ec.clear();
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(target, ec);
        return false;
    }
    copiedTo = target;
    return true;
}

}  // namespace

// --- opening ----------------------------------------------------------------------

MessageBaseOpen openMessageBaseFiles(MessageContext& s, int conferenceNumber, std::string_view conferenceName,
                                     std::string_view messageBasePath, bool echoConference) {
    closeMessageBase(s);
    MessageBaseState& mb = s.messageBase;
    mb.conferenceNumber = conferenceNumber;
    mb.conferenceName = std::string(conferenceName);
    mb.echoConference = echoConference;
    mb.fileHeader = MessageFileHeader{};
    mb.header = MessageHeader{};
    mb.index = IndexRecord{};

    const std::string base(messageBasePath);
    mb.messageFile = openBaseFile(base, ".DAT");
    if (!mb.messageFile) return MessageBaseOpen::CannotOpenMessageFile;
    initialiseNewBase(s);
    mb.indexFile = openBaseFile(base, ".NDX");
    if (!mb.indexFile) {
        mb.messageFile.reset();
        return MessageBaseOpen::CannotOpenIndexFile;
    }
    return MessageBaseOpen::Ok;
}

void openMessageBase(MessageContext& s, int conferenceNumber, const ConferenceRecord& conference) {
    switch (openMessageBaseFiles(s, conferenceNumber, conference.name, conference.messageBasePath,
                                 conference.echoConference != 0)) {
        case MessageBaseOpen::Ok:
            return;
        case MessageBaseOpen::CannotOpenMessageFile:
            fatalError(s, "Cannot Open Message File (Conf # " + std::to_string(conferenceNumber) + ")");
        case MessageBaseOpen::CannotOpenIndexFile:
            fatalError(s, "Cannot Open Message Index File");
    }
}

void closeMessageBase(MessageContext& s) {
    MessageBaseState& mb = s.messageBase;
    unlockMessageBase(s);
    mb.messageFile.reset();
    mb.indexFile.reset();
}

// --- the file header and the lock ---------------------------------------------------------

FileHeaderRead readFileHeader(MessageContext& s) {
    MessageBaseState& mb = s.messageBase;
    if (!mb.messageFile) {
        mb.fileHeader = MessageFileHeader{};
        return FileHeaderRead::Read;
    }
    MessageFileHeader h;
    switch (readHeaderInto(s, h)) {
        case HeaderRead::Locked:
            return FileHeaderRead::Locked;
        case HeaderRead::Error:
            // Unreadable: as good as empty for a reader. Appends read it
            // again under the lock and refuse.
            mb.fileHeader = MessageFileHeader{};
            return FileHeaderRead::Read;
        case HeaderRead::Ok:
        case HeaderRead::Short:
            mb.fileHeader = h;
            return FileHeaderRead::Read;
    }
    return FileHeaderRead::Read;
}

bool writeFileHeader(MessageContext& s) {
    MessageBaseState& mb = s.messageBase;
    return mb.messageFile && writeHeaderRecord(*mb.messageFile, mb.fileHeader);
}

void waitForMessageBase(MessageContext& s) {
    if (!s.messageBase.messageFile) return;
    LockedNotice notice;
    while (readFileHeader(s) == FileHeaderRead::Locked) {
        notice.show(s);
        pauseWithGuards(s, kWaitPollMs);
    }
}

// The wait for the base and the tries for the lock are one loop: a node that
// wants to append tries the lock at once and waits only while it is held.
bool lockMessageBase(MessageContext& s) {
    MessageBaseState& mb = s.messageBase;
    if (!mb.messageFile) return false;
    if (mb.lockHeld) return true;
    if (!acquireLock(s)) return false;
    (void)readFileHeader(s);  // the lock is this node's now: the header reads
    return true;
}

void unlockMessageBase(MessageContext& s) {
    MessageBaseState& mb = s.messageBase;
    if (!mb.lockHeld) return;
    mb.lockHeld = false;
    if (mb.messageFile) mb.messageFile->unlock(0, kLockLength);
}

// --- records ----------------------------------------------------------------------

bool readMessageHeader(MessageContext& s, std::int32_t recordNumber, MessageHeader& out) {
    MessageBaseState& mb = s.messageBase;
    if (!mb.messageFile || recordNumber < 0) return false;
    MessageRecordBytes bytes{};
    if (readCounted(mb, *mb.messageFile, std::int64_t{recordNumber} * kRecordSize, bytes) != kRecordSize) return false;
    out = decodeMessageHeader(bytes);
    return true;
}

bool writeMessageHeader(MessageContext& s, std::int32_t recordNumber, const MessageHeader& h) {
    const MessageBaseState& mb = s.messageBase;
    // Record 0 is the file header, never a message.
    if (!mb.messageFile || recordNumber < 1) return false;
    const MessageRecordBytes bytes = encodeMessageHeader(h);
    return mb.messageFile->write(std::int64_t{recordNumber} * kRecordSize, bytes);
}

namespace {

// The byte offset of number's index record, or -1 when the number is outside the base.
std::int64_t indexOffset(const MessageFileHeader& h, std::int32_t number) {
    if (number < 1 || number < h.lowMessageNumber || number > h.highMessageNumber) return -1;
    return (std::int64_t{number} - h.lowMessageNumber) * kIndexSize;
}

}  // namespace

bool readIndexRecord(MessageContext& s, std::int32_t number, IndexRecord& out) {
    MessageBaseState& mb = s.messageBase;
    const std::int64_t offset = indexOffset(mb.fileHeader, number);
    if (!mb.indexFile || offset < 0) return false;
    IndexRecordBytes bytes{};
    if (readCounted(mb, *mb.indexFile, offset, bytes) != kIndexSize) return false;
    out = decodeIndexRecord(bytes);
    return true;
}

bool writeIndexRecord(MessageContext& s, std::int32_t number, const IndexRecord& r) {
    MessageBaseState& mb = s.messageBase;
    const std::int64_t offset = indexOffset(mb.fileHeader, number);
    if (!mb.indexFile || offset < 0) return false;
    const IndexRecordBytes bytes = encodeIndexRecord(r);
    return mb.indexFile->write(offset, bytes);
}

std::vector<IndexRecord> readIndexRecords(MessageContext& s, std::int32_t first, int count) {
    MessageBaseState& mb = s.messageBase;
    std::vector<IndexRecord> out;
    const MessageFileHeader& h = mb.fileHeader;
    if (!mb.indexFile || count <= 0) return out;
    const std::int64_t from = std::max<std::int64_t>({first, h.lowMessageNumber, 1});
    const std::int64_t to = std::min<std::int64_t>(std::int64_t{first} + count - 1, h.highMessageNumber);
    if (from > to) return out;
    const auto records = static_cast<std::size_t>(to - from + 1);
    std::vector<std::uint8_t> bytes(records * kIndexRecordSize);
    const long n = readCounted(mb, *mb.indexFile, (from - h.lowMessageNumber) * kIndexSize, bytes);
    if (n <= 0) return out;
    const auto whole = static_cast<std::size_t>(n) / kIndexRecordSize;
    out.reserve(whole);
    for (std::size_t i = 0; i < whole; ++i)
        out.push_back(decodeIndexRecord(std::span<const std::uint8_t, kIndexRecordSize>(
            bytes.data() + i * kIndexRecordSize, kIndexRecordSize)));
    return out;
}

MessageLookup loadMessage(MessageContext& s, std::int32_t number) {
    MessageBaseState& mb = s.messageBase;
    IndexRecord index;
    if (!readIndexRecord(s, number, index)) return MessageLookup::Missing;
    if (index.headerRecord == 0) {
        mb.index = index;
        return MessageLookup::Deleted;
    }
    MessageHeader header;
    if (index.headerRecord < 1 || !readMessageHeader(s, index.headerRecord, header) || header.number != number)
        return MessageLookup::Missing;
    mb.index = index;
    mb.header = header;
    return MessageLookup::Loaded;
}

std::vector<std::uint8_t> readMessageText(MessageContext& s, std::int32_t headerRecord, int textBlocks, int firstBlock,
                                          int maxBlocks) {
    MessageBaseState& mb = s.messageBase;
    std::vector<std::uint8_t> text;
    if (!mb.messageFile || headerRecord < 1 || firstBlock < 0 || firstBlock >= textBlocks || maxBlocks <= 0)
        return text;
    const int blocks = std::min({textBlocks - firstBlock, maxBlocks, kMaxTextBlocks});
    try {
        text.resize(static_cast<std::size_t>(blocks) * kMessageRecordSize);
    } catch (const std::bad_alloc&) {
        fatalError(s, "Unable to Allocate Memory to Hold Message!");
    }
    const std::int64_t offset = (std::int64_t{headerRecord} + 1 + firstBlock) * kRecordSize;
    const long n = readCounted(mb, *mb.messageFile, offset, text);
    if (n < 0) fatalError(s, "Cannot Read Message Text");
    // Only whole records count: a file cut inside a record shows the text before it.
    text.resize(static_cast<std::size_t>(n) / kMessageRecordSize * kMessageRecordSize);
    return text;
}

std::vector<std::string> readMessageLines(MessageContext& s) {
    const MessageBaseState& mb = s.messageBase;
    return splitTextLines(readMessageText(s, mb.index.headerRecord, mb.header.textBlocks));
}

// --- appending ----------------------------------------------------------------------

StoreOutcome appendMessage(MessageContext& s, MessageHeader& header, std::span<const std::uint8_t> text, AppendMode mode,
                           const AppendStep& step) {
    MessageBaseState& mb = s.messageBase;
    StoreOutcome out;
    auto fail = [&](StoreStatus status) {
        out.status = status;
        return out;
    };
    if (!mb.isOpen()) return fail(StoreStatus::NotOpen);
    if (text.size() > kMaxTextBytes) return fail(StoreStatus::TextTooLong);

    const bool heldBefore = mb.lockHeld;
    if (!lockMessageBase(s)) return fail(StoreStatus::LockFailed);
    LockScope lock(s, !heldBefore);

    // The counters as they are now, under the lock.
    MessageFileHeader current;
    if (readHeaderInto(s, current) == HeaderRead::Error) return fail(StoreStatus::ReadFailed);
    mb.fileHeader = current;

    MessageFileHeader next = current;
    std::int32_t number = 0;
    if (mode == AppendMode::NewNumber) {
        if (current.highMessageNumber < 0 || current.highMessageNumber == std::numeric_limits<std::int32_t>::max())
            return fail(StoreStatus::Damaged);
        number = current.highMessageNumber + 1;
        next.highMessageNumber = number;
        if (next.lowMessageNumber == 0) next.lowMessageNumber = 1;
    } else {
        number = header.number;
        next.highMessageNumber = current.highMessageNumber;
    }
    const std::int64_t offsetInIndex = indexOffset(next, number);
    if (offsetInIndex < 0) return fail(StoreStatus::Damaged);

    // Record 0 is never given out, whatever the counter says.
    const std::int32_t record = std::max<std::int32_t>(current.nextFreeRecord, 1);
    const int blocks = textBlockCount(text.size());
    if (std::int64_t{record} + 1 + blocks > std::numeric_limits<std::int32_t>::max())
        return fail(StoreStatus::Damaged);

    MessageHeader stored = header;
    stored.number = number;
    if (step && !step(stored)) return fail(StoreStatus::StepFailed);
    stored.number = number;
    stored.textBlocks = static_cast<std::uint8_t>(blocks);

    // Header and text records in one write, the text padded with zeros.
    std::vector<std::uint8_t> records(static_cast<std::size_t>(1 + blocks) * kMessageRecordSize, 0);
    encodeMessageHeader(stored, std::span<std::uint8_t, kMessageRecordSize>(records.data(), kMessageRecordSize));
    std::copy(text.begin(), text.end(), records.begin() + static_cast<std::ptrdiff_t>(kMessageRecordSize));

    AppendUndo undo(*mb.messageFile, *mb.indexFile);
    undo.oldHeader = current;
    auto writeFailed = [&](SharedFile& file) {
        out.errorNumber = file.lastErrno();
        undo.undo();
        return fail(StoreStatus::WriteFailed);
    };

    undo.messageWritten = true;
    if (!mb.messageFile->write(std::int64_t{record} * kRecordSize, records)) return writeFailed(*mb.messageFile);

    const IndexRecord index = indexRecordFor(stored, record);
    undo.indexOffset = offsetInIndex;
    if (offsetInIndex + kIndexSize <= undo.indexFileSize)
        undo.indexHadRecord = readCounted(mb, *mb.indexFile, offsetInIndex, undo.oldIndex) == kIndexSize;
    undo.indexWritten = true;
    if (!mb.indexFile->write(offsetInIndex, encodeIndexRecord(index))) return writeFailed(*mb.indexFile);

    // Last: the counters that make the message known.
    next.nextFreeRecord = record + 1 + blocks;
    undo.headerWritten = true;
    if (!writeHeaderRecord(*mb.messageFile, next)) return writeFailed(*mb.messageFile);

    mb.fileHeader = next;
    mb.header = stored;
    mb.index = index;
    header = stored;
    out.status = StoreStatus::Stored;
    out.number = number;
    out.headerRecord = record;
    return out;
}

StoreOutcome storeMessage(MessageContext& s, const StoreRequest& request) {
    MessageBaseState& mb = s.messageBase;
    MessageHeader header = request.header;
    if (!request.edit) {
        header.date = s.clock.dateText();
        header.time = timeNow(s);
        header.active = 1;
        header.receivedDate.clear();
        header.receivedTime.clear();
        header.textBlocks = 0;
        header.hasReplies = 0;
        header.fileAttached = 0;
        if (!mb.echoConference) header.echo = 0;
    }
    const JoinedText text = joinTextLines(request.lines);

    fs::path copiedTo;
    AppendStep step;
    if (!request.attachFile.empty()) {
        step = [&](MessageHeader& h) {
            printLine(s, 1, "Attaching File to Message ...");
            if (!copyAttachment(s, h, request.attachFile, copiedTo)) return false;
            h.fileAttached = 1;
            return true;
        };
    }
    StoreOutcome out =
        appendMessage(s, header, text.bytes, request.edit ? AppendMode::SameNumber : AppendMode::NewNumber, step);
    out.textCut = text.linesKept < request.lines.size();
    if (!out.stored()) {
        if (!copiedTo.empty()) {
            std::error_code ec;
            fs::remove(copiedTo, ec);
        }
        reportStoreFailure(s, out);
        return out;
    }
    if (!copiedTo.empty() && request.removeAttachSource) {
        std::error_code ec;
        fs::remove(request.attachFile, ec);
    }

    const MessageHeader stored = mb.header;
    const IndexRecord storedIndex = mb.index;
    const std::string number = std::to_string(out.number);
    if (!request.edit) logCaller(s, LogFlag::Detail, "Message Left: " + mb.conferenceName + " # " + number);
    printPlain(s, 0, "Saving Message: " + mb.conferenceName + " # " + number);
    newLines(s, (request.edit || request.reply) ? 1 : 2);

    // The message is stored: a reply mark the base does not take leaves the
    // message answered unmarked, and nothing more.
    if (!request.edit && stored.referTo != 0) (void)markMessageReplied(s, stored.referTo);
    mb.header = stored;
    mb.index = storedIndex;
    return out;
}

// --- changing a stored header ----------------------------------------------------------

bool updateMessageHeader(MessageContext& s, std::int32_t number, const std::function<bool(MessageHeader&)>& change) {
    MessageBaseState& mb = s.messageBase;
    const bool heldBefore = mb.lockHeld;
    if (!mb.isOpen() || !lockMessageBase(s)) return false;
    LockScope lock(s, !heldBefore);

    IndexRecord index;
    MessageHeader fresh;
    if (!readIndexRecord(s, number, index) || index.headerRecord < 1 ||
        !readMessageHeader(s, index.headerRecord, fresh) || fresh.number != number)
        return false;
    const bool isCurrent = mb.header.number == number && mb.index.headerRecord == index.headerRecord;

    MessageHeader changed = fresh;
    if (change(changed)) {
        changed.number = number;
        changed.textBlocks = fresh.textBlocks;  // the text stays as it is
        // On a failed write the old header is put back as far as the file
        // takes it; the change is reported failed either way.
        if (!writeMessageHeader(s, index.headerRecord, changed)) {
            (void)writeMessageHeader(s, index.headerRecord, fresh);
            return false;
        }
        if (indexFieldsDiffer(changed, index)) {
            const IndexRecord newIndex = indexRecordFor(changed, index.headerRecord);
            if (!writeIndexRecord(s, number, newIndex)) {
                (void)writeMessageHeader(s, index.headerRecord, fresh);
                (void)writeIndexRecord(s, number, index);
                return false;
            }
            index = newIndex;
        }
    }
    if (isCurrent) {
        mb.header = changed;
        mb.index = index;
    }
    return true;
}

bool markMessageReceived(MessageContext& s, std::int32_t number) {
    const std::string date = s.clock.dateText();
    const std::string time = timeNow(s);
    return updateMessageHeader(s, number, [&](MessageHeader& h) {
        if (!h.receivedDate.empty()) return false;
        h.receivedDate = date;
        h.receivedTime = time;
        return true;
    });
}

bool markMessageReplied(MessageContext& s, std::int32_t number) {
    return updateMessageHeader(s, number, [](MessageHeader& h) {
        if (h.hasReplies != 0) return false;
        h.hasReplies = 1;
        return true;
    });
}

}  // namespace varn
