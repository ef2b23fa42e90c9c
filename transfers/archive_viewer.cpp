/*
 * Runs the dialogue around one compressed file: find its record, then test it, list it, show a
 * text member, or extract members and send them repacked. Control enters at viewCompressedFile,
 * which settles the record and its compression method before the key loop calls the helpers. The
 * current file record in s.files.current links the steps: the lookup leaves its match there and
 * extractAndSend reads it again. Extracted members pass through one shared scratch directory, so
 * each user of it empties it before extracting and again once it has held files.
 */
#include "transfers/archive_viewer.h"

#include <algorithm>
#include <filesystem>

#include "common/config.h"
#include "displays/display_file.h"
#include "files/file_base.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon_context.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "transfers/archive_methods.h"
#include "transfers/downloads.h"
#include "transfers/transfer_queue.h"
#include "messages/work_directories.h"

namespace fs = std::filesystem;

namespace varn {

namespace {

// Names are compared and searched in capitals here, so typed names and method extensions both go
// through this first.
std::string upper(std::string_view text) {
    std::string out;
    for (char c : text) out += asciiUpper(c);
    return out;
}

void red(LogonContext& s, std::string_view text, int newlines = 1) {
    setColourRed(s);
    printPlain(s, newlines, text);
}

// Decides whether (E)xtract is offered, and is asked again when the key arrives, since a caller
// can type E without being offered it.
bool mayDownload(const LogonContext& s) {
    return s.user.record.securityLevel >= s.cfg.security(CommandSecurity::Download);
}

// A text file shown as the 4 command shows one: no variants, stoppable.
void showPlainFile(LogonContext& s, const std::string& linuxPath) {
    // The three display settings are made before showDisplayFile is called, as they govern how
    // that call treats the file.
    setColourWhite(s);
    s.display.breakAllowed = true;
    s.display.noSecurityVariants = true;
    s.display.noGraphicsVariants = true;
    showDisplayFile(s, linuxPath);
}

// The name in the directory that equals name ignoring case.
std::string presentName(const std::vector<std::string>& names, const std::string& name) {
    // The name passed in must already be in capitals. The result is the spelling found on disk,
    // which a case-sensitive file system needs for opening the file: asked for README.TXT with
    // readme.txt present, it returns readme.txt. An empty result means no match.
    for (const std::string& n : names)
        if (upper(n) == name) return n;
    return {};
}

// Strips the directory from each path, so that the result can be compared with a typed member name
// by presentName.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& p : filesInDirectory(dir)) names.push_back(fs::path(p).filename().string());
    return names;
}

// The accessible record of the name in the current conference, as the
// current record; false when there is none.
bool findAccessible(LogonContext& s, const std::string& name) {
    if (!isValidMemberName(name)) return false;
    if (findFileByName(s, 0, name) < 0) return false;
    // Directory numbers count from 1 and 0 means not found, hence the test for 0 before 1 is
    // subtracted below: directory 3 reads directories[2]. A caller whose level equals the
    // directory's security is admitted.
    const int directory = findDirectoryById(s, s.files.current.directoryId);
    if (directory == 0) return false;
    const FileAreas areas = s.fileAreas();
    if (directory > areas.count()) return false;
    return areas.directories[static_cast<std::size_t>(directory - 1)].security <= s.user.record.securityLevel;
}

// Finds the file a caller named: name.EXT for each method, then the name.
bool findNamedArchive(LogonContext& s, const std::string& name) {
    // The methods are tried in their own order and the first accessible record wins. With methods
    // ZIP and ARJ, GAMES is looked up as GAMES.ZIP, GAMES.ARJ and at last GAMES, while GAMES.ARJ
    // is looked up just as typed. The match stays in s.files.current for the caller.
    if (name.find('.') == std::string::npos) {
        for (const CompressionMethodRecord& m : compressionMethods(s))
            if (findAccessible(s, name + "." + upper(m.extension))) return true;
    }
    return findAccessible(s, name);
}

// Extracts one member into the emptied scratch directory, shows it and removes it again. A bad
// name, a missing scratch directory and a member that is not found all give the same message.
void viewTextMember(LogonContext& s, const CompressionMethodRecord& m, const std::string& archive) {
    setColourGreen(s);
    promptInput(s, {.text = "Name of Compressed Text File to View, (Enter)=abort", .maxLength = 12, .fieldWidth = 12});
    if (s.input.answerWordCount == 0) return;
    const std::string name = upper(s.input.answerWords[0]);
    const std::string scratch = scratchDirectory(s);
    if (scratch.empty() || !isValidMemberName(name)) {
        red(s, "That Text File Does Not Exist in the Compressed File!");
        return;
    }
    // Members left by an earlier extraction would otherwise lie beside this one.
    emptyWorkDirectory(s, scratch);
    const std::string found = presentName(extractArchive(s, m, archive, scratch, name), name);
    if (found.empty()) {
        emptyWorkDirectory(s, scratch);
        red(s, "That Text File Does Not Exist in the Compressed File!");
        return;
    }
    // The path is built from the name as it was found on disk, not from the capitals the caller's
    // answer was turned into.
    showPlainFile(s, (fs::path(scratch) / found).string());
    emptyWorkDirectory(s, scratch);
}

// The checks of the extract file; true when it may be sent.
bool extractAdmitted(LogonContext& s, const std::string& extension, std::int64_t bytes, std::int32_t minutes) {
    // The candidate carries just a name and a size, as a file made on the spot belongs to no file
    // directory. That is why a Security or NotOnDisk refusal is passed over below, while another
    // refusal stops the download.
    const DownloadCandidate f{.fileName = "EXTRACT." + extension, .storedSize = bytes};
    // An empty queue is passed because the extract file travels alone.
    const DownloadQueue none;
    const auto refusal = admissionRefusal(none, f, downloadCallerOf(s), minutes);
    if (!refusal || *refusal == AdmissionRefusal::Security || *refusal == AdmissionRefusal::NotOnDisk) return true;
    const std::string message = refusalMessage(*refusal, f, s.user.limits);
    red(s, message);
    // The log gets the message without its first three characters, the blanks that indent it on
    // screen; a message of three characters or fewer is logged whole.
    logCaller(s, LogFlag::Main, message.size() > 3 ? std::string_view(message).substr(3) : message);
    return false;
}

}  // namespace

// Expects the archive's record in s.files.current. Members pile up in the scratch directory over
// the turns of the first loop, then are packed into one file, measured, checked against the
// caller's limits, sent and booked, in that order.
void extractAndSend(LogonContext& s) {
    const std::string scratch = scratchDirectory(s);
    const std::optional<CompressionMethodRecord> source = methodOfPath(s, s.files.current.fileName);
    const PathResult archive = resolveDosPath(s.files.current.location);
    if (scratch.empty() || !source || !archive.ok()) return;
    // Done once before the loop and not inside it, since the members of all turns are packed
    // together.
    emptyWorkDirectory(s, scratch);
    for (;;) {
        setColourYellow(s);
        promptInput(s, {.text = "Name of File to Extract from Compressed File, (Enter)=done", .maxLength = 13,
                        .fieldWidth = 13});
        if (s.input.answerWordCount == 0) break;
        std::string name = upper(s.input.answerWords[0]);
        // A single closing dot is dropped, so README. is extracted as README.
        if (!name.empty() && name.back() == '.') name.pop_back();
        // Only a plain DOS name reaches the archiver: no wildcard, no path,
        // nothing the shell or the archiver would read as more than a name.
        if (!isValidMemberName(name)) {
            red(s, "Invalid Filename, Wildcards not Allowed!");
            continue;
        }
        // Looks at what is on disk instead of keeping a list, so a name whose extraction gave no
        // file may be typed again.
        if (!presentName(namesIn(scratch), name).empty()) {
            red(s, "File Already Extracted!");
            continue;
        }
        extractArchive(s, *source, archive.path, scratch, name);
        newLines(s, 1);
    }
    // The list is taken before the packed file is created in the same directory, so that file is
    // not among its own input.
    const std::vector<std::string> extracted = filesInDirectory(scratch);
    if (extracted.empty()) {
        red(s, "Nothing Extracted ...");
        return;
    }
    const std::optional<CompressionMethodRecord> method =
        askCompressionMethod(s, "Compression Method Desired for Extracted Files");
    if (!method) {
        emptyWorkDirectory(s, scratch);
        return;
    }
    const std::string extension = upper(method->extension);
    newLines(s, 1);
    setColourCyan(s);
    printPlain(s, 0, "Compressing Extracted Files ... ");
    const std::string extractFile = (fs::path(scratch) / ("EXTRACT." + extension)).string();
    compressFiles(s, *method, extractFile, extracted);
    printPlain(s, 2, "Finished.");
    // Success is judged by the packed file itself: if it cannot be measured, ec is set and the
    // dialogue ends with nothing sent.
    std::error_code ec;
    const auto size = fs::file_size(extractFile, ec);
    const std::int64_t bytes = ec ? 0 : static_cast<std::int64_t>(size);
    if (ec) {
        red(s, "Nothing Extracted ...");
        emptyWorkDirectory(s, scratch);
        return;
    }
    // Whole kilobytes for display, rounded down: 1536 bytes show as 1k.
    const std::int64_t k = bytes / 1024;
    const std::int32_t minutes = transferMinutes(bytes, transferRate(s));
    setColourYellow(s);
    printPlain(s, 2, "   EXTRACT." + extension + ".  " + std::to_string(k) + "k, " + std::to_string(minutes) +
                         " minutes.");
    red(s, "This will add 1 file and " + std::to_string(k) + " kilobytes to your download totals.", 2);
    // The limits are checked before the caller is asked to proceed, so a refused file never
    // reaches the question.
    if (extractAdmitted(s, extension, bytes, minutes)) {
        setColourRed(s);
        promptInput(s, {.text = "Proceed with Download", .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
        // The counters change only after the send reports success; answering no skips the send
        // altogether.
        if (!s.input.answerIsNo && sendGeneratedFile(s, extension, scratch)) {
            UserRecord& u = s.user.record;
            ++u.downloads;
            // Fractions are kept here, unlike in the figure shown: 1536 bytes add 1.5.
            u.downloadK += static_cast<double>(bytes) * (1.0 / 1024);
            logCaller(s, LogFlag::Main, "Downloaded Extract File");
        }
    }
    // Refusal, a no, a failed send and a finished one all meet here, so neither the members nor
    // the packed file stay behind.
    emptyWorkDirectory(s, scratch);
}

// With fromListing set, s.files.current must already hold the wanted record, because the whole
// search is skipped.
void viewCompressedFile(LogonContext& s, bool fromListing) {
    // The More prompts of a listing or a text member shown here offer no
    // second viewer.
    struct ViewScope {
        // Refers to the display's own flag, so setting it here is seen by prompts further down.
        bool& flag;
        // The value before this view, put back by the destructor on every return path; a nested
        // view thus leaves the flag set for the outer one.
        bool was;
        explicit ViewScope(bool& f) : flag(f), was(f) { flag = true; }
        ~ViewScope() { flag = was; }
    } scope(s.display.fileViewInProgress);
    if (!fromListing) {
        std::string name;
        // Word 0 is the command itself: VI GAMES yields GAMES without a prompt.
        StackedWords words = stackedWordsOf(s, 1);
        if (!words.empty()) {
            name = words.take();
        } else {
            newLines(s, 1);
            if (!showCompressionMethods(s)) return;
            setColourGreen(s);
            promptInput(s, {.text = "Name of Compressed File to View, (Enter)=quit", .maxLength = 12,
                            .fieldWidth = 12});
            if (s.input.answerWordCount == 0) return;
            name = s.input.answerWords[0];
        }
        name = upper(name);
        if (!findNamedArchive(s, name)) {
            const std::string text = "Compressed File Not Found! (" + name + ")";
            red(s, text);
            logCaller(s, LogFlag::Main, text);
            return;
        }
    }
    // A copy, because work done inside the loop may move s.files.current to another record.
    const FileRecord record = s.files.current;
    const std::optional<CompressionMethodRecord> method = methodOfPath(s, record.fileName);
    if (!method) {
        red(s, "That Compression Type is not Supported!");
        return;
    }
    // The record holds a DOS location; the archive commands below get the resolved path.
    const PathResult archive = resolveDosPath(record.location);
    if (!archive.ok() || !fs::is_regular_file(archive.path)) {
        red(s, "File Does Not Exist on the Disk!");
        return;
    }
    logCaller(s, LogFlag::Main, "Using a Compressed File (" + record.fileName + ")");
    newLines(s, 1);
    red(s, "Using Compressed File: " + record.fileName);
    for (;;) {
        std::string prompt = "Compressed File: (T)est, (L)ist, (V)iew Text File, ";
        if (mayDownload(s)) prompt += "(E)xtract, ";
        prompt += "(Enter)=quit";
        newLines(s, 1);
        setColourGreen(s);
        promptInput(s, {.text = prompt, .maxLength = 1, .fieldWidth = 1});
        if (s.input.answerWordCount == 0) return;
        // An answer with no text becomes a blank, which matches no case and brings the prompt
        // back.
        const char key = asciiUpper(s.input.inputAnswer.empty() ? ' ' : s.input.inputAnswer[0]);
        // Puts the viewed file's record back before each action, since extractAndSend takes both
        // name and location from it.
        s.files.current = record;
        switch (key) {
            case 'T':
                red(s, testArchive(s, archive.path) ? "Compressed File Does Contains Errors!"
                                                     : "Compressed File Contains No Errors.");
                break;
            case 'L': {
                const std::string out = scratchOutputPath(s);
                std::error_code ec;
                // Removes the output of an earlier listing first, so it cannot be taken for this
                // one if the command writes nothing. The error code keeps a missing file from
                // raising an exception.
                fs::remove(out, ec);
                runArchiveCommand(s, commandFromTemplate(method->listCommand, {{kPlaceholderFile, archive.path},
                                                                               {kPlaceholderOut, out}}));
                showPlainFile(s, out);
                fs::remove(out, ec);
                break;
            }
            case 'V': viewTextMember(s, *method, archive.path); break;
            case 'E':
                if (s.call.localLogon) red(s, "Compression Extraction Not Allowed in Local!");
                else if (mayDownload(s)) extractAndSend(s);
                break;
            default: break;
        }
    }
}

void viewCompressedCommand(LogonContext& s) { viewCompressedFile(s, false); }

}  // namespace varn
