/*
 * Carries out the kill, recover, pointer, forward, move and edit commands on the open message
 * base. In-place changes go through updateMessageHeader with a callback that decides on the header
 * it is handed; its return value asks for a write or declines one, and variables captured outside
 * tell the command which reply to give. Forward and move take a MessageCopy of the current message
 * and pass it to appendCopy, so the source message keeps its own record. The commands share
 * s.input and the loaded records in s.messageBase, so numbers needed later are copied out before
 * calls that may replace them.
 */
#include "messages/message_maintenance.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/call_services.h"
#include "common/config.h"
#include "common/leading_number.h"
#include "common/names.h"
#include "line/input.h"
#include "line/output.h"
#include "messages/conference_join.h"
#include "messages/message_context.h"
#include "messages/message_entry.h"
#include "platform/ascii.h"

namespace varn {

namespace {

namespace fs = std::filesystem;

int security(const MessageContext& s) { return s.user.record.securityLevel; }
const std::string& callerName(const MessageContext& s) { return s.call.callerName; }
std::int32_t lowNumber(const MessageContext& s) { return s.messageBase.fileHeader().lowMessageNumber; }
std::int32_t highNumber(const MessageContext& s) { return s.messageBase.fileHeader().highMessageNumber; }
// Both ends count as inside: in a base of 5 to 9, the numbers 5 and 9 pass and 10 does not.
bool inBase(const MessageContext& s, std::int32_t n) { return n >= lowNumber(s) && n <= highNumber(s); }

// The colour is a function so that a call can name it directly; it runs first because it applies
// to the text that follows.
void say(MessageContext& s, void (*colour)(Terminal&), int newlines, std::string_view text) {
    colour(s);
    printPlain(s, newlines, text);
}

// The answer of a prompt, or the word typed with the command.
std::string askOr(MessageContext& s, std::string_view given, const Prompt& prompt) {
    // A word given with the command skips the prompt altogether and is returned as it came; only a
    // typed answer is trimmed.
    if (!given.empty()) return std::string(given);
    promptInput(s, prompt);
    return trimBlanks(s.input.inputAnswer);
}

// The limits passed are the whole 32-bit range, so holding the number to the base or the
// conference table is left to each command.
std::int32_t numberOf(std::string_view answer) { return leadingInteger(answer, INT32_MIN, INT32_MAX); }

// A change the files refused: the caller and the log are told, and nothing
// is announced as done.
void reportWriteFailure(MessageContext& s, std::string_view what, std::int32_t number) {
    // The label starts the log line, so "Kill" and number 42 give "Kill NOT Saved: ", the
    // conference name and " # 42".
    logCaller(s, LogFlag::Detail,
              std::string(what) + " NOT Saved: " + s.messageBase.conferenceName + " # " + std::to_string(number));
    say(s, setColourRed, 2, "Message File Write Error!");
}

// Kill and recover: the index record, with the wait and the range check.
// None (after a newline) when the number is outside the base.
std::optional<IndexRecord> indexInBase(MessageContext& s, std::int32_t number) {
    // The range check comes after the wait and relies on the file header. A number inside the
    // range can still end as none, when the index record cannot be read.
    waitForMessageBase(s);
    std::optional<IndexRecord> index;
    if (s.messageBase.base && inBase(s, number)) index = s.messageBase.base->readIndexRecord(number);
    if (!index) newLines(s, 1);
    return index;
}

// The tests run from the widest right to the narrowest. A sender passes before the permanent flag
// is looked at, so that flag stops only an addressee who did not also send the message. Names are
// compared exactly, case included.
bool mayKill(const MessageContext& s, const MessageHeader& h) {
    if (security(s) >= s.cfg.securityKillAny) return true;
    if (h.from == callerName(s)) return true;
    return h.to == callerName(s) && h.permanent == 0;
}

// What forward and move store: a copy of the current message, read again
// from the file, with its text.
struct MessageCopy {
    MessageHeader header;
    std::vector<std::uint8_t> text;
    std::string attachment;  // the Linux path of its file, when it has one
};

// Works through the shared records: loadMessage fills s.messageBase, and the header, text and
// attachment are then taken from there. Any failure gives no copy, and the commands then end
// without storing anything.
std::optional<MessageCopy> copyOfCurrent(MessageContext& s) {
    if (!s.messageBase.base) return std::nullopt;
    // Copied out first, because loadMessage fills the same header this number comes from.
    const std::int32_t number = s.messageBase.header.number;
    waitForMessageBase(s);
    if (loadMessage(s, number) != MessageLookup::Loaded) return std::nullopt;
    MessageCopy copy;
    copy.header = s.messageBase.header;
    // The index record tells where the message's header lies in the file, so this has to follow
    // the load of the same message.
    copy.text = readMessageText(s, s.messageBase.index.headerRecord, copy.header.textBlocks);
    // Looked up under the source message's number, before the copy is stored under another one.
    if (copy.header.fileAttached) copy.attachment = storedAttachment(s, number);
    return copy;
}

// Appends the copy to the joined conference's base under a new number,
// with its attachment copied into the new number's directory. A copy whose
// file is gone claims none. Reported to the caller when nothing was stored.
AppendOutcome appendCopy(MessageContext& s, MessageCopy& copy, std::string_view what) {
    fs::path copiedTo;
    AppendStep step;
    if (copy.attachment.empty()) {
        copy.header.fileAttached = 0;
    } else {
        // The step gets the header from append, which is how the file can go with the new number.
        // It refers to locals of this function, so it must not be kept after append returns.
        step = [&](MessageHeader& h) { return copyAttachment(s, h, copy.attachment, copiedTo); };
    }
    // Without an open base this default outcome stands and takes the same failure path as a
    // refused append.
    AppendOutcome out;
    if (s.messageBase.base) out = s.messageBase.base->append(copy.header, copy.text, AppendMode::NewNumber, step);
    if (!out.stored()) {
        std::error_code ec;
        // Takes back the attachment already copied for a message that was not stored. The error
        // code form does not throw, so a failed removal does not hide the report below.
        if (!copiedTo.empty()) fs::remove(copiedTo, ec);
        const std::string reason = storeFailureReason(out);
        logCaller(s, LogFlag::Detail, std::string(what) + " NOT Saved: " + s.messageBase.conferenceName + " (" + reason + ")");
        newLines(s, 1);
        say(s, setColourRed, 2, "Message NOT " + std::string(what) + " (" + reason + ")!");
    }
    return out;
}

}  // namespace

// --- kill and recover ----------------------------------------------------------------

void killMessage(MessageContext& s, std::int32_t number) {
    // Zero means "ask" on entry and "none" after the prompt, so the second test ends the command
    // quietly.
    if (number == 0) {
        setColourGreen(s);
        const std::string answer =
            askOr(s, {}, {.text = "Kill Which Message #, (Enter)=none", .maxLength = 7, .fieldWidth = 7});
        number = numberOf(answer);
        if (number == 0) return;
    }
    const std::optional<IndexRecord> index = indexInBase(s, number);
    if (!index) return;
    // An index record without a header record has nothing left to recover. A message that is
    // merely inactive still has one, and is dealt with in the callback below.
    if (index->headerRecord == 0) {
        say(s, setColourRed, 2, "Sorry, that Message has already been Killed!");
        return;
    }
    // The rights and the state are those of the header as it is under the lock.
    enum class Found { Nothing, Refused, AlreadyKilled, Killed } found = Found::Nothing;
    // Returning true asks for the header to be written. If the callback is not run at all, found
    // stays at Nothing, which the code below tells apart from a refusal.
    const bool written = updateMessageHeader(s, number, [&](MessageHeader& h) {
        if (!mayKill(s, h)) {
            found = Found::Refused;
            return false;
        }
        if (h.active == 0) {
            found = Found::AlreadyKilled;
            return false;
        }
        // Only the flag changes; header and text stay, which is what lets recoverMessage bring the
        // message back.
        h.active = 0;
        found = Found::Killed;
        return true;
    });
    if (found == Found::Refused) {
        say(s, setColourRed, 2, "You Cannot Kill that Message!");
        return;
    }
    if (found != Found::Killed) {
        // Gone meanwhile (another node packed the base): as an empty record.
        const std::optional<IndexRecord> now = s.messageBase.base->readIndexRecord(number);
        if (found == Found::Nothing && now && now->headerRecord == 0)
            say(s, setColourRed, 2, "Sorry, that Message has already been Killed!");
        return;
    }
    // The write result means something only once the callback has asked for a write, so it is
    // tested after found.
    if (!written) return reportWriteFailure(s, "Kill", number);
    const std::string text = "Message Killed: " + s.messageBase.conferenceName + " # " + std::to_string(number);
    logCaller(s, LogFlag::Detail, text);
    say(s, setColourRed, 2, text + " ...");
}

void killCommand(MessageContext& s) {
    // Word 0 is the command itself. "K 120" has two words and passes 120, while a bare "K" passes
    // 0 and so leads to the prompt.
    const std::int32_t number = s.input.answerWordCount > 1 ? numberOf(s.input.answerWords[1]) : 0;
    killMessage(s, number);
}

void recoverMessage(MessageContext& s, std::string_view given) {
    setColourGreen(s);
    const std::string answer =
        askOr(s, given, {.text = "Recover Which Message #, (Enter)=abort", .maxLength = 7, .fieldWidth = 7});
    // Tested on the text, not the number: Enter aborts, but a typed 0 goes on to the range check,
    // unlike in killMessage.
    if (answer.empty()) return;
    const std::int32_t number = numberOf(answer);
    const std::optional<IndexRecord> index = indexInBase(s, number);
    if (!index) return;
    if (index->headerRecord == 0) {
        say(s, setColourRed, 2, "Sorry, that message has been permanently deleted!");
        return;
    }
    bool recovered = false;
    // A message that is active already needs no write; recovered then stays false and the command
    // ends without an announcement.
    const bool written = updateMessageHeader(s, number, [&](MessageHeader& h) {
        if (h.active != 0) return false;
        h.active = 1;
        recovered = true;
        return true;
    });
    if (!recovered) return;
    if (!written) return reportWriteFailure(s, "Recover", number);
    const std::string text = "Message Recovered: " + s.messageBase.conferenceName + " # " + std::to_string(number);
    logCaller(s, LogFlag::Detail, text);
    say(s, setColourYellow, 2, text + " ...");
}

// --- the last-read pointer -------------------------------------------------------------

void resetLastRead(MessageContext& s, std::string_view given) {
    const int conf = s.conference.currentConferenceNumber;
    // Guards the index into lastReadMessage, which has one entry for each conference.
    if (conf < 0 || conf >= kConferenceCount) return;
    // A reference into the user record, so the assignment at the end changes the caller's pointer
    // directly.
    std::int32_t& pointer = s.user.record.lastReadMessage[static_cast<std::size_t>(conf)];
    waitForMessageBase(s);
    // One below the lowest message stands for "nothing read yet". In a base of 100 to 250 the
    // pointer may go down to 99, and reading since the pointer then starts at 100.
    const std::int32_t low = lowNumber(s) - 1;
    const std::int32_t high = highNumber(s);
    const std::string current = std::to_string(pointer);
    setColourGreen(s);
    const std::string answer = askOr(s, given,
                                     {.text = "Reset Last Message Read Pointer: (" + std::to_string(low) + "-" +
                                              std::to_string(high) + ")",
                                      .maxLength = 7, .fieldWidth = 7, .defaultAnswer = current});
    // An empty base (low number 0) holds the pointer at 0, not below.
    const std::int32_t lo = std::max<std::int32_t>(low, 0);
    // With messages 100 to 250, an answer of 300 becomes 250 and 5 becomes 99. The inner max keeps
    // the upper limit from falling below the lower one, which std::clamp requires.
    pointer = std::clamp(numberOf(answer), lo, std::max(lo, high));
}

// --- forward and move --------------------------------------------------------------------

void forwardMessage(MessageContext& s) {
    setColourMagenta(s);
    promptInput(s, {.text = "Forward Message to Who, (Enter)=abort", .maxLength = 25, .fieldWidth = 25});
    // Stored in capitals, as the header editor stores a changed name; mayKill compares names
    // exactly.
    const std::string to = toUpper(trimBlanks(s.input.inputAnswer));
    if (to.empty()) return;
    std::optional<MessageCopy> copy = copyOfCurrent(s);
    if (!copy) return;
    // Sender, subject and the other fields stay as they were, so the copy still shows who wrote
    // it. The new number comes from append.
    copy->header.to = to;
    // The copy is a new message to its addressee: it is not received until
    // they read it (which also sends the receipt the sender asked for).
    copy->header.receivedDate.clear();
    copy->header.receivedTime.clear();
    const AppendOutcome out = appendCopy(s, *copy, "Forwarded");
    // appendCopy has already told the caller and the log why nothing was stored.
    if (!out.stored()) return;
    const std::string text = "Message Forwarded As # " + std::to_string(out.number);
    say(s, setColourWhite, 1, text);
    logCaller(s, LogFlag::Detail, text);
}

void moveMessage(MessageContext& s) {
    setColourMagenta(s);
    promptInput(s, {.text = "Move Message to Which Conference, (Enter)=abort", .maxLength = 3, .fieldWidth = 3});
    const std::string answer = trimBlanks(s.input.inputAnswer);
    // Conference 0 is a valid target, so an answer that is not a number has to be turned away here
    // and not by its value. A minus sign fails this test too.
    if (answer.empty() || !isAsciiDigit(answer[0])) return;
    const std::int32_t target = numberOf(answer);
    if (target < 0 || target >= kConferenceCount) return;

    // Both are saved because opening the target replaces the joined conference and its message
    // records.
    const int home = s.conference.currentConferenceNumber;
    const std::int32_t number = s.messageBase.header.number;
    // The copy is made while the home base is still open, since copyOfCurrent reads from whichever
    // base is joined.
    std::optional<MessageCopy> copy = copyOfCurrent(s);
    if (!copy) return;
    // The access flags are not consulted: moving is the SysOp's.
    if (!openConference(s, target)) {
        // Nothing changed: the caller is where the command began.
        s.messageBase.currentMessageNumber = number;
        return;
    }
    // The target is the joined conference by now, so the append goes to its base and
    // conferenceName below is the target's name. The source message is not killed.
    const AppendOutcome out = appendCopy(s, *copy, "Moved");
    if (out.stored()) {
        const std::string text =
            "Message Moved to " + s.messageBase.conferenceName + " As # " + std::to_string(out.number);
        say(s, setColourWhite, 1, text);
        logCaller(s, LogFlag::Detail, text);
    }
    // Should the home conference be gone now, the caller stays where the move went.
    (void)openConference(s, home);
    s.messageBase.currentMessageNumber = number;
    // Brings the source message back into the shared records, so that the reader goes on with the
    // message the command was given for.
    waitForMessageBase(s);
    (void)loadMessage(s, number);
}

// --- the message editor ----------------------------------------------------------------

namespace {

// One change of the header editor, made on the header as the file holds it;
// a change the files refused is reported.
void change(MessageContext& s, std::int32_t number, const std::function<void(MessageHeader&)>& apply) {
    bool changed = false;
    const bool ok = updateMessageHeader(s, number, [&](MessageHeader& h) {
        // Compared with the header after the change, so that typing the value a field already has
        // writes nothing and reports nothing.
        const MessageHeader before = h;
        apply(h);
        changed = !(h == before);
        return changed;
    });
    if (changed && !ok) reportWriteFailure(s, "Edit", number);
}

// A field typed at a prompt. An empty answer keeps the field.
void editField(MessageContext& s, std::int32_t number, std::string_view prompt, int length, std::string MessageHeader::*field,
               bool date = false, bool withDefault = false) {
    // A named copy, because the prompt's default answer is only a view of the text and must
    // outlive the prompt call.
    const std::string old = s.messageBase.header.*field;
    setColourGreen(s);
    promptInput(s, {.text = prompt, .maxLength = length, .fieldWidth = length,
                    .defaultAnswer = withDefault ? std::string_view(old) : std::string_view(),
                    .guide = true, .date = date});
    const std::string value = toUpper(trimBlanks(s.input.inputAnswer));
    if (value.empty()) return;
    // The value replaces the field in the header handed over by the update, not in the one shown
    // at the prompt, so other fields changed meanwhile are kept.
    change(s, number, [&](MessageHeader& h) { h.*field = value; });
}

// A toggle with its two confirmations; `refuse` may stop it with a message.
template <typename Flag>
void toggle(MessageContext& s, std::int32_t number, Flag MessageHeader::*flag, std::string_view on,
            std::string_view off, const std::function<const char*(const MessageHeader&)>& refuse = {}) {
    const char* refusal = nullptr;
    bool nowOn = false;
    bool changed = false;
    const bool ok = updateMessageHeader(s, number, [&](MessageHeader& h) {
        // Asked inside the update, so the refusal rests on the header about to be changed and not
        // on the one loaded for the prompt.
        if (refuse) refusal = refuse(h);
        if (refusal) return false;
        // Any value other than zero counts as on and becomes 0; zero becomes 1.
        h.*flag = static_cast<Flag>(h.*flag != 0 ? 0 : 1);
        nowOn = h.*flag != 0;
        changed = true;
        return true;
    });
    // The order matters: a refusal and a callback that was not run both leave changed false, and
    // only a change that was asked for can have failed to be written.
    if (refusal) return say(s, setColourRed, 2, refusal);
    if (!changed) return;
    if (!ok) return reportWriteFailure(s, "Edit", number);
    say(s, setColourRed, 2, nowOn ? on : off);
}

void showEditMenu(MessageContext& s) {
    setColourGreen(s);
    printLine(s, 1, "(F)rom, (T)o, (S)ubj, se(C), (E)cho, (D)ate, t(I)me, receive (1)date/(2)time");
    printLine(s, 1, "(R)eturn Req, per(M)anent, (P)assword, (K)ill, refer (#), TE(X)T, (H)as Replies");
}

// Loads the message anew so that the entry code, which gets no number, finds it in the shared
// records. A message that no longer loads ends the edit without a word.
void editText(MessageContext& s, std::int32_t number) {
    waitForMessageBase(s);
    if (loadMessage(s, number) != MessageLookup::Loaded) return;
    enterMessage(s, true);
}

}  // namespace

void editMessage(MessageContext& s) {
    const std::int32_t number = s.messageBase.header.number;
    // Logged on entry, before any change, so the line shows that the editor was opened and not
    // that something was altered.
    logCaller(s, LogFlag::Detail, "Edited Message # " + std::to_string(number));
    // Below this level the caller goes straight to the text; the header menu is for those at or
    // above it.
    if (security(s) < s.cfg.securityMessageSysop) return editText(s, number);
    for (;;) {
        showEditMenu(s);
        setColourGreen(s);
        promptInput(s, {.text = "Message Edit Command, (Enter)=quit", .maxLength = 1, .fieldWidth = 1});
        const std::string answer = toUpper(s.input.inputAnswer);
        if (answer.empty()) return;
        // Each prompt shows the message as the file holds it now.
        (void)loadMessage(s, number);
        // The shared header is compared instead of the load result, so the editor goes on only
        // while it holds the message it was opened for.
        if (s.messageBase.header.number != number) return;  // gone meanwhile
        switch (answer[0]) {
            case 'F':
                editField(s, number, "New From", 25, &MessageHeader::from, false, true);
                break;
            case 'T':
                editField(s, number, "New To", 25, &MessageHeader::to);
                break;
            case 'S':
                editField(s, number, "New Subject", 25, &MessageHeader::subject);
                break;
            case 'C':
                // The lambda stops the switch for a message with a password; returning nullptr
                // lets the toggle go ahead.
                toggle(s, number, &MessageHeader::isPrivate, "Message Now Private ...", "Message Now Public ...",
                       [](const MessageHeader& h) { return h.password.empty() ? nullptr : "Message is Password Protected!"; });
                break;
            case 'E':
                toggle(s, number, &MessageHeader::echo, "Echo Flag On ...", "Echo Flag Off ...");
                break;
            case 'D':
                editField(s, number, "New Date", 8, &MessageHeader::date, true);
                break;
            case 'I':
                editField(s, number, "New Time", 5, &MessageHeader::time);
                break;
            case '1':
                editField(s, number, "New Receive Date", 8, &MessageHeader::receivedDate, true);
                break;
            case '2':
                editField(s, number, "New Receive Time", 5, &MessageHeader::receivedTime);
                break;
            case 'R':
                toggle(s, number, &MessageHeader::returnReceipt, "Message Now is Set for a Receipt ...",
                       "Message Now is Not Set for a Receipt ...");
                break;
            case 'M':
                toggle(s, number, &MessageHeader::permanent, "Message Now Permanent ...", "Message Now Not Permanent ...");
                break;
            case 'P': {
                const std::string old = s.messageBase.header.password;
                setColourGreen(s);
                promptInput(s, {.text = "New Password, (/)=no password", .maxLength = 20, .fieldWidth = 20,
                                .defaultAnswer = old, .guide = true});
                // An empty answer keeps the password, so removing it needs a mark of its own: "/"
                // stores an empty string, which counts as no password.
                const std::string value = toUpper(trimBlanks(s.input.inputAnswer));
                if (value.empty()) break;
                change(s, number, [&](MessageHeader& h) { h.password = value == "/" ? std::string() : value; });
                break;
            }
            case 'K':
                // Flips the active flag, so the same key kills a live message and recovers a
                // killed one. mayKill is not asked here; the level tested on entry stands in for
                // it.
                toggle(s, number, &MessageHeader::active, "Message Now Active ...", "Message Now Killed ...");
                break;
            case '#': {
                const std::string old = std::to_string(s.messageBase.header.referTo);
                setColourGreen(s);
                promptInput(s, {.text = "New Refer Number", .maxLength = 7, .fieldWidth = 7, .defaultAnswer = old});
                const std::string value = trimBlanks(s.input.inputAnswer);
                if (value.empty()) break;
                // A negative number becomes 0, which the message header shows as "None".
                const std::int32_t refer = std::max(0, numberOf(value));
                change(s, number, [&](MessageHeader& h) { h.referTo = refer; });
                break;
            }
            case 'X':
                editText(s, number);
                break;
            case 'H':
                toggle(s, number, &MessageHeader::hasReplies, "Has Replies Flag On ...", "Has Replies Flag Off ...");
                break;
            default:
                break;
        }
    }
}

void installMessageMaintenance(MessageContext& s) {
    ReaderHooks& h = s.reader.hooks;
    // Each lambda works on the context it is called with and captures nothing; its parameter hides
    // the outer one. Kill is bound to the current message's number, so the reader need not pass
    // it.
    h.killMessage = [](MessageContext& s) { killMessage(s, s.messageBase.header.number); };
    h.resetLastRead = [](MessageContext& s) { resetLastRead(s); };
    h.forwardMessage = [](MessageContext& s) { forwardMessage(s); };
    h.moveMessage = [](MessageContext& s) { moveMessage(s); };
    h.editMessage = [](MessageContext& s) { editMessage(s); };
}

}  // namespace varn
