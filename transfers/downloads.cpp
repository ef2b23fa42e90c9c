/*
 * Takes downloads from typed names to booked counters. Names come from flagged files, stacked
 * words or a prompt, are matched against the file index, and enter the queue only after the
 * admission checks; the confirmed queue is run through a protocol and its outcome is read from an
 * abort marker or the DSZ log. Files made on the spot take a second path, sendGeneratedFile, with
 * its own retry loop. Searches and bookings both work through s.files.current, so what is needed
 * later is copied into the queue entry.
 */
#include "transfers/downloads.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "call/call_guards.h"
#include "common/config.h"
#include "files/compression_method.h"
#include "files/file_base.h"
#include "files/protocol_choice.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon_context.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "transfers/bidirectional.h"
#include "transfers/protocol_run.h"
#include "messages/work_directories.h"

namespace fs = std::filesystem;

namespace varn {

namespace {

std::string upper(std::string_view text) {
    std::string out;
    for (char c : text) out += asciiUpper(c);
    return out;
}

void redText(LogonContext& s, std::string_view text) {
    setColourRed(s);
    printPlain(s, 1, text);
}

// A refusal: shown in red and logged without its three leading blanks.
void refuse(LogonContext& s, const std::string& message) {
    // The refusal texts start with three blanks for the screen. A message of three characters or
    // fewer is logged whole, so the cut never passes its end.
    redText(s, message);
    logCaller(s, LogFlag::Main, message.size() > 3 ? std::string_view(message).substr(3) : message);
}

// An unresolvable location counts as absent, and so does a directory.
bool fileOnDisk(const std::string& dosLocation) {
    const PathResult p = resolveDosPath(dosLocation);
    return p.ok() && fs::is_regular_file(p.path);
}

// The file name and extension of a DOS path.
std::string nameOfPath(std::string_view path) {
    // Cuts after the last separator of any kind: C:\FILES\GAME.ZIP and C:GAME.ZIP both give
    // GAME.ZIP. A bare name comes back unchanged.
    const std::size_t cut = path.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Collects what the admission checks need to know about the user. The time used is updated first,
// since minutesLeft would otherwise be as old as the last update.
DownloadCaller callerFacts(LogonContext& s) {
    updateTimeUsed(s);
    const UserRecord& u = s.user.record;
    return DownloadCaller{.minutesLeft = s.guards.minutesLeft,
                          .securityLevel = u.securityLevel,
                          .downloads = u.downloads,
                          .uploads = u.uploads,
                          .downloadK = u.downloadK,
                          .uploadK = u.uploadK,
                          .downloadKToday = u.downloadKToday,
                          .limits = s.user.limits};
}

// Runs the queue's search for one name or pattern from index position 0.
QueueResult queueMatches(LogonContext& s, DownloadQueue& q, std::string pattern, bool quiet) {
    // Quiet silences the two messages about the pattern itself, too generic and nothing found.
    // Refusals, duplicates and queued files are still reported.
    QueueResult result;
    // Only a wildcard in first place is refused: *.ZIP is too generic, G*.ZIP is searched.
    if (!pattern.empty() && (pattern[0] == '*' || pattern[0] == '?')) {
        result.tooGeneric = true;
        if (!quiet) redText(s, "   Wildcard Specification too Generic!");
        return result;
    }
    // One closing dot is dropped, so README. finds README. A pattern that was just a dot becomes
    // empty and ends the search without a message.
    if (!pattern.empty() && pattern.back() == '.') pattern.pop_back();
    if (pattern.empty()) return result;
    const bool wild = pattern.find_first_of("*?") != std::string::npos;
    std::int32_t start = 0;
    while (!q.full()) {
        // Both searches give a negative number when nothing more is found; otherwise they leave
        // the record in s.files.current and its place in indexSearchPosition.
        const std::int32_t n = wild ? findFileByPattern(s, start, pattern) : findFileByName(s, start, pattern);
        if (n < 0) break;
        // Must come before every continue below, or the same record would be found again without
        // end. After a match at position 4 the next search starts at 5.
        start = s.files.indexSearchPosition + 1;
        // Set before the checks, so a file that is found but refused is not also reported as not
        // found.
        result.matched = true;
        // Copied, so the name and location stay those of this match whatever the calls below do to
        // the current record.
        const FileRecord record = s.files.current;
        const int directory = findDirectoryById(s, record.directoryId);
        if (directory == 0) continue;  // not in this conference
        if (q.holds(record.fileName)) {
            redText(s, "   File Already in Batch Download Buffer!");
            continue;
        }
        const FileAreas areas = s.fileAreas();
        // The directory number counts from 1, hence the subtraction; 0 has been skipped above.
        DownloadCandidate f{.fileName = record.fileName,
                            .storedSize = storedFileSize(s),
                            .directorySecurity = areas.directories[static_cast<std::size_t>(directory - 1)].security,
                            .freeFile = record.freeFile != 0,
                            .existsOnDisk = fileOnDisk(record.location)};
        const std::int32_t minutes = transferMinutes(f.storedSize, transferRate(s));
        // The caller's facts are gathered anew for each match, because time runs on during a long
        // search. The queue is passed too, so the check can see what has already been accepted.
        if (const auto refusal = admissionRefusal(q, f, callerFacts(s), minutes)) {
            refuse(s, refusalMessage(*refusal, f, s.user.limits));
            continue;
        }
        // Rounded down to whole kilobytes: 1536 bytes are queued as 1k.
        const std::int32_t k = static_cast<std::int32_t>(f.storedSize / 1024);
        // The record number is kept so that bookDownload can read the record again after the
        // transfer.
        q.add({.fileName = record.fileName,
               .recordNumber = n,
               .location = record.location,
               .kilobytes = k,
               .minutes = minutes,
               .freeFile = f.freeFile});
        setColourYellow(s);
        printPlain(s, 1, "   Ok.  " + record.fileName + ".  " + std::to_string(k) + "k.  " + std::to_string(minutes) +
                             " mins.");
    }
    if (!result.matched && !quiet) redText(s, "No Matching Files Found!");
    return result;
}

// One name asked for or given: with an extension queued as it is, without
// one tried with each compression extension and then bare.
void queueName(LogonContext& s, DownloadQueue& q, const std::string& name) {
    if (name.find('.') != std::string::npos) {
        queueDownloadFile(s, q, name, false);
        return;
    }
    // The candidates are searched quietly and their results combined, so the caller sees one
    // message at most about the pattern, not one per extension.
    bool any = false;
    bool tooGeneric = false;
    // GAME with methods ZIP and ARJ gives GAME.ZIP, GAME.ARJ and GAME. The loop does not stop at a
    // hit, so several of them may be queued. If the method file cannot be resolved, the bare name
    // alone is tried.
    std::vector<std::string> candidates;
    const PathResult methods = resolveDosPath(s.cfg.compressionFile);
    if (methods.ok())
        for (const CompressionMethodRecord& m : readCompressionMethodFile(methods.path))
            if (!m.extension.empty()) candidates.push_back(name + "." + m.extension);
    candidates.push_back(name);
    for (const std::string& c : candidates) {
        const QueueResult r = queueDownloadFile(s, q, c, true);
        any = any || r.matched;
        tooGeneric = tooGeneric || r.tooGeneric;
    }
    if (tooGeneric) redText(s, "   Wildcard Specification too Generic!");
    else if (!any) redText(s, "No Matching Files Found!");
}

// The next name: the first flagged file, a stacked word, or the prompt.
std::string nextDownloadName(LogonContext& s, DownloadQueue& q, StackedWords& words, bool batch) {
    // Takes one flagged file per call, so repeated calls use up the flagged files, then the
    // stacked words, and prompt only after both are empty.
    if (auto flagged = s.files.flagged.takeFirst()) return upper(*flagged);
    if (!words.empty()) return upper(words.take());
    setColourGreen(s);
    if (batch) {
        // Counts files already queued, not names typed: with two queued the prompt asks for number
        // 3, and a refused name leaves the number as it was.
        const std::string prompt =
            "Enter Download Filename # " + std::to_string(q.entries.size() + 1) + ", (Enter)=no more files";
        promptInput(s, {.text = prompt, .maxLength = 12});
    } else {
        promptInput(s, {.text = "Enter Download Filename, (Enter)=abort", .maxLength = 12});
    }
    // An empty name tells collectDownloadNames to stop.
    if (s.input.answerWordCount == 0) return {};
    return upper(s.input.answerWords[0]);
}

// Books one file that went: its record, the callers log and the counters.
void bookDownload(LogonContext& s, const TransferQueueEntry& e, const ProtocolRecord& p) {
    // The record is read afresh by its number, so that changes made since it was queued are not
    // overwritten. If reading or writing fails, the user's counters stay untouched.
    if (!readFileRecord(s, e.recordNumber)) return;
    FileRecord& r = s.files.current;
    r.lastDownloadDate = s.clock.dateText();
    ++r.timesDownloaded;
    if (!writeFileRecord(s, e.recordNumber)) return;
    const bool freeFile = r.freeFile != 0;
    const std::string text = "Download: " + e.fileName + " Completed, Using " + p.name;
    setColourCyan(s);
    printPlain(s, 1, text);
    logCaller(s, LogFlag::Main, freeFile ? text + " (Free)" : text);
    // The file's own download count has gone up by now; a free file just leaves out the user's
    // counters.
    if (freeFile) {
        redText(s, "Free File: " + e.fileName + " - Does Not Affect Your Upload/Download Ratio.");
        return;
    }
    const std::int64_t bytes = storedFileSize(s);
    UserRecord& u = s.user.record;
    ++u.downloads;
    // The running total keeps fractions while the daily one takes whole kilobytes: 1536 bytes add
    // 1.5 here and 1 below.
    u.downloadK += static_cast<double>(bytes) * (1.0 / 1024);
    u.downloadKToday += static_cast<std::int32_t>(bytes / 1024);
}

void reportAborted(LogonContext& s, const std::string& fileName, const ProtocolRecord& p) {
    const std::string text = "Download: " + fileName + " Aborted, Using " + p.name;
    setColourCyan(s);
    printPlain(s, 1, text);
    logCaller(s, LogFlag::Main, text);
}

}  // namespace

// The totals are the queue's own sums, so they cover exactly the files the caller has accepted.
void showTransferHeader(LogonContext& s, std::string_view mode, const ProtocolRecord& p, const DownloadQueue& q,
                        bool listFiles) {
    newLines(s, 1);
    setColourGreen(s);
    printPlain(s, 0, "    Transfer Mode: ");
    setColourYellow(s);
    printPlain(s, 1, mode);
    setColourGreen(s);
    printPlain(s, 0, "Transfer Protocol: ");
    setColourRed(s);
    printPlain(s, 1, p.name);
    if (listFiles) {
        setColourGreen(s);
        printPlain(s, 0, "Downloading Files: ");
        setColourCyan(s);
        for (const TransferQueueEntry& e : q.entries) printPlain(s, 0, e.fileName + " ");
        newLines(s, 1);
    }
    setColourGreen(s);
    printPlain(s, 0, "           Totals: ");
    setColourMagenta(s);
    printPlain(s, 2, std::to_string(q.queuedK) + "k, " + std::to_string(q.queuedMinutes) + " minutes");
    printLine(s, 1, "Begin Transfer Now, (Ctrl-X) Aborts.");
}

std::vector<std::string> queuedLocations(const DownloadQueue& q) {
    std::vector<std::string> out;
    for (const TransferQueueEntry& e : q.entries) out.push_back(e.location);
    return out;
}

// Copies the words out of the answer, because later prompts fill the same input fields. Starting
// at 1 skips the command word; a start past the last word gives an empty list.
StackedWords stackedWordsOf(const LogonContext& s, int first) {
    StackedWords w;
    for (int i = first; i < s.input.answerWordCount; ++i) w.words.push_back(s.input.answerWords[static_cast<std::size_t>(i)]);
    return w;
}

std::int32_t transferRate(const LogonContext& s) {
    // A local session has no line speed, so the configured rate stands in for it. The floor of 300
    // keeps a speed of 0 from reaching the time calculation.
    const std::int32_t rate = s.call.localLogon ? s.cfg.lockedBaudRate : s.call.connectSpeed;
    return std::max<std::int32_t>(rate, 300);
}

QueueResult queueDownloadFile(LogonContext& s, DownloadQueue& q, std::string_view pattern, bool quiet) {
    return queueMatches(s, q, std::string(pattern), quiet);
}

// Returns at once, without a prompt, when the queue is already full. With once set it handles a
// single name, even if that name queued no file or several.
void collectDownloadNames(LogonContext& s, DownloadQueue& q, StackedWords& words, bool batch, bool once) {
    while (!q.full()) {
        const std::string name = nextDownloadName(s, q, words, batch);
        if (name.empty()) return;
        queueName(s, q, name);
        if (once) return;
    }
}

void editDownloadQueue(LogonContext& s, DownloadQueue& q, StackedWords& words) {
    setColourYellow(s);
    promptInput(s, {.text = "Edit Queue: (A)dd or (D)elete Files, (Enter)=abort", .maxLength = 1, .fieldWidth = 1});
    if (s.input.answerWordCount == 0) return;
    // Reading the first character relies on the word count tested just above; an answer without
    // words has already returned.
    const char c = asciiUpper(s.input.inputAnswer[0]);
    if (c == 'A') {
        if (q.full()) {
            redText(s, "Download Queue Full!");
            return;
        }
        collectDownloadNames(s, q, words, true, /*once=*/true);
    } else if (c == 'D') {
        setColourGreen(s);
        promptInput(s, {.text = "File to Delete from Queue, (Enter)=abort", .maxLength = 13});
        if (s.input.answerWordCount == 0) return;
        std::string name = upper(s.input.answerWords[0]);
        // A closing dot is dropped as it is when queueing, so a name typed the same way finds its
        // entry.
        if (!name.empty() && name.back() == '.') name.pop_back();
        if (!q.remove(name)) redText(s, "File Not in Queue!");
    }
}

// Asks for the final decision and records the goodbye choice in the queue. A caller of this
// function that does not offer editing never gets Edit back.
Confirmation lastChance(LogonContext& s, DownloadQueue& q, bool editOffered, bool green) {
    newLines(s, 1);
    if (green) setColourGreen(s);
    else setColourYellow(s);
    const char* text = editOffered ? "Last Chance!  (G)oodbye after Transfer, (A)bort, (E)dit Queue, (S)tart"
                                   : "Last Chance!  (G)oodbye after Transfer, (A)bort, (S)tart";
    promptInput(s, {.text = text, .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "S"});
    // Whatever is not a recognised key means start: Enter, an unknown letter, and also E when
    // editing is not offered.
    const char c = s.input.inputAnswer.empty() ? 'S' : asciiUpper(s.input.inputAnswer[0]);
    if (c == 'A') return Confirmation::Abort;
    if (c == 'E' && editOffered) return Confirmation::Edit;
    // Cleared on each start, so the flag reflects this answer alone. A G without the needed level
    // still starts the transfer, just without the log off.
    q.goodbyeAfterTransfer = false;
    if (c == 'G') {
        if (s.user.record.securityLevel < s.cfg.security(CommandSecurity::Goodbye)) {
            redText(s, "Sorry, Insufficient Security for Auto Log Off!");
        } else {
            q.goodbyeAfterTransfer = true;
        }
    }
    return Confirmation::Start;
}

void processDownloadResults(LogonContext& s, const DownloadQueue& q, const ProtocolRecord& p) {
    if (!p.useDszLog) {
        // Without a log there is no result per file. A marker means that the first queued file is
        // reported aborted and nothing is booked; no marker means that every file is booked.
        const bool aborted = takeAbortMarker(s);
        if (aborted) {
            if (!q.entries.empty()) reportAborted(s, q.entries.front().fileName, p);
            return;
        }
        for (const TransferQueueEntry& e : q.entries) bookDownload(s, e, p);
        return;
    }
    // The answer is not used, since the log decides here, but taking the marker keeps it from
    // being read as the result of a later transfer.
    takeAbortMarker(s);
    // Each queued file is booked once, whatever the log says about it.
    std::set<std::size_t> done;
    for (const DszLogLine& line : readDszLog(dszLogPath(s, "DSZLOG Environment Variable Not Defined"))) {
        if (line.ignored()) continue;
        // The queue size stands for not found, and both searches below stop as soon as an index
        // replaces it. The second search therefore runs only if no full path matched.
        std::size_t at = q.entries.size();
        for (std::size_t i = 0; i < q.entries.size() && at == q.entries.size(); ++i)
            if (upper(q.entries[i].location) == line.path) at = i;
        // A program may name a file by another path: its name and
        // extension then find it among the queued files (a file that was
        // not queued passed no check and is never booked).
        const std::string name = nameOfPath(line.path);
        for (std::size_t i = 0; i < q.entries.size() && at == q.entries.size(); ++i)
            if (q.entries[i].fileName == name) at = i;
        // The first line that counts for a file settles it; a repeated line is skipped, so the
        // counters cannot rise twice. A queued file without any line is neither booked nor
        // reported.
        if (at == q.entries.size() || done.contains(at)) continue;
        done.insert(at);
        if (line.failed()) reportAborted(s, q.entries[at].fileName, p);
        else bookDownload(s, q.entries[at], p);
    }
}

std::optional<ProtocolRecord> chooseTransferProtocol(LogonContext& s, StackedWords& words, std::string_view prompt) {
    char letter = s.user.record.defaultProtocol;
    if (letter == kNoProtocol || static_cast<unsigned char>(letter) <= ' ') {
        // Looks before taking: in D Z GAME.ZIP the Z names the protocol, while a longer word stays
        // for the file names. If the user has a default protocol, this step is skipped and a
        // one-letter word stays in the list.
        if (!words.empty() && words.words[words.next].size() == 1) {
            letter = asciiUpper(words.take()[0]);
        } else {
            letter = chooseProtocol(s, prompt, true);
        }
    }
    // No choice and an unknown letter both return nothing, but only the unknown letter brings a
    // message.
    if (letter == kNoProtocol) return std::nullopt;
    auto p = findProtocol(s, letter);
    if (!p) redText(s, "Protocol Not Available!");
    return p;
}

void downloadCommand(LogonContext& s) {
    if (s.call.localLogon) {
        newLines(s, 1);
        redText(s, "You Cannot Download a File in Local Mode!");
        return;
    }
    StackedWords words = stackedWordsOf(s, 1);
    newLines(s, 1);
    const auto p = chooseTransferProtocol(s, words, "Transfer Protocol, (Enter)=none");
    if (!p) return;
    // The remaining words go along, so file names typed after the command still reach the download
    // queue. The pointer refers to the local p, which lives until the call returns.
    if (p->bidirectional()) {
        bidirectionalTransfer(s, &*p, words);
        return;
    }
    DownloadQueue q;
    // Set before any name is collected, because the queue's limit is what ends
    // collectDownloadNames.
    q.maximum = p->maximumFiles();
    if (p->batch()) {
        setColourCyan(s);
        printPlain(s, 1, "Batch Download Available with Selected Protocol - " + std::to_string(q.maximum) +
                             " Files Maximum.");
    }
    collectDownloadNames(s, q, words, p->batch());
    if (q.entries.empty()) return;
    for (;;) {
        const Confirmation c = lastChance(s, q, /*editOffered=*/true);
        if (c == Confirmation::Abort) return;
        if (c == Confirmation::Start) break;
        editDownloadQueue(s, q, words);
        // Deleting the last entry in the edit step ends the command, as there is nothing left to
        // confirm.
        if (q.entries.empty()) return;
    }
    newLines(s, 1);
    if (q.entries.empty()) {
        redText(s, "No Files to Transfer ...");
        return;
    }
    showTransferHeader(s, p->batch() ? "Batch Download" : "Single File Download", *p, q, true);
    runDownloadProtocol(s, *p, queuedLocations(q));
    newLines(s, 1);
    // Must precede the log off, so that the counters and the callers log are complete when the
    // session ends.
    processDownloadResults(s, q, *p);
    if (q.goodbyeAfterTransfer) logOffAfterTransfer(s);
}

// Sends one file that has no record in the file base. True means that it went, or that a local
// session was given the shell to copy it; callers use this to book the download.
bool sendGeneratedFile(LogonContext& s, const GeneratedFile& f) {
    if (s.call.localLogon) {
        localTransferShell(s, f.localText);
        return true;
    }
    StackedWords none;
    char letter = s.user.record.defaultProtocol;
    if (letter == kNoProtocol || static_cast<unsigned char>(letter) <= ' ')
        letter = chooseProtocol(s, "Transfer Protocol, (Enter)=abort transfer", true);
    if (letter == kNoProtocol) return false;
    const auto p = findProtocol(s, letter);
    if (!p) return false;
    const std::string dosPath = f.directory + "\\" + f.fileName;
    const PathResult linux = resolveDosPath(dosPath);
    // An unresolvable path or an unreadable size counts as 0 bytes, so the file is then announced
    // as 0k.
    std::error_code ec;
    const std::int64_t size = linux.ok() ? static_cast<std::int64_t>(fs::file_size(linux.path, ec)) : 0;
    const std::int64_t bytes = ec ? 0 : size;
    const std::int32_t minutes = transferMinutes(bytes, transferRate(s));
    // Each failed transfer leads back to the last chance question, so the loop ends by abort, lack
    // of time or success.
    for (;;) {
        // Made new for every attempt and used just for its goodbye flag; the file itself is never
        // added to it.
        DownloadQueue q;
        if (lastChance(s, q, /*editOffered=*/false) == Confirmation::Abort) return false;
        newLines(s, 1);
        setColourGreen(s);
        printPlain(s, 0, "    Transfer Mode: ");
        setColourYellow(s);
        printPlain(s, 1, f.modeText);
        setColourGreen(s);
        printPlain(s, 0, "Transfer Protocol: ");
        setColourRed(s);
        printPlain(s, 1, p->name);
        setColourGreen(s);
        printPlain(s, 0, " Downloading File: ");
        setColourCyan(s);
        printPlain(s, 1, f.fileName);
        setColourGreen(s);
        printPlain(s, 0, "            Total: ");
        setColourMagenta(s);
        printPlain(s, 2, std::to_string(bytes / 1024) + "k, " + std::to_string(minutes) + " minutes");
        // Checked within the loop, because a failed attempt has used up time that the next one
        // would need.
        updateTimeUsed(s);
        if (minutes > s.guards.minutesLeft) {
            redText(s, f.tooLongText);
            return false;
        }
        printLine(s, 1, "Begin Transfer Now, (Ctrl-X) Aborts.");
        const char* logVariable = std::getenv("DSZLOG");
        if (p->useDszLog && (!logVariable || !*logVariable)) {
            // The generated file is not left behind in the scratch directory.
            if (linux.ok()) emptyWorkDirectory(s, fs::path(linux.path).parent_path().string());
            fatalError(s, "DSZLOG Environment Variable Not Defined!");
        }
        runDownloadProtocol(s, *p, {dosPath});
        // Stays false in the log case until a line names this file; the first such line that is
        // not ignored decides.
        bool ok = false;
        if (!p->useDszLog) {
            ok = !takeAbortMarker(s);
        } else {
            takeAbortMarker(s);
            for (const DszLogLine& line : readDszLog(dszLogPath(s, "DSZLOG Environment Variable Not Defined!"))) {
                if (line.ignored() || nameOfPath(line.path) != upper(f.fileName)) continue;
                ok = !line.failed();
                break;
            }
        }
        if (!ok) {
            redText(s, "Transfer was Unsuccessful.");
            continue;
        }
        redText(s, f.successText);
        // Called before any log off, so that the follow-up work happens in both endings.
        if (f.onSent) f.onSent();
        // What the calling code would do after a return has to happen before the log off: the
        // counters are raised if asked for, and the scratch directory is emptied. Without goodbye
        // both are left to the calling code.
        if (q.goodbyeAfterTransfer) {
            if (f.bookDownload) {
                UserRecord& u = s.user.record;
                ++u.downloads;
                u.downloadK += static_cast<double>(bytes) * (1.0 / 1024);
                logCaller(s, LogFlag::Main, f.logText);
            }
            if (linux.ok()) emptyWorkDirectory(s, fs::path(linux.path).parent_path().string());
            logOffAfterTransfer(s);
        }
        return true;
    }
}

// Fills in the fixed texts for an extract file and leaves bookDownload at its default. The
// extension is used for both the file name and the local instructions, so the two agree.
bool sendGeneratedFile(LogonContext& s, std::string_view extension, const std::string& directory) {
    const std::string ext(extension);
    return sendGeneratedFile(
        s, GeneratedFile{.directory = directory,
                         .fileName = "EXTRACT." + ext,
                         .modeText = "Downloading Extract File",
                         .localText = "Copy EXTRACT." + ext + " File Out of Scratch Directory, Then Use 'EXIT' to Return",
                         .logText = "Downloaded Extract File",
                         .tooLongText = "Insufficient Time for Extract File Transfer!",
                         .successText = "Extract File Successfully Transferred."});
}

}  // namespace varn

namespace varn {

// Gives other parts, such as the extract check of the archive viewer, the same facts as the queue
// uses. Calling it also updates the time used.
DownloadCaller downloadCallerOf(LogonContext& s) { return callerFacts(s); }

}  // namespace varn
