/*
 * Collects messages in a text file as the caller reads them and later sends that file, packed or
 * plain; it also announces and sends the file attached to a message. The reader reaches all this
 * through the hooks set by installCaptureFile. Opening starts the text afresh, each written line
 * reopens it to append, and the download step deletes it. Between those calls the only state is
 * the file on disk, so no stream has to survive from one hook to the next.
 */
#include "transfers/capture_file.h"

#include <filesystem>
#include <fstream>

#include "call/call_guards.h"
#include "common/config.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon_context.h"
#include "messages/message_header.h"
#include "messages/message_reader.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "transfers/archive_methods.h"
#include "transfers/downloads.h"
#include "transfers/protocol_run.h"
#include "transfers/transfer_queue.h"

namespace fs = std::filesystem;

namespace varn {

namespace {

constexpr const char* kCaptureName = "MESSAGES.TXT";

// The capture file in the scratch directory: checked (the directory made and
// found usable) when the file is opened or sent, taken as it is for each line
// written in between.
std::string capturePath(LogonContext& s) {
    const std::string dir = scratchDirectory(s);
    return dir.empty() ? std::string() : (fs::path(dir) / kCaptureName).string();
}

std::string openCapturePath(const LogonContext& s) {
    if (s.cfg.scratchDir.empty()) return {};
    const PathResult p = resolveDosPath(s.cfg.scratchDir);
    return p.ok() ? (fs::path(p.path) / kCaptureName).string() : std::string();
}

void red(LogonContext& s, std::string_view text, int newlines = 1) {
    setColourRed(s);
    printPlain(s, newlines, text);
}

// The one file of the message's attachment directory (Linux path), empty
// when there is none.
std::string attachedFile(LogonContext& s) {
    // The directory is worked out from the current message's number and conference, so the message
    // base must still stand on the message in question.
    const PathResult dir = resolveDosPath(
        attachmentDirectory(s.cfg.attachDir, s.messageBase.header.number, s.messageBase.conferenceNumber));
    if (!dir.ok()) return {};
    std::error_code ec;
    // If the directory is missing, ec is set and the loop has no turns, which gives the empty
    // result. Links are passed over by a test of their own, because is_regular_file follows a link
    // to its target.
    for (const auto& e : fs::directory_iterator(dir.path, ec))
        if (e.is_regular_file(ec) && !e.is_symlink(ec)) return e.path().string();
    return {};
}

// The caller has already compared minutes with the time left. This adds nothing to the user's
// download counters, whatever the outcome.
void downloadAttachment(LogonContext& s, const std::string& path, std::int64_t bytes, std::int32_t minutes) {
    // Passed empty, so the protocol comes from the user's default or from the menu.
    StackedWords none;
    const auto p = chooseTransferProtocol(s, none, "Transfer Protocol, (Enter)=none");
    if (!p) return;
    const std::string name = fs::path(path).filename().string();
    DownloadQueue q;
    // A queue of one lets the attachment use the same confirmation and header as ordinary
    // downloads. Kilobytes are rounded down, so 2047 bytes count as 1.
    q.add({.fileName = name, .location = path, .kilobytes = static_cast<std::int32_t>(bytes / 1024),
           .minutes = minutes});
    // Edit cannot come back when it is not offered, so whatever is not Abort is a start.
    if (lastChance(s, q, /*editOffered=*/false) == Confirmation::Abort) return;
    newLines(s, 1);
    showTransferHeader(s, "Downloading Attached File", *p, q, true);
    runDownloadProtocol(s, *p, {path});
    // Taken for both kinds of protocol. Without a log, a missing marker alone means success.
    bool ok = !takeAbortMarker(s);
    if (ok && p->useDszLog) {
        // With a log the file must be named to count as sent, so success starts out false and the
        // first matching line that is not ignored decides.
        ok = false;
        for (const DszLogLine& line : readDszLog(dszLogPath(s, "DSZLOG Environment Variable Not Defined!"))) {
            const std::string logged = fs::path(line.path).filename().string();
            std::string a, b;
            for (char c : logged) a += asciiUpper(c);
            for (char c : name) b += asciiUpper(c);
            if (line.ignored() || a != b) continue;
            ok = !line.failed();
            break;
        }
    }
    // The log off follows a successful transfer only; after a failure the caller stays on.
    if (ok && q.goodbyeAfterTransfer) logOffAfterTransfer(s);
}

}  // namespace

void openCaptureFile(LogonContext& s) {
    const std::string path = capturePath(s);
    std::ofstream out;
    // Truncating discards an earlier capture, and binary mode leaves the written CR LF pairs
    // untouched.
    if (!path.empty()) out.open(path, std::ios::binary | std::ios::trunc);
    if (!out) fatalError(s, "Cannot Open Capture File");
    out << "Message Capture File from " << s.cfg.bbsName << " ...\r\n\r\n";
}

// Opens, appends and closes for every line: Hello adds seven bytes, its five letters and CR LF.
// With no usable path the line is dropped silently.
void writeCaptureLine(LogonContext& s, std::string_view line) {
    const std::string path = openCapturePath(s);
    if (path.empty()) return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << "\r\n";
}

void closeCaptureFile(LogonContext&) {}

// Does nothing when no capture file exists. Otherwise it sends either the packed file or the plain
// text and then deletes both, whether or not the transfer worked.
void downloadCaptureFile(LogonContext& s) {
    const std::string text = capturePath(s);
    if (text.empty() || !fs::exists(text)) return;
    const std::string scratch = fs::path(text).parent_path().string();
    // Stays TXT unless packing succeeds, so a no, no method chosen or a failed packing all lead to
    // the plain text being sent.
    std::string extension = "TXT";
    setColourGreen(s);
    promptInput(s, {.text = "Compress the Message Capture File", .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
    if (!s.input.answerIsNo) {
        const std::optional<CompressionMethodRecord> m =
            askCompressionMethod(s, "Compression Method Desired for Message Capture File");
        if (m) {
            std::string ext;
            for (char c : m->extension) ext += asciiUpper(c);
            setColourCyan(s);
            printPlain(s, 0, "Compressing Message Capture File ... ");
            if (compressFiles(s, *m, (fs::path(scratch) / ("MESSAGES." + ext)).string(), {text})) {
                // The extension changes and the text goes only once the packed file is made; until
                // then the text is the one copy of the capture.
                extension = ext;
                std::error_code ec;
                fs::remove(text, ec);
            }
            printPlain(s, 1, "Finished.");
        }
    }
    const std::string fileName = "MESSAGES." + extension;
    // The result is not needed, since deletion follows either way. With bookDownload false a
    // capture is not counted as a download, even when the caller logs off after it.
    sendGeneratedFile(
        s, GeneratedFile{.directory = scratch,
                         .fileName = fileName,
                         .modeText = "Downloading Message Capture File",
                         .localText = "Copy " + fileName + " File Out of Scratch Directory, Then Use 'EXIT' to Return",
                         .logText = "Downloaded Message Capture File",
                         .tooLongText = "Insufficient Time for Message Capture Transfer!",
                         .successText = "Message Capture File Successfully Transferred.",
                         .bookDownload = false});
    std::error_code ec;
    // When the plain text was sent, both removals name the same file; the second finds nothing,
    // and the error code keeps that quiet.
    fs::remove(fs::path(scratch) / fileName, ec);
    fs::remove(text, ec);
}

// In capture mode the notice goes into the file and no offer is made. A local session sees the
// notice but gets no offer either.
void offerAttachment(LogonContext& s) {
    const std::string path = attachedFile(s);
    if (path.empty()) return;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A file whose size cannot be read is announced with 0 bytes.
    const std::int64_t bytes = ec ? 0 : static_cast<std::int64_t>(size);
    const std::string name = fs::path(path).filename().string();
    const std::string line = "File Attached to Message: " + name + ".  " + std::to_string(bytes) + " bytes.";
    if (s.reader.reading.captureMode) {
        writeCaptureLine(s, line);
        writeCaptureLine(s, "");
        return;
    }
    setColourRed(s);
    printPlain(s, 0, "File Attached to Message: ");
    setColourCyan(s);
    printPlain(s, 0, name);
    printPlain(s, 2, ".  " + std::to_string(bytes) + " bytes.");
    if (s.call.localLogon) return;
    const std::int32_t minutes = transferMinutes(bytes, transferRate(s));
    // Brings the time left up to date before it is compared. A transfer needing exactly the
    // minutes left is allowed: 10 against 10 passes.
    updateTimeUsed(s);
    if (s.guards.minutesLeft < minutes) {
        red(s, "Insufficient Time to Transfer File.");
        return;
    }
    setColourGreen(s);
    promptInput(s, {.text = "Download Attached File Now", .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "N"});
    // Requires a clear yes, as the default answer is N.
    if (s.input.answerIsYes) downloadAttachment(s, path, bytes, minutes);
}

// Each hook holds a reference to s and ignores the message context it is given, so none may be
// called once s is gone.
void installCaptureFile(LogonContext& s) {
    ReaderHooks& h = s.reader.hooks;
    h.openCaptureFile = [&s](MessageContext&) { openCaptureFile(s); };
    h.writeCaptureLine = [&s](MessageContext&, std::string_view line) { writeCaptureLine(s, line); };
    h.closeCaptureFile = [&s](MessageContext&) { closeCaptureFile(s); };
    h.downloadCaptureFile = [&s](MessageContext&) { downloadCaptureFile(s); };
    h.offerAttachment = [&s](MessageContext&) { offerAttachment(s); };
}

}  // namespace varn
