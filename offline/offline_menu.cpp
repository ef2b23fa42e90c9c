/*
 * Runs the offline mail menu: building and sending a QWK packet, and receiving and importing a REP
 * packet. A download gathers its files in the scratch directory, compresses them there and records
 * the packet as sent only once the transfer has succeeded. An upload arrives in the batch
 * directory, is tested, and has its one message file unpacked into scratch for the import. Both
 * directories are shared work space, so they are emptied before use and again on the way out; a
 * file found there afterwards is taken as the result of the step just run.
 */
#include "offline/offline_menu.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "common/call_services.h"
#include "common/leading_number.h"
#include "common/names.h"
#include "community/community_context.h"
#include "community/user_settings.h"
#include "files/protocol_choice.h"
#include "line/input.h"
#include "line/output.h"
#include "offline/new_files_list.h"
#include "offline/qwk_packet.h"
#include "offline/rep_import.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "transfers/archive_methods.h"
#include "transfers/downloads.h"
#include "transfers/protocol_run.h"
#include "transfers/uploads.h"
#include "users/user_file.h"
#include "messages/work_directories.h"

namespace varn {

namespace fs = std::filesystem;

namespace {

bool netNode(const CommunityContext& s) { return s.user.record.qwkNetNode != 0; }

void redLine(CommunityContext& s, int newlines, std::string_view text) {
    setColourRed(s);
    printLine(s, newlines, text);
}

bool askYes(CommunityContext& s, std::string_view text, const char* defaultAnswer) {
    promptInput(s, {.text = text, .maxLength = 1, .fieldWidth = 1, .defaultAnswer = defaultAnswer});
    return s.input.answerIsYes;
}

// In upper case because fileNamed compares upper-cased file names with the name it is given.
std::string packetName(const CommunityContext& s) { return toUpper(trimBlanks(s.cfg.qwkPacketName)); }

// The file of that name in the directory, whatever its letter case.
std::string fileNamed(const std::string& dir, const std::string& name) {
    // Only the directory entry's name is converted, so the name passed in must already be in upper
    // case. A directory that cannot be opened yields no entries and so an empty result.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec) && toUpper(e.path().filename().string()) == name) return e.path().string();
    return {};
}

bool packetSent(CommunityContext& s, const std::string& scratch, const std::string& name, const PacketState& state,
                bool newFilesIncluded) {
    const std::string file = name + ".QWK";
    // The compressor's result is not looked at by buildPacket; whether the packet file exists
    // decides here.
    if (fileNamed(scratch, file).empty()) {
        redLine(s, 1, ".QWK File Not Created; Disk Full?  Try a Smaller Packet ...");
        return false;
    }
    // apply is handed over as onSent and also called after a successful return. The flag makes the
    // second call do nothing, so the user is saved and the log line written once per packet.
    bool applied = false;
    auto apply = [&] {
        if (applied) return;
        applied = true;
        // Runs only after a successful transfer, so a failed or aborted one leaves the caller's
        // state as it was and the same messages can be fetched again.
        applyPacketSent(s, state);
        // The new files listed count as seen once the list has arrived.
        if (newFilesIncluded) s.user.record.lastFileCheckDate = s.clock.dateText();
        (void)saveUser(s);
        logCaller(s, LogFlag::Main, "Offline Reading Packet Successfully Transferred");
    };
    GeneratedFile f{.directory = scratch,
                    .fileName = file,
                    .modeText = "Downloading Qmail .QWK File",
                    .localText = "Copy .QWK File Out of Scratch Directory, Then Use 'EXIT' to Return",
                    .logText = "Offline Reading Packet Successfully Transferred",
                    .tooLongText = "Insufficient Time for Packet Transfer!",
                    .successText = ".QWK Packet Successfully Transferred.",
                    .bookDownload = false,
                    .onSent = apply};
    if (!sendGeneratedFile(s, f)) return false;
    apply();
    return true;
}

}  // namespace

void buildPacket(CommunityContext& s) {
    const std::string scratch = scratchDirectory(s);
    const std::string name = packetName(s);
    if (scratch.empty() || name.empty()) {
        redLine(s, 1, "Offline Mail is Not Available.");
        return;
    }
    const std::optional<CompressionMethodRecord> method =
        askCompressionMethod(s, "Compression Method Desired for QWK Packet");
    // Leaves before the scratch directory has been touched, so there is nothing to clean up.
    if (!method) return;
    redLine(s, 1, "Please Wait ...");
    emptyWorkDirectory(s, scratch);
    writeControlFiles(s, scratch);
    // Net nodes get neither the text files nor the question about new files further down.
    if (!netNode(s)) copyPacketTextFiles(s, scratch);

    PacketChoice choice;
    setColourCyan(s);
    promptInput(s, {.text = "Max # of Messages per Conference, (Enter)=no limit", .maxLength = 7, .fieldWidth = 7});
    const std::int32_t limit = leadingInteger(s.input.inputAnswer, 0, 1000000);
    // Enter or 0 means no limit and becomes 1000000, which is also the largest answer accepted; 50
    // stays 50.
    choice.perConferenceLimit = limit > 0 ? limit : 1000000;
    bool includeNewFiles = false;
    if (!netNode(s)) {
        setColourGreen(s);
        includeNewFiles = askYes(s, "Include List of New Files", "Y");
    }
    setColourYellow(s);
    choice.personalOnly = askYes(s, "Include Only Your Personal Messages", "N");
    redLine(s, 1, "Preparing Offline Reading Packet, using your Conference Scan String.");

    PacketState state;
    // The user's state has not been changed at this point, so emptying the directory undoes the
    // whole attempt.
    if (writePacketMessages(s, scratch, choice, state) == PacketOutcome::Aborted) {
        newLines(s, 1);
        emptyWorkDirectory(s, scratch);
        return;
    }
    // Has to come before the file list below is taken, or NEWFILES.DAT would be missing from the
    // packet.
    if (includeNewFiles) writeNewFilesList(s, scratch);
    setColourCyan(s);
    printPlain(s, 0, "Compressing QWK Packet ... ");
    // Taken before the packet file exists, so the packet is not told to include itself.
    const std::vector<std::string> files = filesInDirectory(scratch);
    (void)compressFiles(s, *method, (fs::path(scratch) / (name + ".QWK")).string(), files);
    printLine(s, 1, "Finished.");
    std::error_code ec;
    // Must follow the compression, which works from the files listed above. An error goes into ec
    // and is ignored.
    fs::remove(fs::path(scratch) / "MESSAGES.DAT", ec);
    // The result makes no difference here, as the scratch directory is emptied after success and
    // failure alike.
    packetSent(s, scratch, name, state, includeNewFiles);
    emptyWorkDirectory(s, scratch);
}

namespace {

// The REP packet in batchDir, or empty.
std::string receiveRepFile(CommunityContext& s, const std::string& name) {
    // Emptied first, so that a .REP file found afterwards can only come from this transfer.
    if (!emptyBatchDirectory(s)) {
        redLine(s, 1, "Offline Mail is Not Available.");
        return {};
    }
    const PathResult batch = resolveDosPath(s.cfg.batchDir);
    if (!batch.ok() || batch.path.empty()) return {};
    if (s.call.localLogon) {
        localTransferShell(s, "Copy .REP File into the Batch Dir, Then Use 'EXIT' to Return");
    } else {
        StackedWords none;
        newLines(s, 1);
        const auto p = chooseTransferProtocol(s, none, "Transfer Protocol, (Enter)=none");
        // A two-way protocol is turned down here. The early returns need no clean-up, since
        // nothing has arrived yet.
        if (!p || p->bidirectional()) return {};
        setColourCyan(s);
        if (!askYes(s, "Last Chance!  Start Transfer", "Y")) return {};
        newLines(s, 1);
        showUploadHeader(s, "Upload Qmail .REP File", p->name, name + ".REP");
        // A batch protocol is given no file name; the others are told the path to store the file
        // under.
        runUploadProtocol(s, *p, p->batch() ? std::string() : s.cfg.batchDir + "\\" + name + ".REP");
        takeAbortMarker(s);
        // Drops input still waiting on the line, so remains of the transfer are not taken as
        // answers to the next prompts.
        s.port->purgeInput();
    }
    // The presence of the file decides whether the transfer worked, for local and remote callers
    // alike. If it is missing, whatever else arrived is deleted.
    std::string rep = fileNamed(batch.path, name + ".REP");
    if (rep.empty()) emptyBatchDirectory(s);
    return rep;
}

// The chosen method's test on the packet (whose extension names no method):
// damaged when a line of its output holds the method's error text.
bool repDamaged(CommunityContext& s, const CompressionMethodRecord& m, const std::string& rep) {
    // Without a test command or an error text there is nothing to judge by, and the packet passes.
    // An empty error text would otherwise be found in the first line and condemn every packet that
    // gave output.
    if (m.testCommand.empty() || m.errorText.empty()) return false;
    const std::string out = scratchOutputPath(s);
    std::error_code ec;
    // Removes earlier output, so an old error text cannot be taken for this packet's. If the
    // command writes no file, the loop below reads nothing and the packet passes.
    fs::remove(out, ec);
    runArchiveCommand(s, commandFromTemplate(m.testCommand, {{kPlaceholderFile, rep}, {kPlaceholderOut, out}}));
    std::ifstream in(out, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (line.find(m.errorText) != std::string::npos) return true;
    return false;
}

}  // namespace

void uploadReplies(CommunityContext& s) {
    const std::string scratch = scratchDirectory(s);
    const std::string name = packetName(s);
    if (scratch.empty() || name.empty()) {
        redLine(s, 1, "Offline Mail is Not Available.");
        return;
    }
    const std::string rep = receiveRepFile(s, name);
    if (rep.empty()) {
        redLine(s, 1, "Transfer Unsuccessful.");
        return;
    }
    ImportOptions options;
    options.scratch = scratch;
    std::optional<CompressionMethodRecord> method;
    // An extension that is not known brings the round again, including the question about the
    // pointers, whose last answer counts.
    while (!method) {
        setColourGreen(s);
        options.setPointersToImported = askYes(s, "Set Last Read Pointers at End of Imported Messages", "N");
        const std::vector<CompressionMethodRecord> methods = compressionMethods(s);
        // methods.front() below needs at least one method, so this test has to stay ahead of the
        // prompt.
        if (!showCompressionMethods(s)) {
            emptyBatchDirectory(s);
            return;
        }
        promptInput(s, {.text = "What Compression Method is the REP Packet, (A)bort",
                        .maxLength = 3, .fieldWidth = 3, .defaultAnswer = methods.front().extension});
        const std::string answer = toUpper(trimBlanks(s.input.inputAnswer));
        // Tested before the lookup, so "A" always aborts, even if a method had that extension.
        if (answer == "A") {
            emptyBatchDirectory(s);
            return;
        }
        method = findCompressionMethod(s, answer);
    }
    if (repDamaged(s, *method, rep)) {
        redLine(s, 2, "REP File Contains Errors or is in Wrong Compression Format!");
        emptyBatchDirectory(s);
        return;
    }
    // Emptied before unpacking, so the .MSG file looked for below can only come from this packet.
    emptyWorkDirectory(s, scratch);
    // Only the one member is taken: nothing else of the archive is unpacked.
    (void)extractArchive(s, *method, rep, scratch, name + ".MSG");
    emptyBatchDirectory(s);
    const std::string msg = fileNamed(scratch, name + ".MSG");
    // Covers a failed unpacking as well as an archive without the message file: nothing is
    // imported and the user is not saved.
    if (msg.empty()) {
        newLines(s, 1);
    } else {
        const ImportResult r = importReplies(s, msg, options);
        setColourGreen(s);
        printLine(s, 1,
                  std::to_string(r.imported) + " Message(s) Imported, " + std::to_string(r.refused) + " Not Imported.");
        (void)saveUser(s);
    }
    emptyWorkDirectory(s, scratch);
}

void offlineMailMenu(CommunityContext& s) {
    const std::string scratch = scratchDirectory(s);
    // Clears what an earlier session may have left in the directory before a command uses it.
    if (!scratch.empty()) emptyWorkDirectory(s, scratch);
    for (;;) {
        redLine(s, 2, "Offline Mail Reading");
        setColourGreen(s);
        printLine(s, 1, " (S)et Scan Conferences (choose conferences for packet)");
        printLine(s, 1, " (D)ownload .QWK Packet from BBS");
        printLine(s, 1, " (U)pload .REP Packet to BBS");
        setColourYellow(s);
        promptInput(s, {.text = "Offline Mail Reading Command, (Enter)=quit", .maxLength = 1, .fieldWidth = 1});
        const char key = s.input.inputAnswer.empty() ? '\0' : asciiUpper(s.input.inputAnswer[0]);
        if (key == 'S') {
            if (askYes(s, "Use 'Yes/No' Update Method", "Y")) {
                selectScanYesNo(s);
            } else {
                selectScanGrid(s);
            }
            // Only S comes back to the menu. D and U leave it when they are done, and so does
            // Enter or another key.
            continue;
        }
        if (key == 'D') buildPacket(s);
        if (key == 'U') uploadReplies(s);
        return;
    }
}

}  // namespace varn
