/*
 * Carries a two-way transfer from the first check to the final booking. A protocol is settled
 * first, because it limits the download queue; then upload names and download names are collected
 * and may be edited until the caller starts or aborts. One protocol run moves both directions,
 * after which the downloads are booked from the queue and the uploads are processed. The stacked
 * words are shared by all these steps, each taking what it needs from the front.
 */
#include "transfers/bidirectional.h"

#include <string>

#include "common/config.h"
#include "displays/display_file.h"
#include "files/protocol_choice.h"
#include "files/protocol_file.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon_context.h"
#include "platform/ascii.h"
#include "transfers/downloads.h"
#include "transfers/protocol_run.h"
#include "transfers/uploads.h"

namespace varn {

namespace {

void redText(LogonContext& s, std::string_view text) {
    setColourRed(s);
    printPlain(s, 1, text);
}

// The protocol of BI: the default, a one-character word or the menu; a
// protocol not of kind B is refused, and the menu is offered once more.
std::optional<ProtocolRecord> chooseBidirectional(LogonContext& s, StackedWords& words) {
    char letter = s.user.record.defaultProtocol;
    // The cast keeps characters above 127 from counting as negative, and so as blank, where char
    // is signed.
    if (letter == kNoProtocol || static_cast<unsigned char>(letter) <= ' ') {
        // Looks at the next word without taking it. In BI Z GAME.ZIP the Z is taken as the
        // protocol; in BI GAME.ZIP the long word stays for the name entry.
        if (!words.empty() && words.words[words.next].size() == 1) {
            letter = asciiUpper(words.take()[0]);
        } else {
            letter = chooseProtocol(s, "Transfer Protocol, (Enter)=none", true);
        }
    }
    // The count allows one retry: a wrong kind at 0 brings the menu, a second one at 1 ends the
    // choice. An unknown letter ends it at once.
    for (int offered = 0;; ++offered) {
        if (letter == kNoProtocol) return std::nullopt;
        auto p = findProtocol(s, letter);
        if (!p) {
            redText(s, "Protocol Not Available!");
            return std::nullopt;
        }
        if (p->bidirectional()) return p;
        redText(s, "That is not a Bidirectional Protocol!");
        if (offered >= 1) return std::nullopt;
        letter = chooseProtocol(s, "Transfer Protocol, (Enter)=none", true);
    }
}

}  // namespace

void bidirectionalTransfer(LogonContext& s, const ProtocolRecord* chosen, StackedWords& words) {
    DownloadQueue q;
    newLines(s, 1);
    if (s.call.localLogon) {
        redText(s, "You Cannot do a Bidirectional Transfer in Local Mode!");
        return;
    }
    if (uploadsBlockedByEvent(s)) {
        redText(s, "Sorry, Uploads are Currently Restricted due to Upcoming Event.");
        return;
    }
    std::optional<ProtocolRecord> p;
    // A protocol handed in by another command is used without asking, and its words have not been
    // used up.
    if (chosen) p = *chosen;
    else p = chooseBidirectional(s, words);
    if (!p) return;
    // Must be set before names are collected, as collecting stops when the queue is full.
    q.maximum = p->useListFile ? kMaxQueuedFiles : 7;

    showUploadSpace(s);
    s.display.nonStop = false;
    s.display.breakAllowed = true;
    showDisplayFile(s, s.cfg.uploadInfoFile);
    newLines(s, 1);
    setColourCyan(s);
    printPlain(s, 1, "Bidirectional Transfer: " + std::to_string(q.maximum) +
                         " Files Max. for Download, 99 Files Max. for Upload.");
    batchNameEntry(s, words, /*edit=*/false);
    collectDownloadNames(s, q, words, /*batch=*/true);

    for (;;) {
        const Confirmation c = lastChance(s, q, /*editOffered=*/true, /*green=*/true);
        if (c == Confirmation::Abort) return;
        if (c == Confirmation::Start) break;
        setColourMagenta(s);
        promptInput(s, {.text = "Edit Queue: (U)pload or (D)ownload, (Enter)=abort", .maxLength = 1, .fieldWidth = 1});
        // Enter drops just the edit; the loop then asks the last chance question again.
        if (s.input.answerWordCount == 0) continue;
        const char which = asciiUpper(s.input.inputAnswer[0]);
        if (which == 'U') batchNameEntry(s, words, /*edit=*/true);
        else if (which == 'D') editDownloadQueue(s, q, words);
    }
    // With nothing queued the header leaves out its list of files, and the run goes on for the
    // uploads alone.
    showTransferHeader(s, "Bidirectional Batch Upload/Batch Download", *p, q, !q.entries.empty());
    // Files of an earlier batch must be gone before the protocol runs; if they cannot be cleared,
    // no transfer starts.
    if (!emptyBatchDirectory(s)) {
        redText(s, kUploadsNotAvailable);
        return;
    }
    runDownloadProtocol(s, *p, queuedLocations(q));
    newLines(s, 1);
    processDownloadResults(s, q, *p);
    // Comes last because it also receives the goodbye choice, and by now the downloads are booked.
    processUploads(s, p->name, q.goodbyeAfterTransfer);
}

void bidirectionalCommand(LogonContext& s) {
    StackedWords words = stackedWordsOf(s, 1);
    bidirectionalTransfer(s, nullptr, words);
}

}  // namespace varn
