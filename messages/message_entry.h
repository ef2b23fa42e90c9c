// Entering messages: the header dialogue (sender, recipient, subject,
// security, echo, return receipt), the text in the line editor or the
// full-screen editor, the editing commands with quoting, file import and
// attachments, and the store into the joined conference's message base.
//
// Entry runs for the E command, for a reply from the reader, for the
// password-failure message of the logon and, with edit set, on the text of
// the current message. A message is stored whole or not at all: nothing is
// written before the caller saves, and a store the message base refuses is
// reported (in red, and in the callers log) instead of "Saving Message".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "messages/message_base.h"
#include "messages/message_header.h"

namespace varn {

class MessageContext;

// What entry calls in the features built on top of it.
struct MessageEntryHooks {
    // A remote caller's attachment: the upload through the transfer
    // protocols into batchDir. Returns the Linux path of the file that
    // arrived, or empty when none did. Empty until transfers provide it: a
    // remote caller's attach command then does nothing.
    std::function<std::string(MessageContext&)> uploadAttachment;
};

// The state of one entry, set up each time it starts; the flags the logon
// and the reader set before it starts are noted.
struct MessageEntryState {
    // Set by the logon before entry: the message to the SysOp about a
    // failed password. Entry clears it when it ends.
    bool passwordFailureMessage = false;

    bool editing = false;          // the text of the current message is being edited
    bool replyMode = false;        // a reply: Q quotes the message answered
    bool forcedToSysop = false;    // the caller may only write to the SysOp
    bool useFullScreenEditor = false;

    // The choices the store copies into the header.
    bool chosenPrivate = false;
    bool chosenPermanent = false;
    bool chosenEcho = false;
    bool chosenReceipt = false;
    std::string password;

    // A file chosen with the attach command: its name and where it is copied from.
    bool attachPending = false;
    bool attachRefused = false;      // the edited message has a file already
    std::string attachName;          // name and extension
    std::string attachSource;        // Linux path
    bool attachFromUpload = false;   // the source is an upload: it goes once it is copied

    // The header being built: from, to, subject and referTo of a new
    // message; the whole header of the message being edited.
    MessageHeader draft;

    // The message answered, where quoting reads its text.
    std::int32_t repliedHeaderRecord = 0;
    int repliedTextBlocks = 0;

    int editorLineCount = 0;  // lines in use

    MessageEntryHooks hooks;
};

// The whole procedure. edit false enters a new message (a reply when the
// reader's reply mark is set); edit true edits the text of the current
// message, which keeps its number, sender, recipient, subject and flags.
void enterMessage(MessageContext& s, bool edit);

// The E command: node status 'f' while the caller writes, then 'd' or 'e'.
void enterMessageCommand(MessageContext& s);

// After three wrong passwords at logon: a message to the SysOp, without
// (M)ult Save, (F)ile Import or a(T)tach.
void enterPasswordFailureMessage(MessageContext& s);

// Fills the hook of the reader (replies).
void installMessageEntry(MessageContext& s);

// --- the store ----------------------------------------------------------------------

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

struct StoreOutcome : AppendOutcome {
    bool textCut = false;  // the text was cut to 255 records
};

// Stores the message in the joined conference's base: the header fields a
// new message gets (number, date, time, active, no receipt, no replies, echo
// only in an echo conference), the attachment ("Attaching File to Message
// ..." once the number is known), the append, the callers-log line "Message
// Left: %s # %ld", the line "Saving Message: %s # N" once the message is
// safely in the files, and the reply mark on the message replied to. A
// message that cannot be stored is reported to the caller ("Message NOT
// Saved (reason)!") and the log instead and the outcome says why. The
// current header and index record are then the stored ones.
StoreOutcome storeMessage(MessageContext& s, const StoreRequest& request);

// Why an append stored nothing, as the caller is told: "Disk Full", "Write
// Error", "Cannot Attach File", "Message Too Long" or "Message Base
// Unavailable".
std::string storeFailureReason(const AppendOutcome& out);

// Copies the file at `source` (a Linux path) into the attachment directory
// of message h.number of the joined conference, which then holds nothing
// else: the append step of every writer that attaches a file. copiedTo
// names the copy once it is made; false when the directory cannot be made
// or the copy fails (nothing is left then).
bool copyAttachment(MessageContext& s, const MessageHeader& h, const std::string& source,
                    std::filesystem::path& copiedTo);
// The Linux path of the file attached to message `number` of the joined
// conference, found in its attachment directory; empty when there is none.
std::string storedAttachment(MessageContext& s, std::int32_t number);

}  // namespace varn
