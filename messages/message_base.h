// The message base of the joined conference: its message file "%s.DAT" and
// index file "%s.NDX", shared by every node.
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
#include <span>
#include <string>
#include <vector>

#include "messages/message_header.h"
#include "platform/shared_file.h"

namespace varn {

class MessageContext;
struct ConferenceRecord;

// The open message base and the message state that reading, entry,
// maintenance and offline mail share.
struct MessageBaseState {
    std::unique_ptr<SharedFile> messageFile;
    std::unique_ptr<SharedFile> indexFile;
    int conferenceNumber = -1;     // the conference whose base is open
    std::string conferenceName;    // shown and logged by appends
    bool echoConference = false;

    MessageFileHeader fileHeader;  // refreshed by every readFileHeader
    MessageHeader header;          // the current message header
    IndexRecord index;             // the current index record
    std::int32_t currentMessageNumber = 0;

    bool lockHeld = false;
    std::uint64_t readCalls = 0;   // read calls made on the two files (for the benchmarks)

    bool isOpen() const { return messageFile != nullptr && indexFile != nullptr; }
};

// --- opening ----------------------------------------------------------------------

enum class MessageBaseOpen { Ok, CannotOpenMessageFile, CannotOpenIndexFile };

// Closes the base that is open, then opens (creating when missing) the
// message file "%s.DAT" and the index file "%s.NDX" of messageBasePath,
// read/write and deny none. A message file without a header gets the header
// of a new base (1, 0, 0, 0), written under the lock so that two nodes
// creating the file at once cannot overwrite a first message.
[[nodiscard]]
MessageBaseOpen openMessageBaseFiles(MessageContext& s, int conferenceNumber, std::string_view conferenceName,
                                     std::string_view messageBasePath, bool echoConference);
// The same for a conference record, with the fatal errors of joining:
// "Cannot Open Message File (Conf # %d)" and "Cannot Open Message Index File".
void openMessageBase(MessageContext& s, int conferenceNumber, const ConferenceRecord& conference);
void closeMessageBase(MessageContext& s);

// --- the file header and the lock ---------------------------------------------------------

// What readFileHeader found.
enum class FileHeaderRead {
    Read,    // the counters are in s.messageBase.fileHeader
    Locked,  // another node holds the lock on record 0: nothing was read
};
// Reads record 0. A file shorter than the header reads as a new base.
[[nodiscard]] FileHeaderRead readFileHeader(MessageContext& s);
// Writes the whole of record 0 from s.messageBase.fileHeader; false when the
// write failed.
[[nodiscard]] bool writeFileHeader(MessageContext& s);

// The wait every command runs before it reads the base: while the file
// header cannot be read, the local screen (only) shows "SysOp: Message File
// is Locked by other Node.  Waiting ..." once a second, and the carrier and
// time guards of the call keep running. No time limit.
void waitForMessageBase(MessageContext& s);

// Takes the lock on bytes 0-149 of the message file, trying again every few
// milliseconds while another node holds it (the waiting line and the call
// guards as in waitForMessageBase), and reads the counters under the lock.
// False only when the file system refuses locking itself.
[[nodiscard]] bool lockMessageBase(MessageContext& s);
void unlockMessageBase(MessageContext& s);

// --- records ----------------------------------------------------------------------

// The header at byte recordNumber x 150; false when it is not wholly in the file.
[[nodiscard]] bool readMessageHeader(MessageContext& s, std::int32_t recordNumber, MessageHeader& out);
[[nodiscard]] bool writeMessageHeader(MessageContext& s, std::int32_t recordNumber, const MessageHeader& h);

// The index record of message `number`; false when the number is outside
// low..high or its record is not wholly in the index file.
[[nodiscard]] bool readIndexRecord(MessageContext& s, std::int32_t number, IndexRecord& out);
[[nodiscard]] bool writeIndexRecord(MessageContext& s, std::int32_t number, const IndexRecord& r);
// Up to `count` index records from number `first` on (held to low..high), in
// one read: what scans and searches use. Returns the records read; fewer at
// the end of the file.
std::vector<IndexRecord> readIndexRecords(MessageContext& s, std::int32_t first, int count);

enum class MessageLookup {
    Loaded,   // s.messageBase.index and .header hold the message
    Deleted,  // the index record says the message no longer exists (headerRecord 0)
    Missing,  // outside the base, or its records are damaged or not in the files
};

// Reads the index record and the header of message `number` into the
// session's current records. A header is taken only when it lies wholly in
// the message file past record 0 and carries the number asked for.
[[nodiscard]] MessageLookup loadMessage(MessageContext& s, std::int32_t number);

// The text records of the header at headerRecord: from its text record
// firstBlock on, at most maxBlocks of the textBlocks records, and only as many
// whole records as the file holds (a count running past the end of the file
// gives what is there). Fatal "Cannot Read Message Text" on a read error.
std::vector<std::uint8_t> readMessageText(MessageContext& s, std::int32_t headerRecord, int textBlocks, int firstBlock = 0,
                                          int maxBlocks = 255);
// readMessageText and splitTextLines for the current header.
std::vector<std::string> readMessageLines(MessageContext& s);

// --- appending ----------------------------------------------------------------------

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

struct StoreOutcome {
    StoreStatus status = StoreStatus::NotOpen;
    std::int32_t number = 0;        // the message's number
    std::int32_t headerRecord = 0;  // where its header went
    int errorNumber = 0;            // errno of a failed write
    bool textCut = false;           // the text was cut to 255 records
    bool stored() const { return status == StoreStatus::Stored; }
};

enum class AppendMode {
    NewNumber,   // the message gets highMessageNumber + 1
    SameNumber,  // a new copy of message header.number: its index record points at the copy
};

// Runs under the lock once the number is known and before anything is
// written; it may change the header. Returning false stores nothing.
using AppendStep = std::function<bool(MessageHeader& header)>;

// The append itself, for every writer (message entry, return receipts,
// forwards, moves, offline replies): under the lock, the header (textBlocks
// set from the text) and the text records at nextFreeRecord, the index record,
// then the file header. `text` is the stored form (joinTextLines, or records
// copied from another message); it is padded with zeros to whole records. On
// success the session's file header, current header and index record are the
// stored ones and header.number is set; on failure nothing has changed.
[[nodiscard]]
StoreOutcome appendMessage(MessageContext& s, MessageHeader& header, std::span<const std::uint8_t> text, AppendMode mode,
                           const AppendStep& step = {});

// The message held by message entry.
struct StoreRequest {
    bool edit = false;   // a new copy of the current message; it keeps its number, date and flags
    bool reply = false;  // the reply mark is set
    // A new message: from, to, subject, password, isPrivate, echo,
    // returnReceipt, permanent and referTo as chosen. An edit: the whole header.
    MessageHeader header;
    std::vector<std::string> lines;
    std::string attachFile;           // Linux path of the file to attach; empty = none
    bool removeAttachSource = false;  // remote call: the uploaded file goes once it is copied
};

// Stores the message: the header fields a new message gets (number, date,
// time, active, no receipt, no replies, echo only in an echo conference), the
// attachment, the append, the callers-log line "Message Left: %s # %ld", the
// line "Saving Message: %s # N" once the message is safely in the files, and
// the reply mark on the message replied to. A message that cannot be stored
// is reported to the caller and the log instead and the outcome says why.
[[nodiscard]] StoreOutcome storeMessage(MessageContext& s, const StoreRequest& request);

// --- changing a stored header ----------------------------------------------------------

// Changes the header of message `number` in place. Under the lock the index
// record and the header are read again, `change` is applied to the fresh
// copy (it returns false when nothing needs changing), and the header, and
// the index record when a copied field changed, are written back; so no
// concurrent change is lost. The session's current header follows when it
// is that message. False when the message is missing or a write failed.
[[nodiscard]]
bool updateMessageHeader(MessageContext& s, std::int32_t number, const std::function<bool(MessageHeader&)>& change);
// The received mark: receivedDate and receivedTime become now, unless the
// message was marked received meanwhile.
[[nodiscard]] bool markMessageReceived(MessageContext& s, std::int32_t number);
// hasReplies of message `number` becomes 1 when it was 0.
[[nodiscard]] bool markMessageReplied(MessageContext& s, std::int32_t number);

}  // namespace varn
