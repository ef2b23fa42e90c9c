// The SysOp page: the paging hours, the page tune played line by line
// through the music player, and the checks the player runs between two
// notes (the SysOp's space bar, the caller's Ctrl-X, the carrier).
#include "chat/sysop_page.h"

#include <cstdint>
#include <string>
#include <vector>

#include "chat/chat_context.h"
#include "common/leading_number.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "platform/signals.h"
#include "call/call_guards.h"
#include "line/local_console.h"
#include "console/music_player.h"
#include "line/output.h"
#include "line/serial.h"
#include "line/wait_loop.h"
#include "chat/sysop_chat.h"
#include "platform/control_chars.h"

namespace varn {

namespace {

// Lines of the tune file are read up to this many characters.
constexpr std::size_t kTuneLineLength = 510;
// A tune file is a few lines; anything past this is not read.
constexpr std::size_t kTuneFileLimit = 64 * 1024;

constexpr std::string_view kNotAvailable = "SysOp Not Available, Try Leaving a Message.";
constexpr std::string_view kNotResponding = "SysOp Not Responding, Try Leaving a Message.";
constexpr std::string_view kAborted = "SysOp Page Aborted!";
constexpr std::string_view kRemoteOnly = "Page is for Remote Users Only!";

// "HH:MM" as minutes of the day, read as the digits allow ("8:5" is 08:05,
// a missing part counts 0).
int minutesOf(std::string_view hhmm) {
    int hours = 0;
    int minutes = 0;
    std::size_t i = 0;
    for (; i < hhmm.size() && hhmm[i] >= '0' && hhmm[i] <= '9'; ++i) hours = hours * 10 + (hhmm[i] - '0');
    if (i < hhmm.size() && hhmm[i] == ':') {
        for (++i; i < hhmm.size() && hhmm[i] >= '0' && hhmm[i] <= '9'; ++i) minutes = minutes * 10 + (hhmm[i] - '0');
    }
    return hours * 60 + minutes;
}

struct Tune {
    bool hasFirstLine = false;
    int repeats = 0;
    std::vector<std::string> music;  // the lines after the first, without their line end
};

// The tune file: line 1 the repeat count, every further line a music string.
// Missing or empty: no first line.
Tune readTune(ChatContext& s) {
    Tune tune;
    if (s.cfg.pageTuneFile.empty()) return tune;
    const PathResult path = resolveDosPath(s.cfg.pageTuneFile);
    if (!path.ok()) return tune;
    std::unique_ptr<SharedFile> file = SharedFile::open(path.path, Access::Read, Sharing::DenyNone, false);
    if (!file) return tune;
    std::string bytes(kTuneFileLimit, '\0');
    const long n = file->read(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (bytes.empty()) return tune;

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kTuneLineLength) line.resize(kTuneLineLength);
        lines.push_back(std::move(line));
        start = end + 1;
    }
    tune.hasFirstLine = true;
    tune.repeats = leadingInteger(lines.front(), -32767, 32767);
    tune.music.assign(lines.begin() + 1, lines.end());
    return tune;
}

void writeOwnRecord(ChatContext& s) { writeOwnNodeRecord(s, /*whole=*/false); }

void setSysopPaged(ChatContext& s, bool paged) {
    s.node.own.sysopPaged = paged ? 1 : 0;
    writeOwnRecord(s);
}

// Lets the caller see what was printed while the tune plays (the player's
// waits do not send what the port holds).
void sendNow(ChatContext& s) {
    if (s.port) s.port->flush();
}

// One page while its tune plays.
class PageRun {
public:
    PageRun(ChatContext& s, PageType type) : s_(s), type_(type) {}

    PageOutcome outcome() const { return outcome_; }
    bool over() const { return outcome_ != PageOutcome::Unanswered; }

    // Asked by the player between two notes: true stops the tune.
    bool check() {
        // The SysOp's keys come first: a space on the console (or one the
        // console left in typeAhead) answers; Alt-C opens the chat itself.
        const int chatsBefore = s_.paging.chatsEntered;
        const std::uint8_t key = s_.pollLocalKeys();
        if (s_.paging.chatsEntered != chatsBefore) {
            // The chat ran from the Alt-C key: the page has its answer.
            s_.display.typeAhead.clear();
            speakerOff(s_);
            setSysopPaged(s_, false);
            restartIdleLimit(s_);
            outcome_ = PageOutcome::Answered;
            return true;
        }
        if (key == ' ' || s_.display.typeAhead.contains(' ')) {
            answer();
            return true;
        }
        if (!s_.call.localLogon) {
            // Only the caller's own page may be aborted; the other keys the
            // caller sends while the tune sounds are dropped.
            if (type_ == PageType::ByCaller) {
                while (remoteKeyReady(s_)) {
                    if (readRemoteKey(s_) == kCtrlX) {
                        speakerOff(s_);
                        outcome_ = PageOutcome::Aborted;
                        return true;
                    }
                }
            }
            if (noCarrier(s_)) lostCarrier();
        }
        if (hangupRequested()) lostCarrier();
        return false;
    }

private:
    void answer() {
        s_.display.typeAhead.clear();
        speakerOff(s_);
        setSysopPaged(s_, false);
        sysopChat(s_);
        restartIdleLimit(s_);
        outcome_ = PageOutcome::Answered;
    }

    [[noreturn]] void lostCarrier() {
        speakerOff(s_);
        saveAndEndCall(s_, EndReason::DroppedCarrier);
    }

    ChatContext& s_;
    PageType type_;
    PageOutcome outcome_ = PageOutcome::Unanswered;
};

// pageSounding is set only while a repetition of the tune plays.
struct SoundingScope {
    explicit SoundingScope(ChatContext& s) : s(s) { s.paging.pageSounding = true; }
    ~SoundingScope() { s.paging.pageSounding = false; }
    ChatContext& s;
};

void playTune(ChatContext& s, PageRun& run, const Tune& tune, bool invisible) {
    const MusicStopCheck stop = [&run](ConsoleContext&) { return run.check(); };
    for (int repetition = 0; repetition < tune.repeats; ++repetition) {
        SoundingScope sounding(s);
        if (!invisible) {
            printLine(s, 0, ".");
            sendNow(s);
        }
        for (const std::string& line : tune.music) {
            playMusic(s, line, stop);
            speakerOff(s);
            if (run.over()) return;
        }
    }
}

}  // namespace

bool withinPagingHours(std::string_view start, std::string_view end, int minuteOfDay) {
    const int from = minutesOf(start);
    const int to = minutesOf(end);
    if (from <= to) return minuteOfDay >= from && minuteOfDay <= to;
    // Hours past midnight: from the start to the end of the day, and from
    // midnight to the end.
    return minuteOfDay >= from || minuteOfDay <= to;
}

bool sysopAvailable(ChatContext& s) {
    const TimeOfDay now = s.clock.localTime();
    return withinPagingHours(s.cfg.sysopStartTime, s.cfg.sysopEndTime, now.hour * 60 + now.minute);
}

PageOutcome pageSysop(ChatContext& s, PageType pageType) {
    newLines(s, 1);
    switch (pageType) {
    case PageType::ByCaller:
        logCaller(s, LogFlag::Detail, "SysOp Paged");
        if (!s.node.pageBell && !sysopAvailable(s)) {
            setColourRed(s);
            printLine(s, 2, kNotAvailable);
            return PageOutcome::Unanswered;
        }
        break;
    case PageType::ByQuestionnaire:
        logCaller(s, LogFlag::Detail, "Questionnaire Page");
        break;
    default:
        logCaller(s, LogFlag::Detail, "Auto Page");
        break;
    }

    setColourRed(s);
    s.display.typeAhead.clear();
    showLocalText(s, "(Space)=answer page\r\n");
    setSysopPaged(s, true);
    setColourCyan(s);

    const bool invisible = pageType == PageType::InvisibleAuto;
    switch (pageType) {
    case PageType::ByCaller: printLine(s, 0, "Paging SysOp, (Ctrl-X) Aborts, Please Wait "); break;
    case PageType::InvisibleAuto: showLocalText(s, "SysOp: Invisible Auto Page!\r\n"); break;
    case PageType::VisibleAuto: printLine(s, 0, "Auto Paging SysOp!  Please Wait ."); break;
    case PageType::ByQuestionnaire: printLine(s, 0, "Paging SysOp, Please Wait ."); break;
    }
    sendNow(s);

    PageRun run(s, pageType);
    const Tune tune = readTune(s);
    if (tune.hasFirstLine) playTune(s, run, tune, invisible);
    setSysopPaged(s, false);
    if (run.outcome() == PageOutcome::Answered) return PageOutcome::Answered;

    if (pageType == PageType::InvisibleAuto || pageType == PageType::ByQuestionnaire) return run.outcome();
    newLines(s, 1);
    if (pageType == PageType::VisibleAuto) return run.outcome();
    setColourRed(s);
    printLine(s, 2, run.outcome() == PageOutcome::Aborted ? kAborted : kNotResponding);
    return run.outcome();
}

void pageCommand(ChatContext& s) {
    if (s.call.localLogon) {
        newLines(s, 1);
        setColourRed(s);
        printLine(s, 2, kRemoteOnly);
        return;
    }
    pageSysop(s, PageType::ByCaller);
}

void installSysopPage(ChatContext& s) {
    installSysopChat(s);
}

}  // namespace varn
