// Downloads: the D command (protocol, names, the queue and its checks, the
// confirmation, the run and the booking), the booking of a protocol's
// result, and the one-file download of a file the system made (an extract,
// a capture file, a packet).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/protocol_file.h"
#include "transfers/transfer_queue.h"

namespace varn {

class LogonContext;

// The words typed after a command, taken one at a time.
struct StackedWords {
    std::vector<std::string> words;
    std::size_t next = 0;
    bool empty() const { return next >= words.size(); }
    std::string take() { return empty() ? std::string() : words[next++]; }
};
// The words of the last answer from the one at index first (0 = the command).
StackedWords stackedWordsOf(const LogonContext& s, int first);

// The connect rate transfer times are counted at.
std::int32_t transferRate(const LogonContext& s);

// What queueDownloadFile found.
struct QueueResult {
    bool matched = false;    // at least one file matched the name or pattern
    bool tooGeneric = false; // the pattern began with a wildcard
};
// Adds every accessible match of the pattern to the queue, one line per
// file; quiet leaves out "too generic" and "no matching files".
QueueResult queueDownloadFile(LogonContext& s, DownloadQueue& q, std::string_view pattern, bool quiet);

// Collects names while the queue is not full: the flagged files first, then
// the stacked words, then the prompt; a name without extension is tried
// with each compression method's extension and then bare.
void collectDownloadNames(LogonContext& s, DownloadQueue& q, StackedWords& words, bool batch, bool once = false);

// The edit of the queue at "Last Chance!": add or delete a file.
void editDownloadQueue(LogonContext& s, DownloadQueue& q, StackedWords& words);

// "Last Chance!" (yellow, green for the bidirectional transfer) with the
// edit offered or not: (A)bort, (E)dit (only when offered), or the start,
// with the goodbye-after-transfer flag set for (G) when the caller's
// security allows it.
enum class Confirmation { Abort, Edit, Start };
Confirmation lastChance(LogonContext& s, DownloadQueue& q, bool editOffered, bool green = false);

// Books the result of the run for the queued files (DSZLOG or ABORT).
void processDownloadResults(LogonContext& s, const DownloadQueue& q, const ProtocolRecord& p);

// The D command.
void downloadCommand(LogonContext& s);

// The protocol for a transfer: the caller's default, else a one-character
// stacked word, else the menu with prompt. None when the caller chose N or
// a letter not in the protocol file ("Protocol Not Available!").
// The transfer's header ("Transfer Mode:" to "Begin Transfer Now") with the
// queued names when listFiles is set.
void showTransferHeader(LogonContext& s, std::string_view mode, const ProtocolRecord& p, const DownloadQueue& q,
                        bool listFiles);
std::vector<std::string> queuedLocations(const DownloadQueue& q);

std::optional<ProtocolRecord> chooseTransferProtocol(LogonContext& s, StackedWords& words, std::string_view prompt);

// Sends directory\fileName alone, with its own texts: true when it went
// (false for an abort or a failure the caller chose not to retry). With the
// goodbye flag the caller is booked and logged off here.
struct GeneratedFile {
    std::string directory;   // DOS or Linux path of the directory holding it
    std::string fileName;    // EXTRACT.ZIP
    std::string modeText;    // "Downloading Extract File"
    std::string localText;   // the local-mode shell's message
    std::string logText;     // "Downloaded Extract File"
    std::string tooLongText; // "Insufficient Time for Extract File Transfer!"
    std::string successText; // "Extract File Successfully Transferred."
    // Whether a log-off after the transfer books it (and logs logText)
    // first; a capture file is never counted.
    bool bookDownload = true;
    // Run once the file has arrived, before a log-off after the transfer.
    std::function<void()> onSent = {};
};
bool sendGeneratedFile(LogonContext& s, const GeneratedFile& f);
// What the admission checks know of the caller now.
DownloadCaller downloadCallerOf(LogonContext& s);
// The extract file EXTRACT.<ext> in the directory.
bool sendGeneratedFile(LogonContext& s, std::string_view extension, const std::string& directory);

}  // namespace varn
