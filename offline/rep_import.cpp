/*
 * Turns a reply packet into stored messages and pointer changes. importReplies checks the file's
 * size and loads it; importRepBytes has readRepMessages split the bytes and takes the messages in
 * file order. Control messages change the scan selection and last-read pointers in the user
 * record, while the others get their stored header from admit, or a refusal, and are appended to
 * the base. Both paths share the one message base held in the context, so a conference has to be
 * opened before its file header is read or a message is stored. The joined conference is opened
 * again at the end if another was left open.
 */
#include "offline/rep_import.h"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/call_services.h"
#include "common/leading_number.h"
#include "common/names.h"
#include "line/output.h"
#include "messages/conference_join.h"
#include "messages/message_base.h"
#include "messages/message_base_state.h"
#include "messages/message_context.h"
#include "messages/message_text.h"
#include "offline/rep_reader.h"
#include "platform/ascii.h"
#include "transfers/archive_methods.h"
#include "users/user_file.h"
#include "messages/work_directories.h"

namespace varn {

namespace fs = std::filesystem;

namespace {

constexpr std::int16_t kMaxMessagesEntered = 32767;

int security(const MessageContext& s) { return s.user.record.securityLevel; }

// Only text is folded to upper case, so prefix must be given in capitals.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (asciiUpper(text[i]) != prefix[i]) return false;
    return true;
}

bool isControlName(std::string_view to) { return to == "MARKMAIL" || to == "QMAIL" || to == "VARNELLE"; }

// A date MM-DD-YY or a time HH:MM as the packet gives it, when well formed.
bool wellFormed(std::string_view text, std::string_view pattern) {
    // A 9 in the pattern stands for any digit and every other character for itself. Only the shape
    // is tested, not the range of month, day or hour.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '9' ? !isAsciiDigit(text[i]) : text[i] != pattern[i]) return false;
    }
    return true;
}

void cyanLine(MessageContext& s, std::string_view text) {
    setColourCyan(s);
    printLine(s, 1, text);
}

// Joins conference n for the import unless it is open already. False when
// the caller may not enter it or it does not exist.
// (A control message's pointer may have opened a conference the caller may
// not join: being open is no permission.)
bool reachConference(MessageContext& s, long n, int joined) {
    // The range test comes first because n indexes conferenceAccess. It also stops the -1 the
    // reader gives for a conference field that is not a number.
    if (n < 0 || n >= kConferenceCount) return false;
    if (n != joined && s.user.conferenceAccess[static_cast<std::size_t>(n)] != 'X') return false;
    if (s.messageBase.isOpen() && s.messageBase.conferenceNumber == n) return true;
    return openConference(s, static_cast<int>(n));
}

void setPointer(MessageContext& s, int n, std::string_view value) {
    // The limits leave room to add a negative value to the high message number within 32 bits. A
    // result of 0 leaves the pointer as it was.
    const std::int32_t v = leadingInteger(value, -2000000000, 2000000000);
    if (v == 0) return;
    if (!openConference(s, n)) return;
    waitForMessageBase(s);
    std::int32_t& last = s.user.record.lastReadMessage[static_cast<std::size_t>(n)];
    if (v > 0) {
        last = v;
    } else {
        // A negative value counts back from the newest message: with a high number of 500, -50
        // sets the pointer to 450, and -600 would give -100, which is stored as 0.
        const std::int32_t to = s.messageBase.fileHeader().highMessageNumber + v;
        last = to < 0 ? 0 : to;
    }
}

// ADD, DROP and RESET act on conferences 0 to 199.
void controlMessage(MessageContext& s, const RepMessage& m) {
    if (m.conference < 0 || m.conference >= kConferenceCount) return;
    const int n = static_cast<int>(m.conference);
    const std::string& subject = m.header.subject;
    if (subject.starts_with("ADD")) {
        s.user.scanSelection[static_cast<std::size_t>(n)] = 'X';
        // "ADD 120" selects the conference and hands "120" to setPointer; a bare "ADD" selects it
        // and leaves the pointer alone.
        if (subject.size() > 4) setPointer(s, n, std::string_view(subject).substr(4));
    } else if (subject == "DROP") {
        s.user.scanSelection[static_cast<std::size_t>(n)] = ' ';
    } else if (subject.starts_with("RESET ")) {
        setPointer(s, n, std::string_view(subject).substr(6));
    }
}

bool knownUser(MessageContext& s, const std::string& name) {
    // The caller's own record number is put back after the search, so looking up a recipient
    // cannot leave the call pointing at another user's record.
    const std::int32_t own = s.call.userRecordNumber;
    const bool found = !name.empty() && findUser(s, name);
    s.call.userRecordNumber = own;
    return found;
}

// The header the message is stored with, or none when it may not be stored.
std::optional<MessageHeader> admit(MessageContext& s, const RepMessage& m, bool& noEcho) {
    MessageHeader h;
    std::string subject = m.header.subject;
    bool receipt = false;
    noEcho = false;
    // The marks are looked for in this order, each once: "RRRNE:Hello" asks for a receipt, turns
    // the echo off and leaves "Hello", while "NE:RRRHello" only turns the echo off and keeps
    // "RRRHello" as the subject.
    if (startsWithNoCase(subject, "RRR")) {
        receipt = true;
        subject.erase(0, 3);
    }
    if (startsWithNoCase(subject, "NE:")) {
        noEcho = true;
        subject.erase(0, 3);
    }
    const bool echoConference = s.messageBase.echoConference;
    h.subject = subject;
    // Only a net node may name the sender, as it carries other people's messages; for an ordinary
    // caller the packet's name is ignored and the call's own name is used.
    h.from = s.user.record.qwkNetNode != 0 ? toUpper(m.header.from) : s.call.callerName;
    h.to = toUpper(m.header.to);
    if (h.to.empty()) h.to = std::string(kRecipientAll);
    // This follows the default for an empty recipient, so below this level even a message with a
    // blank name goes to the SysOp.
    if (security(s) < s.cfg.security(CommandSecurity::MessageToAnyone)) h.to = toUpper(s.cfg.sysopName);
    // The SysOp is always a recipient, as the entry's (S)ysOp answer is.
    const bool special = h.to == kRecipientAll || h.to == kRecipientUserName || h.to == toUpper(s.cfg.sysopName) ||
                         matchSecurityRange(h.to, 0) != SecurityRangeMatch::NotARange;
    if (!special && s.cfg.verifyMessageRecipient != 0 && !echoConference && !knownUser(s, h.to)) {
        cyanLine(s, "Message to " + h.to + " Not Imported: Not a User.");
        return std::nullopt;
    }
    // A receipt that is not allowed is dropped without refusing the message.
    h.returnReceipt = receipt && security(s) >= s.cfg.securityReturnReceipt && h.to != kRecipientAll && !echoConference;
    h.password = m.header.password == "^^" ? std::string() : m.header.password;
    h.isPrivate = m.isPrivate ? 1 : 0;
    h.active = m.active ? 1 : 0;
    // The reader's value is never negative but may be wider than 32 bits; above 2,000,000,000 it
    // becomes 0, meaning no reference, so the cast cannot change a number.
    h.referTo = static_cast<std::int32_t>(m.referTo > 2000000000 ? 0 : m.referTo);
    h.echo = echoConference && !noEcho ? 1 : 0;
    std::string date = m.header.date;
    for (char& c : date)
        if (c == '-') c = '/';
    // With the dashes turned to slashes, "03-15-24" is kept as "03/15/24"; "3-15-24" is one
    // character short and gets today's date instead.
    h.date = wellFormed(date, "99/99/99") ? date : s.clock.dateText();
    h.time = wellFormed(m.header.time, "99:99") ? m.header.time : s.clock.timeText().substr(0, 5);
    return h;
}

void importMessage(MessageContext& s, const RepMessage& m, const ImportOptions& options, int joined,
                   ImportResult& result) {
    // This must come first: the steps below read and write whichever base is open, and admit takes
    // the echo setting from it.
    if (!reachConference(s, m.conference, joined)) {
        ++result.refused;
        return;
    }
    if (security(s) < s.cfg.securityEnterMessage) {
        cyanLine(s, "Message Not Imported: Insufficient Security to Enter Messages.");
        ++result.refused;
        return;
    }
    waitForMessageBase(s);
    // The file header is read only after the wait, as in setPointer.
    if (s.messageBase.fileHeader().highMessageNumber >= kMessageBaseFullNumber) {
        cyanLine(s, "Message Not Imported: the Message Base is Full.");
        ++result.refused;
        return;
    }
    bool noEcho = false;
    std::optional<MessageHeader> h = admit(s, m, noEcho);
    if (!h) {
        ++result.refused;
        return;
    }
    std::vector<std::string> lines = m.lines;
    // A message without text is stored with one blank line.
    if (lines.empty()) lines.emplace_back(" ");
    const JoinedText text = joinTextLines(lines);
    const AppendOutcome out = s.messageBase.base->append(*h, text.bytes, AppendMode::NewNumber);
    if (!out.stored()) {
        if (out.status == StoreStatus::WriteFailed) {
            // The work directory is emptied before the fatal error is raised. Other store failures
            // refuse this one message and the import goes on with the next.
            if (!options.scratch.empty()) emptyWorkDirectory(s, options.scratch);
            fatalError(s, "Disk Full");
        }
        cyanLine(s, "Message Not Imported: the Message Base is Unavailable.");
        ++result.refused;
        return;
    }
    const auto n = static_cast<std::size_t>(s.messageBase.conferenceNumber);
    // Each later message imported into the same conference overwrites this, so the pointer ends at
    // the last one stored there.
    if (options.setPointersToImported) s.user.record.lastReadMessage[n] = out.number;
    const std::string number = std::to_string(out.number);
    logCaller(s, LogFlag::Detail, "Message Left: " + s.messageBase.conferenceName + " # " + number + " (From Offline)");
    cyanLine(s, "Message # " + number + " Left in " + s.messageBase.conferenceName + " Conference.");
    if (out.header.referTo != 0) (void)markMessageReplied(s, out.header.referTo);
    // The count stops at 32767, the largest signed 16-bit value, instead of wrapping to a negative
    // number.
    if (s.user.record.messagesEntered < kMaxMessagesEntered) ++s.user.record.messagesEntered;
    ++result.imported;
}

}  // namespace

ImportResult importRepBytes(MessageContext& s, std::span<const std::uint8_t> bytes, const ImportOptions& options) {
    ImportResult result;
    const RepRead read = readRepMessages(bytes);
    // Taken before the loop, since messages may open other conferences; the access exemption in
    // reachConference and the reopening below both depend on it.
    const int joined = s.conference.currentConferenceNumber;
    for (const RepMessage& m : read.messages) {
        if (isControlName(m.header.to)) {
            controlMessage(s, m);
            ++result.controls;
            continue;
        }
        importMessage(s, m, options, joined, result);
    }
    result.damage = read.error;
    // The damage is reported after the loop, so the messages read before it are already imported:
    // a bad block count in message 4 still lets messages 1 to 3 through.
    if (!read.error.empty()) {
        setColourRed(s);
        printLine(s, 1, "REP Packet Damaged (" + read.error + "); the Rest is Not Imported.");
        logCaller(s, LogFlag::Detail, "REP Packet Damaged: " + read.error);
    }
    if (!s.messageBase.isOpen() || s.messageBase.conferenceNumber != joined) (void)openConference(s, joined);
    return result;
}

ImportResult importReplies(MessageContext& s, const fs::path& msgFile, const ImportOptions& options) {
    std::error_code ec;
    const auto size = fs::file_size(msgFile, ec);
    // Passing an error code keeps file_size from throwing; any failure to get the size ends here
    // with an empty result.
    if (ec) {
        newLines(s, 1);
        return {};
    }
    // Tested before reading because the whole file is held in memory. A file of exactly the limit
    // is still accepted.
    if (size > kMaxRepFileSize) {
        ImportResult result;
        result.damage = "too large";
        setColourRed(s);
        printLine(s, 1, "REP Packet Too Large; Nothing Imported.");
        return result;
    }
    std::ifstream in(msgFile, std::ios::binary);
    // The extra parentheses round the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return importRepBytes(s, bytes, options);
}

}  // namespace varn
