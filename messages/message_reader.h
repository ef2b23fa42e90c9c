// Reading messages: the Read and Scan commands. Both run readMessages. Read
// shows each message whole and stops after it for an end-of-message command;
// Scan shows one summary line per message and does not stop. The caller picks
// a starting point and a direction at the read prompt and may narrow the
// selection with modes (from you, to you, to you and all, to or from a user,
// thread, text search), read new mail in every selected conference in a row,
// or capture the messages to a file.
//
// Reading raises the caller's last-read pointer of the conference and marks
// messages addressed to the caller as received. Killed messages are shown
// only from securityReadKilled on, private ones only to their sender and
// addressee (a name, "$USERNAME$" or a security range that holds the caller)
// and from securityReadPrivate on; a message with a password asks for it
// below securityReadProtected.
//
// Headers, scan lines and message text are stored text: they are printed as
// they are, never with macros expanded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_expression.h"

namespace varn {

class MessageContext;
class MessageBase;

enum class ReadDirection { None, Forward, Backward };

// What the reader calls in the features built on top of it. Each is empty
// until its feature fills it: the prompts do not offer the command of an
// empty hook and take its word as they take an unknown one, and what only
// adds to reading (the receipt, the attachment offer) is skipped.
struct ReaderHooks {
    // Message entry for a reply: the current header holds the draft (to,
    // from, subject and referTo set by the reply command, the rest as the
    // message replied to) and the reading state's replyMark is set.
    std::function<void(MessageContext&)> enterReply;
    // End-of-message K: kill the current message.
    std::function<void(MessageContext&)> killMessage;
    // Read prompt RE: reset the last-read pointer.
    std::function<void(MessageContext&)> resetLastRead;
    // End-of-message M and F: move or forward the current message.
    std::function<void(MessageContext&)> moveMessage;
    std::function<void(MessageContext&)> forwardMessage;
    // End-of-message E: the message editor on the current message (the
    // security and sender checks are made before).
    std::function<void(MessageContext&)> editMessage;
    // End-of-message G: the quick user editor on the user of that name.
    std::function<void(MessageContext&, std::string_view name)> quickUserEditor;
    // The addressee has just read the current message, which asks for a
    // return receipt (not in an echo conference).
    std::function<void(MessageContext&)> sendReturnReceipt;
    // The capture file: create it (captureMode and capturedCount are set by
    // the reader), add one line to it, close it, and the read prompt's
    // compress-and-download (D). (C)apture is there only with the first three
    // set, (D)ownload only with the fourth.
    std::function<void(MessageContext&)> openCaptureFile;
    std::function<void(MessageContext&, std::string_view line)> writeCaptureLine;
    std::function<void(MessageContext&)> closeCaptureFile;
    std::function<void(MessageContext&)> downloadCaptureFile;
    // After the text of a message with fileAttached (in capture mode too:
    // the offer then writes its line into the capture file).
    std::function<void(MessageContext&)> offerAttachment;
};

// The state of one run of the read command, reset each time it starts.
struct ReadingState {
    std::string readName = "Read";  // "Read" or "Scan", shown in prompts
    bool scanMode = false;
    ReadDirection direction = ReadDirection::None;

    bool textMode = false;
    std::string textExpression;  // upper case, up to 100 characters
    bool fromYouMode = false;
    bool toYouMode = false;
    bool toYouAllMode = false;
    bool userMode = false;
    std::string userModeName;  // upper case, up to 25 characters
    bool threadMode = false;
    std::string threadSubject;
    bool readOnlyMode = false;  // the last-read pointers are not raised
    bool captureMode = false;
    std::int32_t capturedCount = 0;
    bool continuous = false;  // no end-of-message prompt

    bool allConferences = false;
    int homeConference = 0;
    int scanCursor = 0;

    bool somethingShown = false;
    bool startChosen = false;  // the last pass chose a starting point
    bool jumpPending = false;
    bool skipRedisplay = false;
    bool passwordRefused = false;
    bool scanAborted = false;
    bool replyMark = false;  // set while message entry runs for a reply
    bool lastReadChanged = false;

    // The words still to be taken as answers to the read and end-of-message
    // prompts, and the next one.
    std::vector<std::string> words;
    std::size_t nextWord = 0;
};

// A window over the message file for the text search: large blocks read at
// once and reused by the messages that follow in the file. A search does not
// start on contents a second old or older; the window is dropped when the
// base changes and after anything the caller did that may have written to it.
struct MessageFileWindow {
    const MessageBase* base = nullptr;
    std::int64_t offset = 0;          // of bytes[0] in the file
    std::vector<std::uint8_t> bytes;  // the buffer, allocated once
    std::size_t valid = 0;            // how much of it the last read filled
    std::int64_t filledAtMs = 0;
    std::uint64_t fills = 0;          // counts the reads into it
    // The index records the search read last: indexCount of them, from
    // record indexFirst of indexBase's index (room for indexRoom).
    const MessageBase* indexBase = nullptr;
    std::unique_ptr<std::uint8_t[]> index;
    int indexRoom = 0;
    std::int32_t indexFirst = 0;
    std::size_t indexCount = 0;
    std::int64_t indexFilledAtMs = 0;
    void drop() {
        base = nullptr;
        valid = 0;
        indexBase = nullptr;
        indexCount = 0;
    }
};

// What a search keeps from one match to the next (it runs once per match
// found): the text expression taken apart, while it stays the same.
struct SearchKeep {
    std::unique_ptr<SearchExpression> expression;
    std::string required;  // its term no message matches without, folded; may be empty
};

struct ReaderState {
    ReaderHooks hooks;
    ReadingState reading;
    MessageFileWindow window;
    SearchKeep search;
};

// The command: R (scanMode false) and S (scanMode true). The words typed
// after the command word are the first answers to the read prompt.
void readMessages(MessageContext& s, bool scanMode);

// Shows the current message (its index record and header loaded): a scan
// line in Scan, otherwise the header, the received mark, the password, the
// text and the attachment offer.
void showMessage(MessageContext& s, bool scanMode);
// The four header lines of the current message.
void showMessageHeader(MessageContext& s);
// One summary line of the current message; sets scanAborted when the caller
// stopped the listing.
void showScanLine(MessageContext& s);
// The index search of the active name, thread and text modes: moves the
// current message number to the next message that one of them accepts, in
// the reading direction (with none, only the current number is tested).
// True with the number set; false with the number one past the end.
[[nodiscard]] bool findNextMatch(MessageContext& s);

// Whether the caller may see the message of this index data at all (the
// killed and private rules).
bool messageVisible(MessageContext& s, bool active, bool isPrivate, std::string_view from, std::string_view to);

}  // namespace varn
