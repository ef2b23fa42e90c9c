/*
 * Receives files from a caller and enters them in the file base. The upload command takes names
 * and descriptions in advance into an info file, empties the batch directory, runs the protocol or
 * a local shell, and then goes through whatever the directory holds. A file found there is
 * dropped, held, put over an existing one or catalogued, and the catalogued ones get their
 * description and directory in a second pass. The batch directory has to be emptied before each
 * run, since its contents afterwards count as the upload. The record s.files.current is shared
 * working space that many steps overwrite.
 */
#include "transfers/uploads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "call/call_guards.h"
#include "common/config.h"
#include "displays/display_file.h"
#include "doors/external_program.h"
#include "files/compression_method.h"
#include "files/file_base.h"
#include "files/file_editors.h"
#include "files/file_index.h"
#include "files/file_record.h"
#include "files/protocol_file.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon_context.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/run_program.h"
#include "transfers/archive_methods.h"
#include "transfers/bidirectional.h"
#include "transfers/downloads.h"
#include "transfers/protocol_run.h"
#include "transfers/upload_names.h"
#include "messages/work_directories.h"

namespace fs = std::filesystem;

namespace varn {

namespace {

constexpr std::size_t kCopyBlock = 40000;
constexpr int kMaxUploads = 99;

std::string upper(std::string_view text) {
    std::string out;
    for (char c : text) out += asciiUpper(c);
    return out;
}

void redText(LogonContext& s, std::string_view text, int newlines = 1) {
    setColourRed(s);
    printPlain(s, newlines, text);
}

// An empty result stands for a path that cannot be resolved; callers test for it instead of
// handling an error.
std::string linuxPath(std::string_view dos) {
    const PathResult p = resolveDosPath(dos);
    return p.ok() ? p.path : std::string();
}

std::string batchDirectory(const LogonContext& s) { return linuxPath(s.cfg.batchDir); }

// The files the protocol left in the batch directory, in directory order.
std::vector<std::string> batchFiles(const LogonContext& s) {
    std::vector<std::string> out;
    std::error_code ec;
    const std::string dir = batchDirectory(s);
    if (dir.empty()) return out;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) out.push_back(e.path().filename().string());
    // Sorting by name makes the order of processing, and of the questions to the caller,
    // independent of the file system.
    std::sort(out.begin(), out.end());
    return out;
}

// Names as the system compares them: upper case, the extension cut to three
// characters, a trailing '.' dropped.
std::string normalisedName(std::string_view typed, bool cutExtension) {
    std::string name = upper(typed);
    if (cutExtension) {
        // The cut counts from the first dot: in README.TEXT the dot is at 6, so 10 characters stay
        // and the name is README.TEX.
        const std::size_t dot = name.find('.');
        if (dot != std::string::npos && name.size() > dot + 4) name.resize(dot + 4);
    }
    // REPORT. becomes REPORT. A lone dot becomes an empty name, which the callers take as no name
    // given.
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// Adds one record at the end, or with truncate makes it the only one. There is no separator or
// count in the file; readUploadInfo simply steps through it in whole records, so the encoded size
// must not vary.
void writeUploadInfo(const std::string& path, const UploadInfoRecord& r, bool truncate) {
    std::ofstream out(path, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
    const UploadInfoRecordBytes b = encodeUploadInfoRecord(r);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Description and directory of a name, written to SCRATCH2.FIL.
void describeInAdvance(LogonContext& s, const std::string& name, bool truncate) {
    newLines(s, 1);
    printLine(s, 1, "Start Description With \"/\" to Make the File Private to the SysOp!");
    // A fresh record keeps the description of an earlier file from carrying over into this one.
    s.files.current = FileRecord{};
    s.files.current.fileName = name;
    enterDescription(s);
    // This has to follow enterDescription: a description beginning with '/' settles the directory
    // without a question.
    const std::string directory = chooseUploadDirectory(s);
    const UploadInfoRecord r{.name = name, .description = s.files.current.description, .directoryId = directory};
    writeUploadInfo(uploadInfoPath(s), r, truncate);
}

// The security check of a name that is valid, with "Warning: Duplicate File!".
void announceName(LogonContext& s, const std::string& name) {
    // A duplicate is only a warning here. Whether the file is overwritten or held is decided in
    // processUploads once it has arrived.
    if (findFileByName(s, 0, name) >= 0) redText(s, "   Warning: Duplicate File!", 0);
    else printPlain(s, 0, " ");
    setColourYellow(s);
    printPlain(s, 1, "  Ok.");
}

// The hold directory's copy of a refused file; false when no name is free
// (logged).
bool placeInHold(LogonContext& s, const std::string& source, const std::string& name, bool generated) {
    const std::string hold = linuxPath(s.cfg.holdDir);
    if (hold.empty()) return false;
    std::error_code ec;
    fs::create_directories(hold, ec);
    const auto taken = [&](const std::string& n) { return fileExists(resolveCase((fs::path(hold) / n).string())); };
    // A name that is not a plain DOS name must not become part of a path, so such a file gets a
    // generated one. Other files keep their name, or a variant of it when that is taken.
    const std::optional<std::string> target = generated ? generatedHoldName(taken) : holdDirectoryName(name, taken);
    if (!target) {
        logCaller(s, LogFlag::Main, "Upload: " + name + " Not Placed in Hold Dir (No Free Name)");
        return false;
    }
    // The source stays where it is; processUploads clears the batch directory when it is through
    // with all files.
    copyUploadedFile(s, source, (fs::path(hold) / *target).string());
    return true;
}

// What the second pass of processUploads needs to find a new file again: its record, and the name
// under which the caller may have described it in advance.
struct Catalogued {
    std::int32_t recordNumber = -1;
    std::int32_t indexPosition = -1;
    std::string name;
};

// A new record and index entry for the file; false (and the file held) when
// its location would not fit the record.
bool catalogue(LogonContext& s, const std::string& source, const std::string& name, Catalogued& out) {
    const ConferenceRecord& conf = s.conference.currentConference;
    const std::string location = conf.uploadDir + "\\" + name;
    // The limit is on the whole DOS path: an upload directory of 30 characters and the backslash
    // leave 9 for the name. The check comes before any credit or copy, so a false return leaves
    // nothing to undo.
    if (location.size() > 40 || linuxPath(location).empty()) return false;
    std::error_code ec;
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(source, ec));
    // The time credit and the K.
    const double credit = static_cast<double>(transferMinutes(size, transferRate(s))) *
                          static_cast<double>(s.cfg.uploadTimeCredit) * 60.0;
    s.guards.uploadInProgress = true;
    // The credit is in seconds: a file of 4 minutes with a factor of 1.5 gives 4 * 1.5 * 60 = 360.
    // A fraction of a second is cut off.
    adjustCallTime(s, static_cast<int>(credit));
    s.guards.uploadInProgress = false;
    // The K are kept with their fraction, so 1536 bytes add 1.5.
    s.user.record.uploadK += static_cast<double>(size) * (1.0 / 1024);

    const std::string target = linuxPath(location);
    fs::create_directories(fs::path(target).parent_path(), ec);
    // The file is put in place before its record is written, because a record must not point to a
    // file whose copy failed.
    copyUploadedFile(s, source, target);
    FileRecord r;
    r.fileName = name;
    r.fileSize = static_cast<std::uint32_t>(size);
    r.uploadedBy = s.call.callerName;
    r.location = location;
    r.lastDownloadDate = "00/00/00";
    r.uploadDate = s.clock.dateText();
    // Until the second pass knows the caller's choice, the file stands in the private directory.
    // If the call ends in between, it remains there and is not listed elsewhere without a
    // description.
    r.directoryId = s.cfg.privateUploadDirId;
    if (!s.fileBase) fatalError(s, "Cannot Open FileBase File");
    const std::int32_t n = appendFileRecord(*s.fileBase, s.clock, r);
    if (n < 0) fatalError(s, "Unable to Copy File");
    // The first character of the name selects the index file. There is one, since
    // isValidUploadName has refused an empty base. No index path at all ends the same way as a
    // failed append.
    const auto index = indexFilePath(s.cfg.fileBaseName, name[0]);
    const std::int32_t at = index ? appendIndexEntry(*index, s.clock, indexEntryOf(r, n)) : -1;
    if (at < 0) fatalError(s, "Cannot Open FileBase Index File");
    // The upload is counted only when both the record and its index entry exist.
    ++s.user.record.uploads;
    out = {n, at, name};
    return true;
}

// Puts the new file over the one of record n and brings the record and index up to date. It works
// on s.files.current, which must hold record n at the call. Unlike catalogue it gives no time
// credit, K or upload count, and the description and directory stay as they were.
void overwrite(LogonContext& s, const std::string& source, std::int32_t n, const std::string& name,
               std::string_view protocol) {
    FileRecord& r = s.files.current;
    const std::string target = linuxPath(r.location);
    if (target.empty()) return;
    copyUploadedFile(s, source, target);
    std::error_code ec;
    // A recorded size of 0 is left at 0; any other is replaced by the size of the file now in
    // place.
    if (r.fileSize != 0) r.fileSize = static_cast<std::uint32_t>(fs::file_size(target, ec));
    r.uploadedBy = s.call.callerName;
    r.uploadDate = s.clock.dateText();
    if (writeFileRecord(s, n)) writeIndexEntry(s, n + 1);
    logCaller(s, LogFlag::Main, "Upload: " + name + " Overwritten, Using " + std::string(protocol));
}

}  // namespace

// Clears the batch directory, creating it first if need be. A path that cannot be resolved, or a
// directory that still does not exist, counts as empty, since no old file there could be taken for
// an upload. False therefore means that an existing directory could not be cleared, and the
// callers then do not start a transfer.
bool emptyBatchDirectory(LogonContext& s) {
    std::error_code ec;
    const std::string dir = batchDirectory(s);
    if (dir.empty()) return true;
    fs::create_directories(dir, ec);
    return emptyWorkDirectory(s, dir) || !fs::is_directory(dir, ec);
}

UploadInfoRecordBytes encodeUploadInfoRecord(const UploadInfoRecord& r) {
    // The array starts as zeros, so bytes that no field fills have a fixed value. The description
    // goes through putRaw and getRaw, the other two fields through putText and getText; encoding
    // and decoding must keep to the same pairs.
    UploadInfoRecordBytes b{};
    putText(b, uploadfield::name, r.name);
    putRaw(b, uploadfield::description, r.description, ' ');
    putText(b, uploadfield::directoryId, r.directoryId);
    return b;
}

UploadInfoRecord decodeUploadInfoRecord(std::span<const std::uint8_t, kUploadInfoRecordSize> in) {
    UploadInfoRecord r;
    r.name = getText(in, uploadfield::name);
    r.description = getRaw(in, uploadfield::description);
    r.directoryId = getText(in, uploadfield::directoryId);
    return r;
}

std::string uploadInfoPath(const LogonContext& s) {
    // Without a start directory the file lies in the current one.
    return (fs::path(s.call.startDirectory.empty() ? "." : s.call.startDirectory) / kUploadInfoFile).string();
}

std::vector<UploadInfoRecord> readUploadInfo(const std::string& path) {
    std::vector<UploadInfoRecord> out;
    std::ifstream in(path, std::ios::binary);
    std::array<std::uint8_t, kUploadInfoRecordSize> b{};
    // A record cut short at the end of the file fails the read and is left out. A file that cannot
    // be opened gives an empty list, so every upload is then described after it arrives.
    while (in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size())))
        out.push_back(decodeUploadInfoRecord(b));
    return out;
}

// Looks for a pattern that matches the name and asks for more security than the caller has, and
// shows and logs the refusal itself. A match the caller has the level for does not end the search:
// at level 50, a first match asking 30 is passed over and a later one asking 60 still refuses.
// Without a security file no name is refused.
bool uploadRefused(LogonContext& s, std::string_view name) {
    const std::string path = linuxPath(s.cfg.uploadSecurityFile);
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    // A record is 43 bytes: 41 for the pattern, then a 16-bit level at offset 41.
    std::array<std::uint8_t, 43> b{};
    while (in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()))) {
        const std::string pattern = getText(b, 0, 41);
        const std::int16_t level = getI16(b, 41);
        if (matchWildcard(pattern, name) && level > s.user.record.securityLevel) {
            const std::string text = "Insufficient Security to Upload File! (" + std::string(name) + ")";
            redText(s, text);
            logCaller(s, LogFlag::Main, text);
            return true;
        }
    }
    return false;
}

// Tells whether the time before the next event is too short to begin an upload. Event numbers 1 to
// 3 each have their own block length, and any other number blocks nothing.
bool uploadsBlockedByEvent(LogonContext& s) {
    if (!s.guards.eventsEnabled || s.wait.events.nextEventNumber < 1 || s.wait.events.nextEventNumber > 3)
        return false;
    const int block = s.cfg.eventUploadBlockMinutes[static_cast<std::size_t>(s.wait.events.nextEventNumber - 1)];
    int eventMinutes = s.guards.nextEventTime / 60;
    // A date other than today's is taken as tomorrow. An event at 00:30 tomorrow counts as minute
    // 30 + 1440 = 1470; with a block of 60 minutes, uploads stop from minute 1410, which is 23:30
    // today. An empty date means today.
    if (!s.guards.nextEventDate.empty() && s.guards.nextEventDate != s.clock.dateText()) eventMinutes += 1440;
    return s.clock.secondsSinceMidnight() / 60 >= eventMinutes - block;
}

void showUploadSpace(LogonContext& s) {
    std::int64_t free = -1;
    for (const std::string& dos : {s.conference.currentConference.uploadDir, s.cfg.batchDir}) {
        const std::string p = linuxPath(dos);
        const std::int64_t f = p.empty() ? -1 : freeDiskSpace(p);
        // The smaller figure counts, because a file has to fit in the batch directory first and in
        // the upload directory after it. A directory whose space is unknown (-1) is passed over;
        // if both are unknown, 0K is shown.
        if (f >= 0) free = free < 0 ? f : std::min(free, f);
    }
    redText(s, std::to_string(std::max<std::int64_t>(free, 0) / 1024) + "K of Disk Space is Available for Uploading.");
}

// Copies through a temporary file beside the target and renames it at the end, so the target name
// never shows a half-written file and an old file stays whole until the new one is complete. Being
// in the same directory, the rename does not cross file systems. Any failure ends in fatalError,
// so callers get no result to check.
void copyUploadedFile(LogonContext& s, const std::string& fromLinux, const std::string& toLinux) {
    std::ifstream in(fromLinux, std::ios::binary);
    if (!in) fatalError(s, "Original File Not Accessable During Copy");
    const fs::path to(toLinux);
    const std::string temporary = (to.parent_path() / ("." + to.filename().string() + ".copy")).string();
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) fatalError(s, "Could Not Open Destination File During Copy");
    std::vector<char> block(kCopyBlock);
    bool failed = false;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read usually comes up short and fails the stream, but its bytes still count:
        // 100000 bytes are written as 40000, 40000 and 20000.
        const std::streamsize n = in.gcount();
        if (n > 0 && !out.write(block.data(), n)) {
            failed = true;
            break;
        }
    }
    // Buffered data may fail to reach the disk only now, so the stream is tested once more before
    // the rename.
    out.flush();
    if (!out) failed = true;
    out.close();
    std::error_code ec;
    if (failed) {
        // The free space is read before the temporary file is removed; afterwards a full disk
        // would no longer look full.
        const std::int64_t free = freeDiskSpace(to.parent_path().string());
        fs::remove(temporary, ec);
        fatalError(s, free == 0 ? "Disk Full" : "Unable to Copy File");
    }
    fs::rename(temporary, to, ec);
    if (ec) {
        fs::remove(temporary, ec);
        fatalError(s, "Unable to Copy File");
    }
}

// Gives the directory id for the file in s.files.current, whose description must already be
// entered. A leading '/' means the private directory. A caller below the level for choosing gets
// the default without being asked, and others are asked until the answer is a directory they have
// the security for.
std::string chooseUploadDirectory(LogonContext& s) {
    if (!s.files.current.description.empty() && s.files.current.description[0] == '/')
        return s.cfg.privateUploadDirId;
    newLines(s, 1);
    const FileAreas areas = s.fileAreas();
    const int def = areas.defaultDirectory;
    // Directories are numbered from 1 as the caller sees them. A number outside the list, such as
    // a default with no areas, gives an empty id.
    auto idOf = [&](int k) {
        return k >= 1 && k <= areas.count() ? areas.directories[static_cast<std::size_t>(k - 1)].directoryId
                                            : std::string();
    };
    if (s.user.record.securityLevel < s.cfg.securityChooseUploadDir || areas.count() == 0) return idOf(def);
    const std::string defText = std::to_string(def);
    for (;;) {
        setColourYellow(s);
        promptInput(s, {.text = "Place This File in Which Directory, (L)ist", .maxLength = 3, .fieldWidth = 3,
                        .defaultAnswer = defText});
        const std::string answer = upper(s.input.inputAnswer);
        if (!answer.empty() && answer[0] == 'L') {
            s.display.nonStop = false;
            s.display.breakAllowed = true;
            showDisplayFile(s, areas.listFile);
            continue;
        }
        // atoi turns an answer that is not a number into 0, which is out of range and brings the
        // question again.
        const int k = answer.empty() ? def : std::atoi(answer.c_str());
        if (k < 1 || k > areas.count()) continue;
        if (areas.directories[static_cast<std::size_t>(k - 1)].security > s.user.record.securityLevel) {
            redText(s, "Insufficient Security to Place File in that Directory!");
            continue;
        }
        return idOf(k);
    }
}

// Collects names with their descriptions for a batch upload, first from the words stacked on the
// command line, then by asking, until an empty answer. The names do not limit what may arrive: a
// file not named here is described after the transfer.
void batchNameEntry(LogonContext& s, StackedWords& words, bool edit) {
    const std::string path = uploadInfoPath(s);
    // A new command starts with an empty list, or entries of an earlier upload could be matched to
    // these files. Editing keeps what has been entered and adds to it.
    if (!edit) std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    redText(s, "Enter Batch Upload Filenames - (Enter) to determine them automatically");
    for (;;) {
        std::string typed;
        if (!words.empty()) {
            typed = words.take();
        } else {
            setColourGreen(s);
            promptInput(s, {.text = "Enter Upload Filename, (Enter)=no more", .maxLength = 12});
            if (s.input.answerWordCount == 0) return;
            typed = s.input.answerWords[0];
        }
        const std::string name = normalisedName(typed, true);
        if (name.empty()) return;
        // The list is read anew each time round because describeInAdvance has just added to it.
        const std::vector<UploadInfoRecord> named = readUploadInfo(path);
        if (std::any_of(named.begin(), named.end(), [&](const UploadInfoRecord& r) { return r.name == name; })) {
            redText(s, "File Already in Batch Upload Buffer!");
            continue;
        }
        if (!isValidUploadName(name)) {
            const std::string text = "Invalid Upload Filename! (" + name + ")";
            redText(s, text);
            logCaller(s, LogFlag::Main, text);
            continue;
        }
        if (uploadRefused(s, name)) continue;
        announceName(s, name);
        describeInAdvance(s, name, false);
    }
}

// Works in two passes. The first goes through the batch directory and settles what becomes of each
// file; the second asks for missing descriptions, so that no file waits in the batch directory
// while the caller types. The protocol name is used for the log only.
void processUploads(LogonContext& s, std::string_view protocolName, bool goodbye) {
    const std::string protocol(protocolName);
    newLines(s, 2);
    setColourCyan(s);
    if (s.cfg.runUploadBatch != 0) {
        printPlain(s, 1, "Running Upload Batch File, Please Wait ...");
        // This runs before the directory is listed, so files that it adds, changes or removes are
        // seen in that state.
        runExternalProgram(s, s.cfg.uploadBatchFile, false, false);
        newLines(s, 2);
    }
    const std::string dir = batchDirectory(s);
    std::vector<Catalogued> catalogued;
    int seen = 0;
    for (const std::string& found : batchFiles(s)) {
        if (seen == kMaxUploads) {
            redText(s, "Upload Maximum of 99 Files Reached!");
            break;
        }
        // Refused and aborted files count towards the 99 as well, not just those catalogued.
        ++seen;
        const std::string source = (fs::path(dir) / found).string();
        // Comparisons and the catalogue use the upper-case name; source keeps the spelling on
        // disk, which matters where file names are case-sensitive.
        const std::string name = upper(found);
        // A name that is not a plain DOS name is never catalogued nor put
        // into a command line: the file goes to the hold directory under a
        // name of the system's.
        if (!isValidUploadName(name)) {
            // The name as the protocol left it may hold anything: it is shown
            // with its unprintable bytes as '?'.
            std::string shown;
            for (char c : name.substr(0, 40)) shown += (c >= ' ' && c <= '~') ? c : '?';
            redText(s, "Invalid Upload Filename! (" + shown + ")");
            const bool held = placeInHold(s, source, name, /*generated=*/true);
            logCaller(s, LogFlag::Main,
                      "Upload: Invalid Name" + std::string(held ? " in Hold Dir" : "") + ", Using " + protocol);
            continue;
        }
        setColourRed(s);
        printPlain(s, 0, name + ": ");
        setColourCyan(s);
        printPlain(s, 0, "Testing ...");
        // A true result of testArchive means errors. Such a file is copied nowhere and goes when
        // the batch directory is emptied after the loop.
        if (s.cfg.testUploads != 0 && testArchive(s, source)) {
            newLines(s, 1);
            redText(s, name + " Contains Errors!  Deleted ...");
            logCaller(s, LogFlag::Main, "Upload: " + name + " Contained Errors, Using " + protocol);
            continue;
        }
        std::error_code ec;
        // On failure file_size returns the largest value rather than 0, so the error code is
        // tested as well.
        if (fs::file_size(source, ec) == 0 || ec) {
            newLines(s, 1);
            redText(s, name + " was Aborted.");
            logCaller(s, LogFlag::Main, "Upload: " + name + " Aborted, Using " + protocol);
            continue;
        }
        setColourCyan(s);
        printPlain(s, 0, " Checking ...");
        const std::int32_t existing = findFileByName(s, 0, name);
        if (existing >= 0) {
            bool replace = false;
            // Overwriting takes both the security level and a yes, with no as the default. Without
            // them the file is treated as a duplicate and held.
            if (s.user.record.securityLevel >= s.cfg.securityOverwriteUpload) {
                newLines(s, 1);
                setColourRed(s);
                const std::string question = name + " Already Exists.  Overwrite It";
                promptInput(s, {.text = question, .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "N"});
                replace = s.input.answerIsYes;
            }
            if (replace) {
                overwrite(s, source, existing, name, protocol);
                // An overwritten file is not added to catalogued, so the second pass asks nothing
                // about it.
                continue;
            }
            newLines(s, 1);
            if (placeInHold(s, source, name, false)) {
                logCaller(s, LogFlag::Main, "Upload: " + name + " in Hold Dir (DUP), Using " + protocol);
                redText(s, name + " is a Duplicate File - Placing in Hold Directory.");
            }
            continue;
        }
        // The security file is consulted again because files may arrive that were never named in
        // advance.
        if (uploadRefused(s, name)) {
            if (placeInHold(s, source, name, false)) {
                logCaller(s, LogFlag::Main, "Upload: " + name + " in Hold Dir (NOUP), Using " + protocol);
                redText(s, name + " Cannot be Uploaded - Placing in Hold Directory.");
            }
            continue;
        }
        Catalogued c;
        if (!catalogue(s, source, name, c)) {
            newLines(s, 1);
            if (placeInHold(s, source, name, false)) {
                logCaller(s, LogFlag::Main, "Upload: " + name + " in Hold Dir (PATH), Using " + protocol);
                redText(s, name + " Cannot be Uploaded - Placing in Hold Directory.");
            }
            continue;
        }
        catalogued.push_back(c);
        logCaller(s, LogFlag::Main, "Upload: " + name + " Completed, Using " + protocol);
        setColourYellow(s);
        printPlain(s, 1, " Ok.");
    }
    if (seen == 0) redText(s, "Nothing Uploaded!");
    // This comes after the loop, since every file kept so far was copied and not moved.
    emptyBatchDirectory(s);
    if (catalogued.empty()) return;

    const std::vector<UploadInfoRecord> info = readUploadInfo(uploadInfoPath(s));
    bool hintShown = false;
    for (const Catalogued& c : catalogued) {
        if (!readFileRecord(s, c.recordNumber)) continue;
        // Both sides are upper-case names, so equality is enough to pair a file with its advance
        // description.
        const auto it = std::find_if(info.begin(), info.end(), [&](const UploadInfoRecord& r) { return r.name == c.name; });
        if (it != info.end()) {
            s.files.current.description = it->description;
            s.files.current.directoryId = it->directoryId;
        } else {
            // The caller now has to answer questions, so the log-off asked for before the transfer
            // is dropped.
            goodbye = false;
            if (!hintShown) {
                setColourMagenta(s);
                printPlain(s, 1, "Start Description With \"/\" to Make the File Private to the SysOp!");
                hintShown = true;
            }
            newLines(s, 1);
            enterDescription(s);
            // The answer must be taken after enterDescription, which may have entered the '/' that
            // makes the file private.
            s.files.current.directoryId = chooseUploadDirectory(s);
        }
        if (!writeFileRecord(s, c.recordNumber)) continue;
        // The index entry is made again from the finished record, so that the two agree on what
        // has just been filled in.
        if (const auto index = indexFilePath(s.cfg.fileBaseName, c.name[0]))
            if (storeIndexEntry(*index, s.clock, indexEntryOf(s.files.current, c.recordNumber)) < 0)
                fatalError(s, "Cannot Open FileBase Index File");
    }
    // Reached only when something was catalogued, and goodbye is still set only if no file needed
    // a description typed here.
    if (goodbye) logOffAfterTransfer(s);
}

// An empty protocol or file leaves out its line; a local upload shows no protocol and a batch
// upload no file.
void showUploadHeader(LogonContext& s, std::string_view mode, std::string_view protocol, std::string_view file) {
    setColourGreen(s);
    printPlain(s, 0, "    Transfer Mode: ");
    setColourYellow(s);
    printPlain(s, 1, mode);
    if (!protocol.empty()) {
        setColourGreen(s);
        printPlain(s, 0, "Transfer Protocol: ");
        setColourRed(s);
        printPlain(s, 1, protocol);
    }
    if (!file.empty()) {
        setColourGreen(s);
        printPlain(s, 0, "   Uploading File: ");
        setColourCyan(s);
        printPlain(s, 1, file);
    }
    newLines(s, 1);
    setColourMagenta(s);
    printLine(s, 1, "Begin Transfer Now, (Ctrl-X) Aborts.");
}

namespace {

// What the U command and the attachment share up to the run: the protocol,
// and whether it is a batch one. None when the command ends.
struct UploadRun {
    ProtocolRecord protocol;
    bool batch = true;
    std::string name;  // the single upload's name
    bool goodbye = false;
};

std::optional<UploadRun> prepareUpload(LogonContext& s, StackedWords& words, bool allowBidirectional) {
    UploadRun run;
    if (s.call.localLogon) {
        // A local upload has no protocol to choose. This name goes into the log, and batch mode
        // lets any number of files be copied in, up to the limit.
        run.protocol.name = "Local Mode";
        run.batch = true;
    } else {
        auto p = chooseTransferProtocol(s, words, "Transfer Protocol, (Enter)=none");
        if (!p) return std::nullopt;
        if (p->bidirectional()) {
            // A bidirectional protocol carries out its whole transfer here, so the upload command
            // ends afterwards. Where that is not allowed, choosing one ends the command at once.
            if (allowBidirectional) bidirectionalTransfer(s, &*p, words);
            return std::nullopt;
        }
        run.protocol = *p;
        run.batch = p->batch();
        showUploadSpace(s);
    }
    s.display.nonStop = false;
    s.display.breakAllowed = true;
    showDisplayFile(s, s.cfg.uploadInfoFile);
    return run;
}

// Names the single upload in advance; false when the caller gave none.
bool nameSingleUpload(LogonContext& s, StackedWords& words, UploadRun& run) {
    for (;;) {
        std::string typed;
        if (!words.empty()) {
            typed = words.take();
        } else {
            setColourGreen(s);
            promptInput(s, {.text = "Enter Upload Filename, (Enter)=abort", .maxLength = 12});
            if (s.input.answerWordCount == 0) return false;
            typed = s.input.answerWords[0];
        }
        // The extension is not cut here: README.TEXT is refused as invalid and asked for again,
        // because this very name is handed to the protocol as the file to receive into.
        const std::string name = normalisedName(typed, false);
        if (name.empty()) return false;
        if (!isValidUploadName(name)) {
            const std::string text = "Invalid Upload Filename! (" + name + ")";
            redText(s, text);
            logCaller(s, LogFlag::Main, text);
            continue;
        }
        if (uploadRefused(s, name)) continue;
        announceName(s, name);
        run.name = name;
        // Truncating leaves this as the only entry, also when the caller comes back to edit the
        // name.
        describeInAdvance(s, name, /*truncate=*/true);
        return true;
    }
}

// From "Last Chance!" to the run; false for an abort.
bool confirmAndRun(LogonContext& s, StackedWords& words, UploadRun& run) {
    for (;;) {
        // lastChance wants a queue; an upload has none, so an empty one is passed and only its
        // goodbye flag is read.
        DownloadQueue unused;
        const Confirmation c = lastChance(s, unused, /*editOffered=*/true);
        if (c == Confirmation::Abort) return false;
        if (c == Confirmation::Edit) {
            // After a batch edit the transfer starts without asking again and without a log-off.
            // After a single name is edited the question is put once more, with a new queue and so
            // a cleared flag.
            if (run.batch) {
                batchNameEntry(s, words, /*edit=*/true);
            } else if (!nameSingleUpload(s, words, run)) {
                return false;
            } else {
                continue;
            }
            unused.goodbyeAfterTransfer = false;
        }
        run.goodbye = unused.goodbyeAfterTransfer;
        break;
    }
    newLines(s, 1);
    showUploadHeader(s, s.call.localLogon ? "Local Upload Mode" : run.batch ? "Batch Upload" : "Single File Upload",
                     s.call.localLogon ? std::string() : run.protocol.name, run.batch ? std::string() : run.name);
    // Clearing just before the run ensures that whatever is found afterwards came from it.
    if (!emptyBatchDirectory(s)) {
        redText(s, kUploadsNotAvailable);
        return false;
    }
    if (s.call.localLogon) {
        localTransferShell(s, "Copy Files into the Batch Dir, Then Use 'EXIT' to Return");
    } else {
        // A batch protocol names its own files and gets an empty target; a single-file one gets
        // the full DOS path to write.
        runUploadProtocol(s, run.protocol, run.batch ? std::string() : s.cfg.batchDir + "\\" + run.name);
        takeAbortMarker(s);
    }
    // True says that the run took place, not that anything arrived; processUploads learns that
    // from the batch directory.
    return true;
}

}  // namespace

// Checks the conference and the upcoming event before the caller has to choose or type anything.
// Each later step may end the command, and nothing is catalogued before processUploads.
void uploadCommand(LogonContext& s) {
    StackedWords words = stackedWordsOf(s, 1);
    newLines(s, 1);
    if (s.call.localLogon) redText(s, "Local Upload Mode ...");
    if (s.conference.currentConference.uploadsAllowed == 0) {
        redText(s, "This Conference does not allow Uploads!");
        return;
    }
    if (uploadsBlockedByEvent(s)) {
        redText(s, "Sorry, Uploads are Currently Restricted due to Upcoming Event.");
        return;
    }
    auto run = prepareUpload(s, words, /*allowBidirectional=*/true);
    if (!run) return;
    if (run->batch) {
        setColourCyan(s);
        printPlain(s, 1, "Batch Upload Available with Selected Protocol (99 Files Maximum).");
        batchNameEntry(s, words, /*edit=*/false);
    } else if (!nameSingleUpload(s, words, *run)) {
        return;
    }
    if (!confirmAndRun(s, words, *run)) return;
    processUploads(s, run->protocol.name, run->goodbye);
}

// Receives one file for a message and returns its path, or an empty string for an abort, a failure
// or nothing usable. The file is not catalogued, credited or checked against the security file. It
// stays in the batch directory, so the caller of this function has to use it before that directory
// is next emptied.
std::string uploadAttachment(LogonContext& s) {
    StackedWords none;
    newLines(s, 1);
    auto p = chooseTransferProtocol(s, none, "Transfer Protocol, (Enter)=none");
    if (!p || p->bidirectional()) return {};
    showUploadSpace(s);
    // A single-file protocol is told the name it receives into.
    std::string name;
    if (!p->batch()) {
        for (;;) {
            setColourGreen(s);
            promptInput(s, {.text = "Enter Upload Filename, (Enter)=abort", .maxLength = 12});
            if (s.input.answerWordCount == 0) return {};
            name = normalisedName(s.input.answerWords[0], false);
            if (name.empty()) return {};
            if (isValidUploadName(name)) break;
            const std::string text = "Invalid Upload Filename! (" + name + ")";
            redText(s, text);
            logCaller(s, LogFlag::Main, text);
        }
        setColourYellow(s);
        printPlain(s, 1, "  Ok.");
    }
    setColourYellow(s);
    promptInput(s, {.text = "Last Chance!  Start Transfer", .maxLength = 1, .fieldWidth = 1, .defaultAnswer = "Y"});
    if (!s.input.answerIsYes) return {};
    newLines(s, 1);
    showUploadHeader(s, "Upload Attached File", p->name, name);
    if (!emptyBatchDirectory(s)) {
        redText(s, kUploadsNotAvailable);
        return {};
    }
    runUploadProtocol(s, *p, p->batch() ? std::string() : s.cfg.batchDir + "\\" + name);
    takeAbortMarker(s);
    // The first file that arrived with a plain name and some bytes.
    const std::string dir = batchDirectory(s);
    for (const std::string& found : batchFiles(s)) {
        std::error_code ec;
        const fs::path path = fs::path(dir) / found;
        // The first fit in name order wins and other files are ignored. The error code is needed
        // because a failed file_size returns a huge value, which would pass as more than 0.
        if (isValidUploadName(upper(found)) && fs::file_size(path, ec) > 0 && !ec) return path.string();
    }
    return {};
}

}  // namespace varn
