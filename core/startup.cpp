#include "core/startup.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/names.h"
#include "common/program_exit.h"
#include "console/local_keys.h"
#include "core/session.h"
#include "line/terminal_detection.h"
#include "core/call_driver.h"
#include "core/config_reader.h"
#include "common/call_services.h"
#include "core/feature_hooks.h"
#include "core/command_loop.h"
#include "doors/drop_file.h"
#include "messages/conference_join.h"
#include "users/user_file.h"
#include "nodes/node_record.h"
#include "platform/dos_path.h"
#include "platform/line_keeper.h"
#include "platform/port_factory.h"
#include "platform/private_file.h"
#include "platform/utf8_translation.h"
#include "platform/signals.h"
#include "platform/terminal_console.h"
#include "call/call_guards.h"
#include "call/events.h"
#include "call/exit_program.h"
#include "line/local_console.h"
#include "call/modem.h"
#include "line/output.h"
#include "line/serial.h"
#include "line/wait_loop.h"

namespace varn {
namespace {

constexpr std::int64_t kCallersLogLineSize = 79;
// After the answer, carrier must come within this long.
constexpr std::int64_t kCarrierWaitMs = 10000;

// Ends the start-up with a message on the standard error stream, before the
// program has anything to log. The terminal is given back first, so the
// message stays on it.
[[noreturn]] void refuseToStart(Session& s, const char* message) {
    s.console.suspend();
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    exitProgram(s, 3);
}

// Opens one of the files held for the whole run, creating it when missing;
// failure is fatal with the file's message (and the path problem, when the
// setting names a drive without a mapping).
std::unique_ptr<SharedFile> openRunFile(Session& s, const std::string& dosPath, Sharing sharing,
                                        const char* failure, bool holdsPasswords = false) {
    PathResult p = resolveDosPath(dosPath);
    if (!p.ok()) fatalError(s, std::string(failure) + " (" + p.error + ")");
    OpenError error = OpenError::None;
    auto file = SharedFile::open(p.path, Access::ReadWrite, sharing, /*create=*/true, &error,
                                 holdsPasswords ? privateFileMode(p.path) : 0666);
    if (!file) {
        const int why = errno;
        s.ending.errorLogDetail = p.path + ": " +
                                  (error == OpenError::SharingViolation ? std::string("in use by another node")
                                                                        : std::string(std::strerror(why)));
        fatalError(s, failure);
    }
    return file;
}

// Compression methods come with the archive features.
void loadCompressionMethods(Session&) {}

bool dropFilePresent(const Session& s) { return fileExists(dropFilePath(s)); }

// The port of the configuration's COM number, brought in when a mode needs
// it; a node without a modem has none. A test's port is kept. The driver
// translates for a caller whose terminal speaks UTF-8 once detection says so.
void attachPort(Session& s) {
    if (s.cfg.noModem || s.port) return;
    std::string error;
    s.port = withCharsetTranslation(makePort(s.cfg.comPort + 1, s.clock, &error));  // comPort counts from 0 for COM1
    if (!s.port)
        fatalError(s, error.empty() ? std::string("Cannot Initialize FOSSIL Driver")
                                    : "Cannot Initialize FOSSIL Driver (" + error + ")");
}

std::string startDirectoryOf(const Session& s) {
    return s.call.startDirectory.empty() ? std::string(".") : s.call.startDirectory;
}

// A network call that a line keeper held while the door ran comes back on
// its own line; false when no keeper gave one.
bool takeBackKeptLine(Session& s) {
    if (s.cfg.noModem || s.port) return false;
    std::string modes;
    int out = -1;
    const int fd = takeKeptLine(startDirectoryOf(s), &modes, &out);
    if (fd < 0) return false;
    std::string error;
    s.port = withCharsetTranslation(makePortOnKeptCall(s.cfg.comPort + 1, fd, out, modes, s.clock, &error));
    if (!s.port)
        fatalError(s, error.empty() ? std::string("Cannot Initialize FOSSIL Driver")
                                    : "Cannot Initialize FOSSIL Driver (" + error + ")");
    return true;
}

void localLogonMode(Session& s) {
    s.call.localLogon = true;
    s.call.eightN1 = true;
    s.call.connectSpeed = s.cfg.lockedBaudRate;
    s.call.portSpeed = s.cfg.lockedBaudRate;
    s.screen.clear();
    s.screen.cursorVisible = true;
}

// A call that left the program for a door goes on from VARN.SYS. A file that
// is not this node's caller's (or not a drop file at all) is logged, deleted,
// and the node starts as usual.
void resumeFromDropFile(Session& s, const NodeRecord& ownRecordOnDisk, bool stopping) {
    DropFileFound found = takeDropFile(s, ownRecordOnDisk);
    // A call handed over on standard input and output comes back on the line
    // its keeper held. Without a keeper the caller hung up while the door ran
    // (the line is dead: the call ends below as a dropped carrier), or the
    // one on standard input now was handed over since (the batch file was
    // stopped while the door ran) and does not get the other caller's call:
    // the node starts for them.
    if (found.call && found.call->localLogon == 0 && !takeBackKeptLine(s) && !s.cfg.noModem &&
        handedOverLine(s.cfg.comPort + 1)) {
        attachPort(s);
        initFossil(s);
        if (!noCarrier(s)) {
            found.call.reset();
            found.refusal = "VARN.SYS Without Its Caller's Line";
        }
    }
    if (!found.call) {
        logCaller(s, LogFlag::Detail, found.refusal + ", Deleted");
        // A line kept for a call that does not come back is hung up.
        int out = -1;
        if (const int kept = takeKeptLine(startDirectoryOf(s), nullptr, &out); kept >= 0) {
            ::close(kept);
            if (out != kept) ::close(out);
        }
        s.node.own.userName.clear();
        writeOwnNodeRecord(s, /*whole=*/true);
        return;
    }
    logCaller(s, LogFlag::Detail, "Returned from Door");
    restoreCallState(s, *found.call);
    // The record as the door left it in the user file, not the copy in the
    // drop file.
    if (!loadUser(s)) fatalError(s, "Cannot Read User File");
    s.display.pageLength = s.user.record.pageLength;
    s.call.speedText = s.call.localLogon ? std::string("Local") : std::to_string(s.call.connectSpeed);
    s.call.callerNameMixed = mixedCase(s.call.callerName);
    s.call.callerFirstName = s.call.callerNameMixed.substr(0, s.call.callerNameMixed.find(' '));

    rereadOwnNodeRecord(s);
    if (!openConference(s, s.conference.currentConferenceNumber)) (void)openConference(s, 0);
    s.node.own.nodeStatus = static_cast<std::uint8_t>(chatStatusLetter(s));
    s.node.own.userName = s.call.callerName;
    writeOwnNodeRecord(s, /*whole=*/true);

    if (!s.call.localLogon) {
        attachPort(s);
        initFossil(s);
        setPortSpeed(s);
    }
    s.screen.clear();
    if (s.display.hooks.updateStatusLine) s.display.hooks.updateStatusLine(s);

    s.call.callActive = true;
    s.guards.loggedOn = true;
    s.display.nonStop = false;
    s.display.breakAllowed = true;
    s.display.linesSinceMore = 0;
    // A caller who hung up while the door ran is not charged for the time
    // since the drop file was written.
    if (!s.call.localLogon && noCarrier(s)) {
        const std::int64_t away = s.clock.epochSeconds() - found.writtenEpoch;
        if (found.writtenEpoch > 0 && away > 0) s.call.callStart += away;
        saveAndEndCall(s, EndReason::DroppedCarrier);
    }
    // The node is being stopped (its batch file was while the door ran): the
    // call ends as a lost carrier does.
    if (stopping) saveAndEndCall(s, EndReason::DroppedCarrier);
    newLines(s, 1);
    // The drop file has no word for the caller's character set: an ANSI
    // caller's terminal is asked again, on the fresh line.
    runCursorTest(s);
    commandLoop(s);
}

}  // namespace

ModeChoice chooseStartMode(const char* firstArgument) {
    if (!firstArgument || !*firstArgument) return {};
    std::string_view arg(firstArgument);
    char first = arg.front();
    if (first == 'L' || first == 'l') return {StartMode::Local, 0};
    if (first == 'S' || first == 's') return {StartMode::Snoop, 0};
    // A number read as far as it goes ("38400abc" is 38400); beyond the
    // 32-bit range it is no speed at all.
    while (!arg.empty() && (arg.front() == ' ' || arg.front() == '\t')) arg.remove_prefix(1);
    if (!arg.empty() && arg.front() == '+') arg.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
    if (ec != std::errc() || end == arg.data()) return {};
    if (value <= 0 || value > std::numeric_limits<std::int32_t>::max()) return {};
    return {StartMode::GivenSpeed, static_cast<std::int32_t>(value)};
}

std::optional<std::string> informationRequest(const char* firstArgument) {
    if (!firstArgument) return std::nullopt;
    const std::string_view arg(firstArgument);
    if (arg == "--version") return std::string("varnelle (Varnelle v2.09)\n");
    if (arg != "--help") return std::nullopt;
    return std::string(
        "usage: varnelle [L | S | SPEED]\n"
        "Serves one call at the node whose VARN.DAT is in the current directory and\n"
        "ends with an exit code for the node's batch file.\n"
        "\n"
        "Modes (only the first argument counts):\n"
        "  (none)   wait for a call on the node's port (also 0 or any other word)\n"
        "  L...     the SysOp logs on at the console\n"
        "  S...     local logon with the modem watched\n"
        "  SPEED    a call answered elsewhere at that speed, a number above 0\n"
        "           (e.g. a socket from inetd on standard input and output)\n"
        "  --help   this text;  --version  the version\n"
        "\n"
        "Environment:\n"
        "  VARN_DRIVE_<letter>  the directory that stands for a DOS drive in the settings\n"
        "  VARN_COM<n>          the driver of COM port n: tty:/dev/ttyS0, direct:/dev/ttyS0\n"
        "                       (a terminal, no modem), telnet:HOST:PORT or telnet:shared\n"
        "                       (the telnet virtual modem), stdio (a connected socket) or\n"
        "                       stdio:raw (an SSH session)\n"
        "  VARN_CONSOLE         none for a node without the SysOp's console\n"
        "  VARN_STOPPING        set by a batch file stopped while a door ran: the call\n"
        "                       left in the door ends as a lost carrier, then exit 4\n"
        "  COMSPEC              the command interpreter for external programs (/bin/sh)\n"
        "  DSZLOG               the result file that transfer programs write\n"
        "\n"
        "Exit codes:\n"
        "  0        the call ended normally: start the program again for the next call\n"
        "  1, 5, 6  daily event 1, 2 or 3 is due\n"
        "  2        run RUNDOOR.BAT (a door or remote DOS), then start again to resume\n"
        "  3        fatal error (see VARN.ERR in the node directory)\n"
        "  4        stop the node\n");
}

void checkDosEnvironment(Session& s) {
    // Locking must work on the file system of the start directory, or the
    // nodes cannot share their files.
    PathResult p = resolveDosPath("SCRATCH.FIL");
    auto scratch = p.ok() ? SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, /*create=*/true)
                          : nullptr;
    bool ok = scratch && scratch->truncate(10) && scratch->lock(0, 10);
    if (ok) scratch->unlock(0, 10);
    scratch.reset();
    if (!ok) refuseToStart(s, "DOS's SHARE.EXE Utility Must Be Loaded!");
}

void checkVideoMode(Session& s) {
    if (s.console.attached() && (s.console.columns() < LocalScreen::kColumns || s.console.rows() < LocalScreen::kRows))
        refuseToStart(s, "Video Mode Not Supported!  Use 80x25 Color or B&W");
}

void openSharedFiles(Session& s) {
    s.call.sysopNameMixed = mixedCase(s.cfg.sysopName);

    s.callersLog = openRunFile(s, s.cfg.callersLogName, Sharing::DenyWrite, "Cannot Open Caller File");
    std::int64_t lines = s.callersLog->size() / kCallersLogLineSize;
    s.callersLogLineNumber =
        static_cast<std::int32_t>(std::min<std::int64_t>(lines, std::numeric_limits<std::int32_t>::max()));

    s.userFile = openRunFile(s, s.cfg.userFileBase + ".DAT", Sharing::DenyNone, "Cannot Open User File",
                              /*holdsPasswords=*/true);
    s.nodeChatFile = openRunFile(s, s.cfg.nodeChatFile, Sharing::DenyNone, "Cannot Open Node Chat File");
    loadCompressionMethods(s);
    s.fileBase = openRunFile(s, s.cfg.fileBaseName + ".DAT", Sharing::DenyNone, "Cannot Open FileBase File");
    PathResult nodes = resolveDosPath(s.cfg.nodeInfoFile);
    if (!nodes.ok()) fatalError(s, std::string(kNodeFileOpenFailure) + " (" + nodes.error + ")");
    if (std::string why = tryOpenNodeFile(s); !why.empty()) {
        s.ending.errorLogDetail = why;
        fatalError(s, kNodeFileOpenFailure);
    }
}

void enterStartMode(Session& s, const ModeChoice& mode) {
    switch (mode.mode) {
        case StartMode::Local:
            localLogonMode(s);
            break;
        case StartMode::Snoop:
            s.call.snoopLogon = true;
            s.call.eightN1 = true;
            attachPort(s);
            initFossil(s);
            localLogonMode(s);
            break;
        case StartMode::GivenSpeed:
            s.call.connectSpeed = mode.speed;
            connectGivenSpeed(s);
            break;
        case StartMode::WaitForCall:
            attachPort(s);
            waitForCall(s);  // may end the program, or turn into a local logon
            waitForCarrier(s);
            break;
    }
}

void startCallState(Session& s) {
    s.call.callActive = false;
    s.call.callStart = s.clock.epochSeconds();
    s.call.allowedToday = 200;
    s.call.userRecordNumber = -1;
    s.call.nodeChatAvailable = true;
    s.call.logonTime = s.clock.timeText().substr(0, 5);
    s.call.logonDate = s.clock.dateText();
    s.display.pageLength = 24;
    if (s.display.hooks.updateStatusLine) s.display.hooks.updateStatusLine(s);
    for (std::size_t i = 1; i < s.call.conferenceIntroShown.size(); ++i) s.call.conferenceIntroShown[i] = ' ';
}

void connectGivenSpeed(Session& s) {
    if (s.cfg.noModem) fatalError(s, "No COM Port has been Specified");
    attachPort(s);
    s.call.portSpeed = s.cfg.lockBaudRate ? s.cfg.lockedBaudRate : s.call.connectSpeed;
    s.call.eightN1 = true;
    initFossil(s);
    setPortSpeed(s);
    purgeInput(s);
    s.screen.clear();
}

void waitForCarrier(Session& s) {
    if (s.call.localLogon) return;
    const int carrier = waitLoop(s, {
        .keys = [&s] { return noCarrier(s) ? kNoKey : 1; },
        .deadline = s.clock.monotonicMs() + kCarrierWaitMs,
    });
    if (carrier == kNoKey) endCall(s, EndReason::DroppedCarrier);
}

void checkMinimumSpeed(Session& s) {
    if (s.call.connectSpeed >= s.cfg.minimumBaudRate) return;
    setColourRed(s);
    newLines(s, 1);
    printLine(s, 2, "Sorry, at least " + std::to_string(s.cfg.minimumBaudRate) + " bps is required!");
    drainOutput(s);
    endCall(s, EndReason::ForcedOff);
}

void showConnectionBanner(Session& s) {
    // Clears the caller's screen whatever the terminal.
    sendRemoteOnly(s, "\f\b \b");
    ringBell(s);
    newLines(s, 1);
    std::string connection = s.call.localLogon ? std::string("Local") : std::to_string(s.call.connectSpeed) + " bps";
    printLine(s, 1, "  Connection: " + connection + ", Date: " + s.call.logonDate + ", Time: " + s.call.logonTime + ".");
    printLine(s, 1, "Connected To: " + s.cfg.bbsName + " (Node " + s.cfg.nodeNumberText + ").");
    printLine(s, 2, "    Software: Varnelle v2.09.");
}

void startNode(Session& s, const ModeChoice& mode) {
    checkDosEnvironment(s);
    s.screen.cursorVisible = false;
    checkVideoMode(s);
    s.screen.clear(7);
    s.screen.cursorVisible = true;
    s.screen.attribute = 15;

    readConfiguration(s);

    std::error_code ec;
    s.call.startDirectory = std::filesystem::current_path(ec).string();

    installSignalHandlers();
    s.call.ctrlBreakHooked = true;

    openSharedFiles(s);
    installFeatureHooks(s);

    const bool resuming = dropFilePresent(s);
    // The record as the door left it: whose call it holds, and in which state.
    const NodeRecord onDisk = readNodeRecord(s, ownNodeIndex(s)).value_or(NodeRecord{});
    if (!resuming) s.node.own.userName.clear();
    writeOwnNodeRecord(s, /*whole=*/true);
    // Started only to end the call left in a door, by a batch file that is
    // stopping: no call is waited for after it.
    const char* stoppingValue = std::getenv("VARN_STOPPING");
    const bool stopping = stoppingValue && *stoppingValue;
    if (resuming) resumeFromDropFile(s, onDisk, stopping);
    if (stopping) exitProgram(s, 4);
    scheduleNextEvent(s);

    enterStartMode(s, mode);
    startCallState(s);
    if (!s.call.localLogon) {
        if (realModemLine(s)) s.clock.sleepMs(2000);
        purgeInput(s);
    }
    checkMinimumSpeed(s);
    showConnectionBanner(s);
    // The banner goes at once; what the caller's telnet client tells of its
    // terminal is waited for after it (the banner is plain ASCII), before the
    // first question.
    if (!s.call.localLogon) detectCharsetAtConnect(s);
    purgeInput(s);
    continueCall(s);
}

int runNode(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == kKeeperArgument)
        return lineKeeperMain(std::vector<std::string_view>(argv + 2, argv + argc));
    if (std::optional<std::string> text = informationRequest(argc > 1 ? argv[1] : nullptr)) {
        std::fputs(text->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    SystemClock systemClock;
    FlushingClock clock(systemClock);
    std::unique_ptr<Console> console = makeConsole();
    Session s(clock, *console);
    clock.beforeWait = [&s] {
        if (s.port) s.port->flush();
        renderChangedScreen(s);
    };
    try {
        try {
            startNode(s, chooseStartMode(argc > 1 ? argv[1] : nullptr));
        } catch (const std::bad_alloc&) {
            fatalError(s, "Out of Memory");
        } catch (const std::exception& e) {
            fatalError(s, std::string("Internal Error: ") + e.what());
        }
    } catch (const ProgramExit& e) {
        return e.code;
    }
    return 3;
}

}  // namespace varn
