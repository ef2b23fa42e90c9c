#include "messages/message_base.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <new>

#include "messages/message_text.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

constexpr std::int64_t kRecordSize = static_cast<std::int64_t>(kMessageRecordSize);
constexpr std::int64_t kIndexSize = static_cast<std::int64_t>(kIndexRecordSize);
// The lock covers record 0.
constexpr std::int64_t kLockLength = kRecordSize;
// A reader looks at the lock this often while it waits. Appends hold the
// lock for a moment only.
constexpr std::int64_t kWaitPollMs = 20;
// The pause between two tries for the lock.
constexpr std::int64_t kLockRetryMs = 2;

bool writeHeaderRecord(SharedFile& file, const MessageFileHeader& h) {
    const MessageRecordBytes bytes = encodeMessageFileHeader(h);
    return file.write(0, bytes);
}

bool lockConflict(int e) { return e == EAGAIN || e == EACCES; }

// Takes the lock on record 0, trying again with the wait's pauses while
// another node holds it. False when locking itself fails.
bool takeLock(SharedFile& file, MessageBaseWait& wait) {
    bool first = true;
    while (!file.lock(0, kLockLength)) {
        if (!lockConflict(file.lastErrno())) return false;
        wait.pause(kLockRetryMs, first);
        first = false;
    }
    return true;
}

// A message file without a header (just created, or left empty) gets the
// header of a new base. Done under the lock, so a node that creates the file
// at the same moment as another cannot write over the first message.
void initialiseNewBase(SharedFile& file, MessageBaseWait& wait) {
    if (file.size() != 0) return;
    const bool locked = takeLock(file, wait);
    if (file.size() == 0) writeHeaderRecord(file, MessageFileHeader{});
    if (locked) file.unlock(0, kLockLength);
}

std::unique_ptr<SharedFile> openBaseFile(const std::string& messageBasePath, std::string_view extension) {
    PathResult p = resolveDosPath(messageBasePath + std::string(extension));
    if (!p.ok() || p.path.empty()) return nullptr;
    return SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, true);
}

// The byte offset of number's index record, or -1 when the number is outside the base.
std::int64_t indexOffset(const MessageFileHeader& h, std::int32_t number) {
    if (number < 1 || number < h.lowMessageNumber || number > h.highMessageNumber) return -1;
    return (std::int64_t{number} - h.lowMessageNumber) * kIndexSize;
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

    // Each step is tried whatever the one before it did: an undo that fails
    // has nothing left to fall back on, and the append reports its failure.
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

// A lock the caller already held stays held.
class LockScope {
public:
    LockScope(MessageBase& base, bool release) : base_(base), release_(release) {}
    ~LockScope() {
        if (release_) base_.unlock();
    }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    MessageBase& base_;
    bool release_;
};

}  // namespace

void PlainRetry::pause(std::int64_t ms, bool) { clock_.sleepMs(ms); }

// --- opening ----------------------------------------------------------------------

OpenedMessageBase MessageBase::open(std::string_view messageBasePath, std::unique_ptr<MessageBaseWait> wait) {
    OpenedMessageBase out;
    const std::string base(messageBasePath);
    std::unique_ptr<SharedFile> messageFile = openBaseFile(base, ".DAT");
    if (!messageFile) {
        out.status = MessageBaseOpen::CannotOpenMessageFile;
        return out;
    }
    initialiseNewBase(*messageFile, *wait);
    std::unique_ptr<SharedFile> indexFile = openBaseFile(base, ".NDX");
    if (!indexFile) {
        out.status = MessageBaseOpen::CannotOpenIndexFile;
        return out;
    }
    out.status = MessageBaseOpen::Ok;
    out.base = std::make_unique<MessageBase>(std::move(messageFile), std::move(indexFile), std::move(wait));
    return out;
}

MessageBase::MessageBase(std::unique_ptr<SharedFile> messageFile, std::unique_ptr<SharedFile> indexFile,
                         std::unique_ptr<MessageBaseWait> wait)
    : messageFile_(std::move(messageFile)), indexFile_(std::move(indexFile)), wait_(std::move(wait)) {}

MessageBase::~MessageBase() { unlock(); }

std::int64_t MessageBase::messageFileSize() const { return messageFile_->size(); }
std::int64_t MessageBase::indexFileSize() const { return indexFile_->size(); }

long MessageBase::readCounted(SharedFile& file, std::int64_t offset, std::span<std::uint8_t> out) {
    ++readCalls_;
    return file.read(offset, out);
}

// --- the file header and the lock ---------------------------------------------------------

MessageBase::RawHeader MessageBase::readHeaderInto(MessageFileHeader& out) {
    SharedFile& file = *messageFile_;
    if (file.lockedByOther(0, static_cast<std::int64_t>(kFileHeaderReadSize))) return RawHeader::Locked;
    std::array<std::uint8_t, kFileHeaderReadSize> bytes{};
    const long n = readCounted(file, 0, bytes);
    if (n < 0) return RawHeader::Error;
    if (n < static_cast<long>(bytes.size())) {
        // Nothing but a piece of a header: no message can be in the file yet.
        out = MessageFileHeader{};
        return RawHeader::Short;
    }
    out = decodeMessageFileHeader(bytes);
    return RawHeader::Ok;
}

HeaderRead MessageBase::readFileHeader() {
    MessageFileHeader h;
    switch (readHeaderInto(h)) {
        case RawHeader::Locked:
            return HeaderRead::Locked;
        case RawHeader::Error:
            // Unreadable: as good as empty for a reader. Appends read it
            // again under the lock and refuse.
            fileHeader_ = MessageFileHeader{};
            return HeaderRead::Read;
        case RawHeader::Ok:
        case RawHeader::Short:
            fileHeader_ = h;
            return HeaderRead::Read;
    }
    return HeaderRead::Read;
}

bool MessageBase::writeFileHeader(const MessageFileHeader& h) {
    if (!writeHeaderRecord(*messageFile_, h)) return false;
    fileHeader_ = h;
    return true;
}

void MessageBase::waitUntilReadable() {
    bool first = true;
    while (readFileHeader() == HeaderRead::Locked) {
        wait_->pause(kWaitPollMs, first);
        first = false;
    }
}

bool MessageBase::acquireLock() {
    if (!takeLock(*messageFile_, *wait_)) return false;
    lockHeld_ = true;
    return true;
}

// The wait for the base and the tries for the lock are one loop: a node that
// wants to append tries the lock at once and waits only while it is held.
bool MessageBase::lock() {
    if (lockHeld_) return true;
    if (!acquireLock()) return false;
    static_cast<void>(readFileHeader());  // under the own lock: always read
    return true;
}

void MessageBase::unlock() {
    if (!lockHeld_) return;
    lockHeld_ = false;
    messageFile_->unlock(0, kLockLength);
}

// --- records ----------------------------------------------------------------------

std::optional<MessageHeader> MessageBase::readMessageHeader(std::int32_t recordNumber) {
    if (recordNumber < 0) return std::nullopt;
    MessageRecordBytes bytes{};
    if (readCounted(*messageFile_, std::int64_t{recordNumber} * kRecordSize, bytes) != kRecordSize)
        return std::nullopt;
    return decodeMessageHeader(bytes);
}

bool MessageBase::writeMessageHeader(std::int32_t recordNumber, const MessageHeader& h) {
    // Record 0 is the file header, never a message.
    if (recordNumber < 1) return false;
    const MessageRecordBytes bytes = encodeMessageHeader(h);
    return messageFile_->write(std::int64_t{recordNumber} * kRecordSize, bytes);
}

std::optional<IndexRecord> MessageBase::readIndexRecord(std::int32_t number) {
    const std::int64_t offset = indexOffset(fileHeader_, number);
    if (offset < 0) return std::nullopt;
    IndexRecordBytes bytes{};
    if (readCounted(*indexFile_, offset, bytes) != kIndexSize) return std::nullopt;
    return decodeIndexRecord(bytes);
}

bool MessageBase::writeIndexRecord(std::int32_t number, const IndexRecord& r) {
    const std::int64_t offset = indexOffset(fileHeader_, number);
    if (offset < 0) return false;
    const IndexRecordBytes bytes = encodeIndexRecord(r);
    return indexFile_->write(offset, bytes);
}

std::vector<IndexRecord> MessageBase::readIndexRecords(std::int32_t first, int count) {
    std::vector<IndexRecord> out;
    const MessageFileHeader& h = fileHeader_;
    if (count <= 0) return out;
    const std::int64_t from = std::max<std::int64_t>({first, h.lowMessageNumber, 1});
    const std::int64_t to = std::min<std::int64_t>(std::int64_t{first} + count - 1, h.highMessageNumber);
    if (from > to) return out;
    const auto records = static_cast<std::size_t>(to - from + 1);
    std::vector<std::uint8_t> bytes(records * kIndexRecordSize);
    const long n = readCounted(*indexFile_, (from - h.lowMessageNumber) * kIndexSize, bytes);
    if (n <= 0) return out;
    const auto whole = static_cast<std::size_t>(n) / kIndexRecordSize;
    out.reserve(whole);
    for (std::size_t i = 0; i < whole; ++i)
        out.push_back(decodeIndexRecord(std::span<const std::uint8_t, kIndexRecordSize>(
            bytes.data() + i * kIndexRecordSize, kIndexRecordSize)));
    return out;
}

long MessageBase::readIndexBytes(std::int32_t first, std::span<std::uint8_t> out) {
    const std::int64_t offset = (std::int64_t{first} - fileHeader_.lowMessageNumber) * kIndexSize;
    return readCounted(*indexFile_, offset, out);
}

long MessageBase::readMessageBytes(std::int64_t offset, std::span<std::uint8_t> out) {
    return readCounted(*messageFile_, offset, out);
}

LoadedMessage MessageBase::loadMessage(std::int32_t number) {
    LoadedMessage out;
    std::optional<IndexRecord> index = readIndexRecord(number);
    if (!index) return out;
    if (index->headerRecord == 0) {
        out.lookup = MessageLookup::Deleted;
        out.index = std::move(*index);
        return out;
    }
    if (index->headerRecord < 1) return out;
    std::optional<MessageHeader> header = readMessageHeader(index->headerRecord);
    if (!header || header->number != number) return out;
    out.lookup = MessageLookup::Loaded;
    out.index = std::move(*index);
    out.header = std::move(*header);
    return out;
}

MessageText MessageBase::readMessageText(std::int32_t headerRecord, int textBlocks, int firstBlock, int maxBlocks) {
    MessageText out;
    if (headerRecord < 1 || firstBlock < 0 || firstBlock >= textBlocks || maxBlocks <= 0) return out;
    const int blocks = std::min({textBlocks - firstBlock, maxBlocks, kMaxTextBlocks});
    try {
        out.bytes.resize(static_cast<std::size_t>(blocks) * kMessageRecordSize);
    } catch (const std::bad_alloc&) {
        out.status = TextRead::NoMemory;
        return out;
    }
    const std::int64_t offset = (std::int64_t{headerRecord} + 1 + firstBlock) * kRecordSize;
    const long n = readCounted(*messageFile_, offset, out.bytes);
    if (n < 0) {
        out.status = TextRead::ReadError;
        out.bytes.clear();
        return out;
    }
    // Only whole records count: a file cut inside a record shows the text before it.
    out.bytes.resize(static_cast<std::size_t>(n) / kMessageRecordSize * kMessageRecordSize);
    return out;
}

// --- appending ----------------------------------------------------------------------

AppendOutcome MessageBase::append(const MessageHeader& header, std::span<const std::uint8_t> text, AppendMode mode,
                                  const AppendStep& step) {
    AppendOutcome out;
    auto fail = [&](StoreStatus status) {
        out.status = status;
        return out;
    };
    if (text.size() > kMaxTextBytes) return fail(StoreStatus::TextTooLong);

    const bool heldBefore = lockHeld_;
    if (!lock()) return fail(StoreStatus::LockFailed);
    LockScope lock(*this, !heldBefore);

    // The counters as they are now, under the lock.
    MessageFileHeader current;
    if (readHeaderInto(current) == RawHeader::Error) return fail(StoreStatus::ReadFailed);
    fileHeader_ = current;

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

    AppendUndo undo(*messageFile_, *indexFile_);
    undo.oldHeader = current;
    auto writeFailed = [&](SharedFile& file) {
        out.errorNumber = file.lastErrno();
        undo.undo();
        return fail(StoreStatus::WriteFailed);
    };

    undo.messageWritten = true;
    if (!messageFile_->write(std::int64_t{record} * kRecordSize, records)) return writeFailed(*messageFile_);

    IndexRecord index = indexRecordFor(stored, record);
    undo.indexOffset = offsetInIndex;
    if (offsetInIndex + kIndexSize <= undo.indexFileSize)
        undo.indexHadRecord = readCounted(*indexFile_, offsetInIndex, undo.oldIndex) == kIndexSize;
    undo.indexWritten = true;
    if (!indexFile_->write(offsetInIndex, encodeIndexRecord(index))) return writeFailed(*indexFile_);

    // Last: the counters that make the message known.
    next.nextFreeRecord = record + 1 + blocks;
    undo.headerWritten = true;
    if (!writeHeaderRecord(*messageFile_, next)) return writeFailed(*messageFile_);

    fileHeader_ = next;
    out.status = StoreStatus::Stored;
    out.number = number;
    out.headerRecord = record;
    out.header = std::move(stored);
    out.index = std::move(index);
    return out;
}

// --- changing a stored header ----------------------------------------------------------

HeaderUpdate MessageBase::updateMessageHeader(std::int32_t number, const std::function<bool(MessageHeader&)>& change) {
    HeaderUpdate out;
    const bool heldBefore = lockHeld_;
    if (!lock()) {
        out.status = UpdateStatus::LockFailed;
        return out;
    }
    LockScope lock(*this, !heldBefore);

    std::optional<IndexRecord> index = readIndexRecord(number);
    if (!index || index->headerRecord < 1) return out;
    std::optional<MessageHeader> fresh = readMessageHeader(index->headerRecord);
    if (!fresh || fresh->number != number) return out;

    MessageHeader changed = *fresh;
    out.status = UpdateStatus::Unchanged;
    if (change(changed)) {
        changed.number = number;
        changed.textBlocks = fresh->textBlocks;  // the text stays as it is
        if (!writeMessageHeader(index->headerRecord, changed)) {
            static_cast<void>(writeMessageHeader(index->headerRecord, *fresh));
            out.status = UpdateStatus::WriteFailed;
            return out;
        }
        if (indexFieldsDiffer(changed, *index)) {
            const IndexRecord newIndex = indexRecordFor(changed, index->headerRecord);
            if (!writeIndexRecord(number, newIndex)) {
                static_cast<void>(writeMessageHeader(index->headerRecord, *fresh));
                static_cast<void>(writeIndexRecord(number, *index));
                out.status = UpdateStatus::WriteFailed;
                return out;
            }
            *index = newIndex;
        }
        out.status = UpdateStatus::Changed;
    }
    out.header = std::move(changed);
    out.index = std::move(*index);
    return out;
}

HeaderUpdate MessageBase::markReceived(std::int32_t number, std::string_view date, std::string_view time) {
    return updateMessageHeader(number, [&](MessageHeader& h) {
        if (!h.receivedDate.empty()) return false;
        h.receivedDate = std::string(date);
        h.receivedTime = std::string(time);
        return true;
    });
}

HeaderUpdate MessageBase::markReplied(std::int32_t number) {
    return updateMessageHeader(number, [](MessageHeader& h) {
        if (h.hasReplies != 0) return false;
        h.hasReplies = 1;
        return true;
    });
}

}  // namespace varn
