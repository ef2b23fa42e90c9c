// A conference's message base: its message file "%s.DAT" and index file
// "%s.NDX", shared by every node. The object owns the two files and the lock,
// and knows nothing of a call: what a node does while it waits for another
// node is its wait policy, and every routine returns what happened, showing
// and logging nothing. (In a call, the message features show and log.)
//
// New messages are only ever appended, and appends are serialised by the lock
// on the first 150 bytes of the message file. Readers never lock: they wait
// while the lock is held, because reading the locked file header fails (the
// read tests the lock first, as DOS refused reads of a locked region).
//
// An append writes the header and text, then the index record, then the file
// header that makes the new number known, so a reader never meets a number
// whose index record is not written yet, even when the appending node dies
// half-way. Every write is checked: an append that cannot be completed is
// undone (the appended bytes truncated away, overwritten ones put back) and
// reported, and the next append reuses the number that never became known.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messages/message_header.h"

namespace varn {

class Clock;
class MessageBase;
class SharedFile;

// --- waiting for another node ------------------------------------------------------

// What a node does while another node holds the lock: the base calls pause
// before each new try, with the time to let pass (20 ms between two looks at
// the file header, 2 ms between two tries for the lock); `first` is set on
// the first pause of each wait. A pause may end the program instead (a
// call's guards do); the base is then left as it was, its lock not held.
class MessageBaseWait {
public:
    virtual ~MessageBaseWait() = default;
    virtual void pause(std::int64_t ms, bool first) = 0;
};

// The wait of the SysOp's tools, the benchmarks and the test helpers: sleep,
// then try again. No time limit.
class PlainRetry final : public MessageBaseWait {
public:
    explicit PlainRetry(Clock& clock) : clock_(clock) {}
    void pause(std::int64_t ms, bool first) override;

private:
    Clock& clock_;
};

// --- outcomes ----------------------------------------------------------------------

enum class MessageBaseOpen { Ok, CannotOpenMessageFile, CannotOpenIndexFile };

struct OpenedMessageBase {
    MessageBaseOpen status = MessageBaseOpen::CannotOpenMessageFile;
    std::unique_ptr<MessageBase> base;  // set when status is Ok
};

// readFileHeader: the counters were read, or another node holds the lock.
enum class HeaderRead { Read, Locked };

enum class MessageLookup {
    Loaded,   // index and header hold the message
    Deleted,  // the index record says the message no longer exists (headerRecord 0); index holds it
    Missing,  // outside the base, or its records are damaged or not in the files
};

struct LoadedMessage {
    MessageLookup lookup = MessageLookup::Missing;
    IndexRecord index;
    MessageHeader header;
};

enum class TextRead {
    Read,       // bytes holds the whole records the file had
    ReadError,  // the message file could not be read
    NoMemory,   // no memory for the text
};

struct MessageText {
    TextRead status = TextRead::Read;
    std::vector<std::uint8_t> bytes;
};

enum class StoreStatus {
    Stored,
    NotOpen,       // no message base is open
    LockFailed,    // the file system refused the lock itself
    ReadFailed,    // the file header could not be read under the lock
    Damaged,       // the counters leave no place for the number (or an edited number is outside the base)
    TextTooLong,   // more than 255 text records
    StepFailed,    // the step run under the lock refused (the attachment could not be copied); nothing was stored
    WriteFailed,   // a write failed (disk full, file size limit); nothing was stored
};

struct AppendOutcome {
    StoreStatus status = StoreStatus::NotOpen;
    std::int32_t number = 0;        // the message's number
    std::int32_t headerRecord = 0;  // where its header went
    int errorNumber = 0;            // errno of a failed write
    MessageHeader header;           // as stored (when stored)
    IndexRecord index;              // as stored (when stored)
    bool stored() const { return status == StoreStatus::Stored; }
};

enum class AppendMode {
    NewNumber,   // the message gets highMessageNumber + 1
    SameNumber,  // a new copy of message header.number: its index record points at the copy
};

// Runs under the lock once the number is known and before anything is
// written; it may change the header. Returning false stores nothing.
using AppendStep = std::function<bool(MessageHeader& header)>;

enum class UpdateStatus {
    Changed,      // the header (and the index record when a copied field changed) was written
    Unchanged,    // the change found nothing to do
    Missing,      // no such message, or its records are damaged
    LockFailed,   // the file system refused the lock itself
    WriteFailed,  // a write failed; what was written is put back
};

struct HeaderUpdate {
    UpdateStatus status = UpdateStatus::Missing;
    MessageHeader header;  // the header as it is now in the file (when ok)
    IndexRecord index;     // its index record as it is now (when ok)
    bool ok() const { return status == UpdateStatus::Changed || status == UpdateStatus::Unchanged; }
};

// --- the base ----------------------------------------------------------------------

class MessageBase {
public:
    // Opens (creating when missing) the message file "%s.DAT" and the index
    // file "%s.NDX" of messageBasePath (a DOS or Linux path without
    // extension), read/write and deny none. A message file without a header
    // gets the header of a new base (1, 0, 0, 0), written under the lock so
    // that two nodes creating the file at once cannot overwrite a first
    // message. Every base has its wait (never null).
    [[nodiscard]] static OpenedMessageBase open(std::string_view messageBasePath, std::unique_ptr<MessageBaseWait> wait);
    // A base on two files already open, as they are.
    MessageBase(std::unique_ptr<SharedFile> messageFile, std::unique_ptr<SharedFile> indexFile,
                std::unique_ptr<MessageBaseWait> wait);
    // Releases the lock when held, and closes the files.
    ~MessageBase();
    MessageBase(const MessageBase&) = delete;
    MessageBase& operator=(const MessageBase&) = delete;

    // --- the file header and the lock ---------------------------------------------

    // The counters as last read (by readFileHeader, the waits, lock and
    // append); those of a new base before the first read.
    const MessageFileHeader& fileHeader() const { return fileHeader_; }
    // Read: the counters are in fileHeader() (a file shorter than the header
    // reads as a new base, an unreadable one as empty: appends read it again
    // under the lock and refuse). Locked while another node holds the lock;
    // fileHeader() is then as it was.
    [[nodiscard]] HeaderRead readFileHeader();
    // Writes the whole of record 0; fileHeader() becomes h. False when the
    // write failed.
    [[nodiscard]] bool writeFileHeader(const MessageFileHeader& h);

    // The wait every command runs before it reads the base: while the file
    // header cannot be read, the wait's pause, then another look. No time
    // limit. The counters are then in fileHeader().
    void waitUntilReadable();

    // Takes the lock on bytes 0-149 of the message file, trying again every
    // few milliseconds while another node holds it (with the wait's pauses),
    // and reads the counters under the lock. A lock already held stays held.
    // False only when the file system refuses locking itself.
    [[nodiscard]] bool lock();
    void unlock();
    bool lockHeld() const { return lockHeld_; }

    // --- records ------------------------------------------------------------------

    // The header at byte recordNumber x 150; none when it is not wholly in the file.
    [[nodiscard]] std::optional<MessageHeader> readMessageHeader(std::int32_t recordNumber);
    // False for record 0 (the file header, never a message) and when the write failed.
    [[nodiscard]] bool writeMessageHeader(std::int32_t recordNumber, const MessageHeader& h);

    // The index record of message `number`; none when the number is outside
    // low..high of fileHeader() or its record is not wholly in the index file.
    [[nodiscard]] std::optional<IndexRecord> readIndexRecord(std::int32_t number);
    [[nodiscard]] bool writeIndexRecord(std::int32_t number, const IndexRecord& r);
    // Up to `count` index records from number `first` on (held to low..high),
    // in one read: what scans use. Fewer at the end of the file.
    [[nodiscard]] std::vector<IndexRecord> readIndexRecords(std::int32_t first, int count);

    // The stored bytes, for the searches that read large blocks at once: the
    // index from the record of number `first` (counted from the low number
    // of fileHeader(), not held to the base), and the message file from
    // byte `offset`. The bytes read (fewer at the end of the file), -1 on
    // error.
    [[nodiscard]] long readIndexBytes(std::int32_t first, std::span<std::uint8_t> out);
    [[nodiscard]] long readMessageBytes(std::int64_t offset, std::span<std::uint8_t> out);

    // The index record and the header of message `number`. A header is taken
    // only when it lies wholly in the message file past record 0 and carries
    // the number asked for.
    [[nodiscard]] LoadedMessage loadMessage(std::int32_t number);

    // The text records of the header at headerRecord: from its text record
    // firstBlock on, at most maxBlocks of the textBlocks records, and only as
    // many whole records as the file holds (a count running past the end of
    // the file gives what is there).
    [[nodiscard]] MessageText readMessageText(std::int32_t headerRecord, int textBlocks, int firstBlock = 0,
                                              int maxBlocks = 255);

    // --- appending ----------------------------------------------------------------

    // The append itself, for every writer: under the lock, the header
    // (number set, textBlocks from the text) and the text records at
    // nextFreeRecord in one write, the index record, then the file header.
    // `text` is the stored form (joinTextLines, or records copied from
    // another message); it is padded with zeros to whole records. The
    // outcome holds the stored header and index record; on failure nothing
    // has changed in the files.
    [[nodiscard]] AppendOutcome append(const MessageHeader& header, std::span<const std::uint8_t> text,
                                       AppendMode mode, const AppendStep& step = {});

    // --- changing a stored header -------------------------------------------------

    // Changes the header of message `number` in place. Under the lock the
    // index record and the header are read again, `change` is applied to the
    // fresh copy (it returns false when nothing needs changing), and the
    // header, and the index record when a copied field changed, are written
    // back; so no concurrent change is lost.
    [[nodiscard]] HeaderUpdate updateMessageHeader(std::int32_t number,
                                                   const std::function<bool(MessageHeader&)>& change);
    // The received mark: receivedDate and receivedTime become date and time
    // ("MM/DD/YY", "HH:MM"), unless the message was marked received meanwhile.
    [[nodiscard]] HeaderUpdate markReceived(std::int32_t number, std::string_view date, std::string_view time);
    // hasReplies of message `number` becomes 1 when it was 0.
    [[nodiscard]] HeaderUpdate markReplied(std::int32_t number);

    // --- for tests and benchmarks ---------------------------------------------------

    // Read calls made on the two files.
    std::uint64_t readCalls() const { return readCalls_; }
    std::int64_t messageFileSize() const;
    std::int64_t indexFileSize() const;

private:
    enum class RawHeader { Ok, Locked, Short, Error };
    RawHeader readHeaderInto(MessageFileHeader& out);
    long readCounted(SharedFile& file, std::int64_t offset, std::span<std::uint8_t> out);
    bool acquireLock();

    std::unique_ptr<SharedFile> messageFile_;
    std::unique_ptr<SharedFile> indexFile_;
    std::unique_ptr<MessageBaseWait> wait_;
    MessageFileHeader fileHeader_;
    bool lockHeld_ = false;
    std::uint64_t readCalls_ = 0;
};

}  // namespace varn
