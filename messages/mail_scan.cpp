/*
 * Counts or lists the caller's waiting mail by reading message indexes in chunks. The two entry
 * points settle which scan is wanted, from typed words or prompts, and then run the table over
 * many conferences or the list for the joined one. The table opens each conference in turn, which
 * replaces the joined conference and its message base, so scanConferencesForMail saves where the
 * caller was and goes back afterwards. The way the table ended decides what is cleaned up after
 * it.
 */
#include "messages/mail_scan.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "common/call_services.h"
#include "common/config.h"
#include "common/names.h"
#include "line/input.h"
#include "line/output.h"
#include "messages/conference_join.h"
#include "messages/message_context.h"
#include "platform/ascii.h"

namespace varn {

namespace {

// The index is read in chunks of 476 records (39,984 bytes).
constexpr int kScanChunk = 476;
// A row of the table: the name at column 0, the two counts at 41 and 50.
constexpr std::size_t kRowWidth = 70;
// These match the heading lines: 40 dashes and a blank lead to column 41, 8 more dashes and a
// blank to column 50.
constexpr std::size_t kTotalColumn = 41;
constexpr std::size_t kToYouColumn = 50;

int security(const MessageContext& s) { return s.user.record.securityLevel; }
const std::string& callerName(const MessageContext& s) { return s.call.callerName; }

// The default decides unclear answers: with "Y" anything but a no counts as yes, with "N" only a
// yes does.
bool askYesNo(MessageContext& s, void (*colour)(Terminal&), std::string_view text, std::string_view defaultAnswer) {
    colour(s);
    promptInput(s, {.text = text, .maxLength = 1, .fieldWidth = 1, .defaultAnswer = defaultAnswer});
    return defaultAnswer == "Y" ? !s.input.answerIsNo : s.input.answerIsYes;
}

struct NewMail {
    long total = 0;
    long toYou = 0;
};

// The active messages of the joined conference from number `first` on that
// the caller may see, and those addressed to them.
NewMail countNewMail(MessageContext& s, std::int32_t first) {
    NewMail mail;
    MessageBase& base = *s.messageBase.base;
    const int sec = security(s);
    // The start must not lie below the lowest message number: readIndexRecords would begin at the
    // lowest one while n still counts from the start, and messages could be counted twice.
    for (std::int32_t n = first;;) {
        const std::vector<IndexRecord> chunk = base.readIndexRecords(n, kScanChunk);
        if (chunk.empty()) break;
        for (const IndexRecord& x : chunk) {
            if (x.headerRecord == 0 || x.active == 0) continue;
            if (addressedToCaller(x.to, callerName(s), sec)) {
                ++mail.total;
                ++mail.toYou;
            } else if (x.from == callerName(s) || x.isPrivate == 0 || sec >= s.cfg.securityReadPrivate) {
                // Mail to others counts if the caller wrote it, if it is public, or if the
                // caller's level reaches securityReadPrivate.
                ++mail.total;
            }
        }
        n += static_cast<std::int32_t>(chunk.size());
    }
    return mail;
}

// Overwrites in place and cuts the text at the end of the row, so the row keeps its width and
// later columns do not shift.
void put(std::string& row, std::size_t column, std::string_view text) {
    if (column >= row.size()) return;
    row.replace(column, std::min(text.size(), row.size() - column), text.substr(0, row.size() - column));
}

enum class TableEnd { Finished, NotAvailable, MoreNo, Aborted };

// The rows; the caller stays in whichever conference was opened last.
TableEnd tableRows(MessageContext& s, bool selectedOnly) {
    for (int n = 0; n < kConferenceCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        if (s.user.conferenceAccess[i] != 'X') continue;
        if (selectedOnly && s.user.scanSelection[i] != 'X') continue;
        // One missing conference ends the whole table, not just its row.
        if (!openConference(s, n) || !s.messageBase.isOpen()) return TableEnd::NotAvailable;
        waitForMessageBase(s);
        const std::int32_t lastRead = s.user.record.lastReadMessage[i];
        // With last read 120 and lowest message 101 the scan starts at 121; with last read 50 it
        // starts at 101. The test for INT32_MAX keeps the addition from overflowing.
        const std::int32_t first =
            std::max<std::int32_t>(lastRead < INT32_MAX ? lastRead + 1 : lastRead, s.messageBase.fileHeader().lowMessageNumber);
        const NewMail mail = countNewMail(s, first);

        std::string row(kRowWidth, ' ');
        put(row, 0, s.conference.currentConference.name.substr(0, kTotalColumn - 1));
        put(row, kTotalColumn, std::to_string(mail.total));
        put(row, kToYouColumn, std::to_string(mail.toYou));
        setColourGreen(s);
        printPlain(s, 1, trimRight(row));

        ++s.display.linesSinceMore;
        if (morePrompt(s)) return TableEnd::MoreNo;
        if (checkAbortKeys(s)) {
            setColourRed(s);
            printLine(s, 2, "Scan Aborted!");
            return TableEnd::Aborted;
        }
    }
    return TableEnd::Finished;
}

}  // namespace

void scanConferencesForMail(MessageContext& s, bool selectedOnly) {
    logCaller(s, LogFlag::Detail, "Scanning Conferences for New Messages");
    const int home = s.conference.currentConferenceNumber;
    const std::int32_t homeMessage = s.messageBase.currentMessageNumber;
    s.display.linesSinceMore = 0;
    setColourRed(s);
    printLine(s, 1, "                                          Total   # Msgs");
    printLine(s, 1, "Conference                               New Msgs To You");
    printLine(s, 1, "---------------------------------------- -------- -------");

    const TableEnd end = tableRows(s, selectedOnly);

    // The result is judged by the number on the next line: if home could not be opened, its
    // message number is not put on another conference.
    if (s.conference.currentConferenceNumber != home || !s.messageBase.isOpen()) (void)openConference(s, home);
    // Needed even when the table ended at home, because openConference set the message number to 0
    // there.
    if (s.conference.currentConferenceNumber == home) s.messageBase.currentMessageNumber = homeMessage;
    if (end != TableEnd::Aborted) newLines(s, 1);
    if (end == TableEnd::MoreNo || end == TableEnd::Aborted) {
        s.display.nonStop = false;
        s.display.breakAllowed = true;
    }
}

void listUnreceivedMail(MessageContext& s) {
    MessageBaseState& mb = s.messageBase;
    waitForMessageBase(s);
    logCaller(s, LogFlag::Detail, "Scanning for Unread Mail");
    setColourCyan(s);
    printPlain(s, 1, "Messages To You in " + s.conference.currentConference.name + " Conference that are Unread:");
    if (mb.base) {
        for (std::int32_t n = mb.fileHeader().lowMessageNumber;;) {
            const std::vector<IndexRecord> chunk = mb.base->readIndexRecords(n, kScanChunk);
            if (chunk.empty()) break;
            for (std::size_t k = 0; k < chunk.size(); ++k) {
                const IndexRecord& x = chunk[k];
                if (x.headerRecord == 0 || x.active == 0 || x.to != callerName(s)) continue;
                // The number comes from the position in the index: with n at 577, entry 3 is
                // message 580.
                const std::int32_t number = n + static_cast<std::int32_t>(k);
                const std::optional<MessageHeader> h = mb.base->readMessageHeader(x.headerRecord);
                // A header with another number does not belong to this index entry and is passed
                // over, as in loadMessage.
                if (h && h->number == number && h->receivedDate.empty()) printPlain(s, 0, std::to_string(number) + " ");
            }
            n += static_cast<std::int32_t>(chunk.size());
        }
    }
    newLines(s, 2);
}

void mailScanAtLogon(MessageContext& s) {
    if (!askYesNo(s, setColourYellow, "Scan for New Mail in Selected Conferences", "Y")) {
        newLines(s, 1);
        return;
    }
    scanConferencesForMail(s, true);
}

void mailScanCommand(MessageContext& s) {
    // The words typed with the command, before the questions replace them.
    std::vector<std::string> words;
    for (int i = 1; i < s.input.answerWordCount; ++i) words.push_back(toUpper(s.input.answerWords[static_cast<std::size_t>(i)]));
    const bool onlyHere = !words.empty()
                              ? words[0][0] == 'Y'
                              : askYesNo(s, setColourYellow, "Scan Only this Conference for All Unreceived Mail to you", "N");
    if (onlyHere) return listUnreceivedMail(s);
    // The tests on typed words follow the defaults of their questions: the first word must begin
    // with Y to mean yes, the second means yes unless it begins with N. "Y N N" therefore scans
    // every allowed conference without either question.
    const bool selectedOnly =
        words.size() > 1 ? words[1][0] != 'N'
                         : askYesNo(s, setColourGreen, "Scan only those Conferences which you have Selected to Scan", "Y");
    scanConferencesForMail(s, selectedOnly);
}

}  // namespace varn
