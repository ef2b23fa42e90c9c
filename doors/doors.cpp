#include "doors/doors.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "call/callers_log.h"
#include "common/names.h"
#include "displays/display_file.h"
#include "doors/drop_file.h"
#include "doors/external_program.h"
#include "line/input.h"
#include "line/output.h"
#include "logon/logon.h"
#include "logon/logon_context.h"
#include "platform/dos_path.h"
#include "line/local_console.h"
#include "platform/line_keeper.h"
#include "platform/shared_file.h"
#include "users/user_file.h"

namespace varn {

namespace {

constexpr std::int16_t kMaxDoorsEntered = 32767;

std::string doorFilePath(const LogonContext& s) {
    PathResult p = resolveDosPath(s.conference.currentConference.doorFile);
    return p.ok() ? p.path : std::string();
}

std::string startDirectoryFile(const LogonContext& s, const char* name) {
    std::filesystem::path dir = s.call.startDirectory.empty() ? std::filesystem::path(".")
                                                              : std::filesystem::path(s.call.startDirectory);
    return (dir / name).string();
}

// RUNDOOR.BAT, a shell script the node (or its batch file) runs with sh.
bool writeRunDoor(const LogonContext& s, const std::vector<std::string>& lines) {
    std::ofstream out(startDirectoryFile(s, "RUNDOOR.BAT"), std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    out.flush();
    return static_cast<bool>(out);
}

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

long leadingNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() ? n : 0;
}

// The text after the first blank or ';' of the command answer.
std::string restOfAnswer(const LogonContext& s) {
    const std::string& answer = s.input.inputAnswer;
    const std::size_t at = answer.find_first_of(" ;");
    if (at == std::string::npos) return {};
    std::string rest = answer.substr(at + 1);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest;
}

void setDoorNodeStatus(LogonContext& s, std::uint8_t status, const std::string& doorName) {
    rereadOwnNodeRecord(s);
    s.node.own.nodeStatus = status;
    s.node.own.doorName = doorName;
    s.node.own.userName = s.call.callerName;
    storeLocalToggles(s);
    writeOwnNodeRecord(s, /*whole=*/true);
}

void backFromDoor(LogonContext& s) {
    logCaller(s, LogFlag::Detail, "Returned from Door");
    if (!s.call.localLogon && s.port) s.port->setWatchdog(false);
    s.node.own.nodeStatus = static_cast<std::uint8_t>(chatStatusLetter(s));
    writeOwnNodeRecord(s, /*whole=*/false);
}

// Without VARN.SYS a door would run blind and a call left by exit code 2
// could not come back: nothing runs then, and the call goes on.
bool dropFileWritten(LogonContext& s) {
    if (writeDropFile(s)) return true;
    logCaller(s, LogFlag::Detail, "Cannot Write VARN.SYS");
    newLines(s, 1);
    return false;
}

// A network caller's line ends with the program, or (a call handed over on
// standard input and output, which the batch file holds too) has nobody to
// keep its telnet framing: before exit code 2 a line keeper takes it over,
// lends it to the door through a pty and gives it back when the program
// starts again. False when the keeper cannot start; the door then runs in
// the node, so the caller is not lost.
bool lineKeptAcrossExit(LogonContext& s) {
    if (s.call.localLogon || !s.port) return true;
    const Port::CallLine line = s.port->callLine();
    if (line.in < 0) return true;  // a serial line: the door opens it itself
    std::string why;
    settleLocalScreen(s);  // no other thread of the node at work while the keeper starts
    if (startLineKeeper("/proc/self/exe", line, s.port->callModes(), startDirectoryFile(s, "."), &why)) return true;
    logCaller(s, LogFlag::Detail, "Cannot Keep the Line (" + why + ")");
    return false;
}

// Runs RUNDOOR.BAT (VARN.SYS is already written) in the node, or leaves the
// program with exit code 2 for the node's batch file to run it.
void runDoorBatch(LogonContext& s, bool inProcess, const std::vector<std::string>& lines) {
    if (!writeRunDoor(s, lines)) {
        // Without its batch file no door can run: the call goes on.
        logCaller(s, LogFlag::Detail, "Cannot Write RUNDOOR.BAT");
        std::error_code ignored;
        std::filesystem::remove(dropFilePath(s), ignored);
        newLines(s, 1);
        backFromDoor(s);
        return;
    }
    if (!inProcess && lineKeptAcrossExit(s)) exitProgram(s, 2);  // the record keeps the door status and the caller's name
    runExternalProgram(s, "sh ./RUNDOOR.BAT", /*usesPort=*/true, /*needsDropFile=*/false);
    // What the program changed in the caller's record takes effect, as after
    // a return through the batch file.
    const UserRecord before = s.user.record;
    if (!loadUser(s)) s.user.record = before;
    std::error_code ignored;
    std::filesystem::remove(dropFilePath(s), ignored);
    newLines(s, 1);
    backFromDoor(s);
}

void runDoor(LogonContext& s, const DoorRecord& door) {
    setColourRed(s);
    printPlain(s, 0, "Loading " + door.doorName + " ...");
    setColourWhite(s);
    logCaller(s, LogFlag::Detail, "Door Opened: " + door.doorName);
    if (!dropFileWritten(s)) return;
    if (s.user.record.doorsEntered < kMaxDoorsEntered) ++s.user.record.doorsEntered;
    // The drop file carries the record too; a save that fails leaves the one
    // on disk as it was, and the door still runs.
    (void)saveUser(s);
    setDoorNodeStatus(s, nodeInDoor, door.doorName);
    if (door.doorWatchdog != 0 && !s.call.localLogon && s.port) s.port->setWatchdog(true);
    runDoorBatch(s, s.cfg.doorInProcess == 1, {"CONVERT " + door.dropFileType, door.doorCommand});
}

}  // namespace

DoorRecordBytes encodeDoorRecord(const DoorRecord& r) {
    namespace f = doorfield;
    DoorRecordBytes out{};
    putText(out, f::doorName, r.doorName);
    putText(out, f::doorCommand, r.doorCommand);
    putI16(out, f::doorSecurity.offset, r.doorSecurity);
    putText(out, f::doorPassword, r.doorPassword);
    putText(out, f::dropFileType, r.dropFileType);
    putI16(out, f::doorWatchdog.offset, r.doorWatchdog);
    return out;
}

DoorRecord decodeDoorRecord(std::span<const std::uint8_t, kDoorRecordSize> in) {
    namespace f = doorfield;
    DoorRecord r;
    r.doorName = getText(in, f::doorName);
    r.doorCommand = getText(in, f::doorCommand);
    r.doorSecurity = getI16(in, f::doorSecurity.offset);
    r.doorPassword = getText(in, f::doorPassword);
    r.dropFileType = getText(in, f::dropFileType);
    r.doorWatchdog = getI16(in, f::doorWatchdog.offset);
    return r;
}

bool writeDoorFile(const std::string& path, std::span<const DoorRecord> doors) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const DoorRecord& d : doors) {
        const DoorRecordBytes b = encodeDoorRecord(d);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    out.flush();
    return static_cast<bool>(out);
}

int findDoorByName(LogonContext& s, std::string_view text) {
    const std::string wanted = toUpper(std::string(text));
    const std::string path = doorFilePath(s);
    if (path.empty()) return 0;
    auto file = SharedFile::open(path, Access::Read, Sharing::DenyNone, /*create=*/false);
    if (!file) return 0;
    // Whole records only, read in blocks; a name without its NUL ends at the
    // end of its field.
    constexpr std::size_t kBlockRecords = 40000 / kDoorRecordSize;
    std::vector<std::uint8_t> block(kBlockRecords * kDoorRecordSize);
    const std::int64_t count = file->size() / static_cast<std::int64_t>(kDoorRecordSize);
    for (std::int64_t first = 0; first < count; first += static_cast<std::int64_t>(kBlockRecords)) {
        const long got = file->read(first * static_cast<std::int64_t>(kDoorRecordSize), block);
        if (got <= 0) return 0;
        const std::size_t records = static_cast<std::size_t>(got) / kDoorRecordSize;
        for (std::size_t i = 0; i < records; ++i) {
            const std::string name = toUpper(getText(ConstBytes(block).subspan(i * kDoorRecordSize, kDoorRecordSize),
                                                     doorfield::doorName));
            if (name.find(wanted) != std::string::npos)
                return static_cast<int>(first + static_cast<std::int64_t>(i) + 1);
        }
    }
    return 0;
}

void openDoor(LogonContext& s, int door, bool logon) {
    const ConferenceRecord& conf = s.conference.currentConference;
    const bool choosing = door == 0;
    if (choosing && s.input.answerWordCount <= 1) {
        newLines(s, 1);
        showDisplayFile(s, conf.doorListFile);
        newLines(s, 1);
    }
    const std::string path = doorFilePath(s);
    if (path.empty() || !fileExists(path)) {
        if (!choosing) return;
        setColourRed(s);
        printLine(s, 2, "Sorry, no Doors are Available");
        return;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const long count = ec ? 0 : static_cast<long>(size / kDoorRecordSize);
    if (count == 0) {
        if (!choosing) return;
        setColourRed(s);
        printLine(s, 2, "Sorry, no Doors are Available!");
        return;
    }
    long number = door;
    if (choosing) {
        std::string choice;
        if (s.input.answerWordCount > 1) {
            choice = restOfAnswer(s);
        } else {
            promptInput(s, {.text = "Open Door: (1-" + std::to_string(count) + "), (Door Name), (Enter)=abort",
                            .maxLength = 20});
            if (s.input.answerWordCount == 0) {
                newLines(s, 1);
                return;
            }
            choice = s.input.inputAnswer;
        }
        if (!choice.empty() && (isLetter(choice[0]) || (choice.size() > 1 && isLetter(choice[1])))) {
            number = findDoorByName(s, choice);
            if (number == 0) {
                setColourRed(s);
                printLine(s, 2, "Invalid Door Name!");
                return;
            }
        } else {
            number = leadingNumber(choice);
        }
    }
    auto file = SharedFile::open(path, Access::Read, Sharing::DenyNone, /*create=*/false);
    if (!file) fatalError(s, "Cannot Open Door Data File");
    if (number < 1 || number > count) {
        if (choosing) {
            setColourRed(s);
            printLine(s, 2, "Invalid Door Number!");
        }
        return;
    }
    newLines(s, 1);
    DoorRecordBytes bytes{};
    if (file->read((number - 1) * static_cast<std::int64_t>(kDoorRecordSize), bytes) !=
        static_cast<long>(kDoorRecordSize))
        fatalError(s, "Cannot Open Door Data File");
    file.reset();
    const DoorRecord record = decodeDoorRecord(bytes);

    if (!logon) {
        const bool refused = s.user.record.securityLevel < record.doorSecurity ||
                             (!record.doorPassword.empty() && !checkPassword(s, 1, record.doorPassword));
        if (refused) {
            const std::string text = "Insufficient Security to Open Door # " + std::to_string(number) + "!";
            setColourRed(s);
            printLine(s, 2, text);
            logCaller(s, LogFlag::Detail, text);
            return;
        }
    }
    runDoor(s, record);
}

bool openDoorByName(LogonContext& s, std::string_view word) {
    const int number = findDoorByName(s, word);
    if (number == 0) return false;
    openDoor(s, number, false);
    return true;
}

void remoteDos(LogonContext& s) {
    newLines(s, 1);
    setColourRed(s);
    printPlain(s, 0, "Loading Remote DOS ...");
    setColourWhite(s);
    logCaller(s, LogFlag::Detail, "Remote DOS Entered");
    if (!dropFileWritten(s)) return;
    (void)saveUser(s);  // as for a door: the drop file carries the record
    setDoorNodeStatus(s, nodeInRemoteDos, s.node.own.doorName);
    if (s.cfg.remoteDosWatchdog != 0 && !s.call.localLogon && s.port) s.port->setWatchdog(true);
    runDoorBatch(s, s.cfg.remoteDosInProcess == 1, {s.cfg.remoteDosCommand});
}

void dosCommand(LogonContext& s, std::string_view answerAsTyped) {
    std::string commandLine;
    if (const std::size_t blank = answerAsTyped.find(' '); blank != std::string_view::npos) {
        commandLine = std::string(answerAsTyped.substr(blank + 1));
    } else {
        newLines(s, 1);
        setColourGreen(s);
        promptInput(s, {.text = "Enter DOS Command to Execute, (Enter)=quit", .maxLength = 250});
        if (s.input.answerWordCount == 0) {
            newLines(s, 1);
            return;
        }
        commandLine = s.input.inputAnswer;
    }
    runExternalProgram(s, commandLine, /*usesPort=*/true, /*needsDropFile=*/false);
    newLines(s, 1);
    setColourWhite(s);
    const std::string text = "(" + commandLine + ") Executed ...";
    printLine(s, 1, text);
    logCaller(s, LogFlag::Detail, text);
}

void viewTextFile(LogonContext& s) {
    std::string name;
    if (s.input.answerWordCount > 1) {
        name = toUpper(s.input.answerWords[1]);
    } else {
        setColourGreen(s);
        promptInput(s, {.text = "Full Path/Name of File to View, (Enter)=quit"});
        if (s.input.answerWordCount == 0) {
            newLines(s, 1);
            return;
        }
        name = toUpper(s.input.inputAnswer);
    }
    newLines(s, 1);
    PathResult p = resolveDosPath(name);
    if (p.ok() && fileExists(p.path)) {
        setColourWhite(s);
        s.display.breakAllowed = true;
        s.display.noSecurityVariants = true;
        s.display.noGraphicsVariants = true;
        showDisplayFile(s, name);
        newLines(s, 1);
        logCaller(s, LogFlag::Detail, "Viewed Text File (" + name + ")");
    } else {
        const std::string text = "File Does Not Exist! (" + name + ")";
        setColourRed(s);
        printLine(s, 0, text);
        logCaller(s, LogFlag::Detail, text);
        newLines(s, 1);
    }
}

}  // namespace varn
