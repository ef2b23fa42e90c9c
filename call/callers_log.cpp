#include "call/callers_log.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "common/codec.h"
#include "call/call.h"
#include "common/call_services.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "line/output.h"

namespace varn {

namespace {

// The caller number file: the system's total of calls, 32-bit little-endian unsigned.
constexpr std::size_t kCallerNumberSize = 4;
static_assert(checkLayout(kCallerNumberSize, {{0, 4}}));

// How long countCall waits for another node's lock on the count before it
// goes on without it: the other node holds it only for a read and a write.
constexpr std::int64_t kCountLockPatienceMs = 10000;
constexpr std::int64_t kCountLockRetryMs = 5;

bool diskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

struct ColourRule {
    LogColour colour;
    std::string_view prefix;
};

// The first rule whose prefix the text starts with decides (exactly, case
// counts); a line that matches none is white.
constexpr ColourRule kColourRules[] = {
    {LogColour::Red, "Wrong Password!"},
    {LogColour::Red, "User's Name is"},
    {LogColour::Red, "(Alt-"},
    {LogColour::Red, "Event #"},
    {LogColour::Red, "Lock Out"},
    {LogColour::Red, "No Conferences"},
    {LogColour::Red, "No New Users"},
    {LogColour::Red, "Excessive Logon P"},
    {LogColour::Red, "File Does Not Exist on the"},
    {LogColour::Red, "New User Refus"},
    {LogColour::Red, "Security Level "},
    {LogColour::Red, "Sorry, this is"},
    {LogColour::Red, "User has no Conference"},
    {LogColour::Red, "User is Locked"},
    {LogColour::Red, "Conference # 0 Not A"},
    {LogColour::Yellow, "("},
    {LogColour::Yellow, "Auto Page"},
    {LogColour::Yellow, "Edited Desc"},
    {LogColour::Yellow, "Edited Info"},
    {LogColour::Yellow, "Questionnaire Page"},
    {LogColour::Yellow, "Quick User Edit"},
    {LogColour::Yellow, "Remote DOS E"},
    {LogColour::Yellow, "SysOp Paged"},
    {LogColour::Yellow, "Viewed Callers"},
    {LogColour::Yellow, "Viewed Text File"},
    {LogColour::Yellow, "File Does Not Exist! ("},
    {LogColour::Yellow, "Message Move"},
    {LogColour::Yellow, "Message Recov"},
    {LogColour::Yellow, "Searched Caller"},
    {LogColour::Green, "Answered Questio"},
    {LogColour::Green, "Back from Door"},
    {LogColour::Green, "Insufficient Sec"},
    {LogColour::Green, "Message Forward"},
    {LogColour::Green, "Message Kill"},
    {LogColour::Green, "Online User U"},
    {LogColour::Green, "SysOp Chat"},
    {LogColour::Green, "SysOp Shell"},
    {LogColour::Magenta, "Download: "},
    {LogColour::Magenta, "File Would Ex"},
    {LogColour::Magenta, "Insufficient Time R"},
    {LogColour::Magenta, "Invalid "},
    {LogColour::Magenta, "Listing F"},
    {LogColour::Magenta, "Search for New F"},
    {LogColour::Magenta, "Searching for "},
    {LogColour::Magenta, "Upload: "},
    {LogColour::Magenta, "Using a Compress"},
    {LogColour::Magenta, "Compressed File Not"},
    {LogColour::Cyan, "********"},  // a separator line
};

}  // namespace

void appendCallersLogLine(Call& s, LogFlag flag, std::string_view text) {
    const bool detail = flag == LogFlag::Detail;
    if (s.cfg.callersLogBrief != 0 && detail && !startsWith(text, "Event")) return;
    if (!s.callersLog) return;  // no log open yet: nothing to write to

    std::array<std::uint8_t, kCallersLogLineSize> line;
    line.fill(' ');
    const std::string now = s.clock.timeText();  // HH:MM:SS
    for (std::size_t i = 0; i < 5 && i < now.size(); ++i) line[i] = static_cast<std::uint8_t>(now[i]);

    // The text ends at a NUL as a C string would; a CR or LF inside it
    // becomes a blank so the log still reads as one text line per record.
    std::size_t at = detail ? kCallersLogDetailText : kCallersLogMainText;
    for (char c : text) {
        if (at >= kCallersLogTextEnd || c == '\0') break;
        line[at++] = (c == '\r' || c == '\n') ? ' ' : static_cast<std::uint8_t>(c);
    }
    line[77] = '\r';
    line[78] = '\n';

    const std::int64_t offset = static_cast<std::int64_t>(s.callersLogLineNumber) * kCallersLogLineSize;
    if (!s.callersLog->write(offset, line)) {
        if (diskFull(s.callersLog->lastErrno())) fatalError(s, "Caller Log Disk Full");
        fatalError(s, std::string("Caller Log Write Error (") + std::strerror(s.callersLog->lastErrno()) + ")");
    }
    ++s.callersLogLineNumber;
}

std::string callEndReasonText(EndReason reason, bool eventCut) {
    switch (reason) {
        case EndReason::ForcedOff: return " Forced Off";
        case EndReason::LoggedOff: return " Logged Off";
        case EndReason::DroppedCarrier: return " Dropped Carrier";
        case EndReason::TimeExpired: return eventCut ? " Event Time" : " Time Expired";
        case EndReason::Idle: return " Idle Time Up";
        case EndReason::LoggedOffExit: return " Logged Off & Exited";
    }
    return "";
}

void logCallEnd(Call& s, EndReason reason) {
    const bool eventCut = s.guards.eventCut != 0;  // the call was shortened for the next event
    logCaller(s, LogFlag::Main, s.clock.dateText() + " " + s.call.callerName + callEndReasonText(reason, eventCut));
    logCaller(s, LogFlag::Main, std::string(85, '*'));
}

std::uint32_t countCall(Call& s, std::uint32_t increment) {
    PathResult path = resolveDosPath(s.cfg.callerNumberFile);
    std::unique_ptr<SharedFile> file;
    if (path.ok()) file = SharedFile::open(path.path, Access::ReadWrite, Sharing::DenyNone, true);
    if (!file) fatalError(s, "Cannot Open Caller Number File");

    // The read, the increment and the write must not interleave with another
    // node's: the 4 bytes are locked for the whole of it.
    const std::int64_t since = s.clock.monotonicMs();
    bool locked = file->lock(0, kCallerNumberSize);
    while (!locked && s.clock.monotonicMs() - since < kCountLockPatienceMs) {
        s.clock.sleepMs(kCountLockRetryMs);
        locked = file->lock(0, kCallerNumberSize);
    }

    std::array<std::uint8_t, kCallerNumberSize> bytes{};  // a new or short file counts from 0
    if (file->read(0, bytes) < 0) fatalError(s, "Cannot Open Caller Number File");
    std::uint32_t total = getU32(bytes, 0);
    if (increment != 0) {
        total += increment;
        putU32(bytes, 0, total);
        if (!file->write(0, bytes)) {
            if (diskFull(file->lastErrno())) fatalError(s, "Caller Number File Disk Full");
            fatalError(s, "Cannot Write Caller Number File");
        }
    }
    if (locked) file->unlock(0, kCallerNumberSize);
    return total;
}

void openCallersLog(Call& s) {
    PathResult path = resolveDosPath(s.cfg.callersLogName);
    std::unique_ptr<SharedFile> file;
    if (path.ok()) file = SharedFile::open(path.path, Access::ReadWrite, Sharing::DenyWrite, true);
    if (!file) fatalError(s, "Cannot Open Caller File");
    const std::int64_t size = file->size();
    s.callersLogLineNumber = size > 0 ? static_cast<std::int32_t>(size / kCallersLogLineSize) : 0;
    s.callersLog = std::move(file);
}

LogColour logLineColour(std::string_view line) {
    const std::string_view text = line.size() > kCallersLogDetailText ? line.substr(kCallersLogDetailText) : "";
    for (const ColourRule& rule : kColourRules)
        if (startsWith(text, rule.prefix)) return rule.colour;
    return LogColour::White;
}

void colourLogLine(Call& s, std::string_view line) {
    switch (logLineColour(line)) {
        case LogColour::Red: setColourRed(s); break;
        case LogColour::Yellow: setColourYellow(s); break;
        case LogColour::Green: setColourGreen(s); break;
        case LogColour::Magenta: setColourMagenta(s); break;
        case LogColour::Cyan: setColourCyan(s); break;
        case LogColour::White: setColourWhite(s); break;
    }
}

}  // namespace varn
