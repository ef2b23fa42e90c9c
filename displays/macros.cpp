// The macro expander of the line printer. A line is copied into a work buffer
// that knows, for every character, whether the SysOp wrote it or whether it
// was put in as the value of a macro; names are looked for only in the
// SysOp's text, so a caller called "$PASSWORD$" is shown as just that.
#include "displays/macros.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "displays/display_context.h"
#include "call/callers_log.h"
#include "call/call_guards.h"
#include "line/input.h"
#include "line/output.h"
#include "line/serial.h"

namespace varn {

namespace {

constexpr std::size_t kWorkBufferSize = 2048;            // with its terminating NUL
constexpr std::size_t kLineLimit = kWorkBufferSize - 1;  // characters a line keeps
constexpr std::size_t kAffixLimit = 256;                 // characters kept before and after a macro
constexpr int kReplacementLimit = 10;
constexpr int kAnyKeyWidth = 28;
constexpr std::string_view kBbsVersion = "Varnelle v2.09";
constexpr std::string_view kAnyKeyText = "Press (Any Key) To Continue";
constexpr std::string_view kInfinite = "Infinite";

constexpr char kSysopText = 1;
constexpr char kValueText = 0;

// The line being expanded. `origin` runs parallel to `text`: kSysopText for
// what the line held, kValueText for what a macro put in.
class WorkBuffer {
public:
    explicit WorkBuffer(std::string_view line)
        : text(line.substr(0, std::min(line.size(), kLineLimit))), origin(text.size(), kSysopText) {}

    // The first occurrence of name made wholly of the SysOp's text.
    std::size_t find(std::string_view name) const {
        std::size_t pos = text.find(name);
        while (pos != std::string::npos) {
            const char* from = origin.data() + pos;
            if (std::memchr(from, kValueText, name.size()) == nullptr) return pos;
            pos = text.find(name, pos + 1);
        }
        return std::string::npos;
    }

    // prefix + value + suffix, each affix within its limit, the whole within
    // the line limit.
    void replace(std::size_t pos, std::size_t length, std::string_view value) {
        const std::size_t prefix = std::min(pos, kAffixLimit);
        const std::size_t suffixStart = pos + length;
        const std::size_t suffix = std::min(text.size() - suffixStart, kAffixLimit);
        std::string newText;
        std::string newOrigin;
        newText.reserve(prefix + value.size() + suffix);
        newOrigin.reserve(prefix + value.size() + suffix);
        newText.append(text, 0, prefix);
        newOrigin.append(origin, 0, prefix);
        newText.append(value);
        newOrigin.append(value.size(), kValueText);
        newText.append(text, suffixStart, suffix);
        newOrigin.append(origin, suffixStart, suffix);
        if (newText.size() > kLineLimit) {
            newText.resize(kLineLimit);
            newOrigin.resize(kLineLimit);
        }
        text = std::move(newText);
        origin = std::move(newOrigin);
    }

    std::string text;
    std::string origin;
};

std::string number(long long value) { return std::to_string(value); }

// The value of a source kept outside the call state; empty text while no
// feature has filled it.
std::string fromSource(DisplayContext& s, const std::function<std::string(DisplayContext&)>& source) {
    return source ? source(s) : std::string();
}

std::string ratio(double numerator, double denominator) {
    if (denominator == 0) return std::string(kInfinite);
    return macroRealText(numerator / denominator);
}

int minutesLeftNow(DisplayContext& s) {
    updateTimeUsed(s);
    return s.guards.minutesLeft;
}

int minutesUsedNow(DisplayContext& s) {
    updateTimeUsed(s);
    return s.guards.secondsUsed / 60;
}

void waitForAnyKey(DisplayContext& s) {
    setColourRed(s);
    showBoth(s, kAnyKeyText);
    getKey(s);
    eraseLine(s, kAnyKeyWidth);
}

using ValueFn = std::string (*)(DisplayContext&);
using ActionFn = void (*)(DisplayContext&);

// A macro gives a value, or is removed and acts.
struct Macro {
    std::string_view name;
    ValueFn value;
    ActionFn action;
};

// Every macro in the order of a pass: the data macros, then the control ones.
constexpr Macro kMacros[] = {
    {"$DLKBSPERULKB$", [](DisplayContext& s) { return number(s.user.limits.downloadKRatio); }, nullptr},
    {"$MINSPERDAY$", [](DisplayContext& s) { return number(s.call.allowedToday / 60); }, nullptr},
    {"$DLFSPERULF$", [](DisplayContext& s) { return number(s.user.limits.downloadFileRatio); }, nullptr},
    {"$USERNAME$", [](DisplayContext& s) { return s.call.callerName; }, nullptr},
    {"$USERNAMEM$", [](DisplayContext& s) { return s.call.callerNameMixed; }, nullptr},
    {"$PASSWORD$", [](DisplayContext& s) { return s.user.record.password; }, nullptr},
    {"$CITYSTATE$", [](DisplayContext& s) { return s.user.record.cityState; }, nullptr},
    {"$BBSVERSION$", [](DisplayContext&) { return std::string(kBbsVersion); }, nullptr},
    {"$SYSOPNAME$", [](DisplayContext& s) { return s.cfg.sysopName; }, nullptr},
    {"$SYSOPNAMEM$", [](DisplayContext& s) { return s.call.sysopNameMixed; }, nullptr},
    {"$BBSNAME$", [](DisplayContext& s) { return s.cfg.bbsName; }, nullptr},
    {"$VOICENUM$", [](DisplayContext& s) { return s.user.record.voicePhone; }, nullptr},
    {"$DATANUM$", [](DisplayContext& s) { return s.user.record.dataPhone; }, nullptr},
    {"$EXPIREDATE$", [](DisplayContext& s) { return s.user.record.expirationDate; }, nullptr},
    {"$LASTDATE$", [](DisplayContext& s) { return fromSource(s, s.displayFiles.sources.previousDateOn); }, nullptr},
    {"$LASTTIME$", [](DisplayContext& s) { return fromSource(s, s.displayFiles.sources.previousTimeOn); }, nullptr},
    {"$CURRENTDATE$", [](DisplayContext& s) { return s.clock.dateText(); }, nullptr},
    {"$CURRENTTIME$", [](DisplayContext& s) { return s.clock.timeText(); }, nullptr},
    {"$CONFNAME$", [](DisplayContext& s) { return fromSource(s, s.displayFiles.sources.conferenceName); }, nullptr},
    {"$BAUDRATE$", [](DisplayContext& s) { return s.call.speedText; }, nullptr},
    {"$DOWNLOADS$", [](DisplayContext& s) { return number(s.user.record.downloads); }, nullptr},
    {"$UPLOADS$", [](DisplayContext& s) { return number(s.user.record.uploads); }, nullptr},
    {"$PAGELENGTH$", [](DisplayContext& s) { return number(s.display.pageLength); }, nullptr},
    {"$TIMESON$", [](DisplayContext& s) { return number(s.user.record.timesOn); }, nullptr},
    {"$DOORSENTERED$", [](DisplayContext& s) { return number(s.user.record.doorsEntered); }, nullptr},
    {"$MSGSENTERED$", [](DisplayContext& s) { return number(s.user.record.messagesEntered); }, nullptr},
    {"$SEC$", [](DisplayContext& s) { return number(s.user.record.securityLevel); }, nullptr},
    {"$MINSLEFT$", [](DisplayContext& s) { return number(minutesLeftNow(s)); }, nullptr},
    {"$MINSUSED$", [](DisplayContext& s) { return number(minutesUsedNow(s)); }, nullptr},
    {"$UPLOADK$", [](DisplayContext& s) { return macroRealText(s.user.record.uploadK); }, nullptr},
    {"$EVENTTIME$", [](DisplayContext& s) { return s.wait.events.nextEventTimeText; }, nullptr},
    {"$DOWNLOADK$", [](DisplayContext& s) { return macroRealText(s.user.record.downloadK); }, nullptr},
    {"$DLKPERULK$", [](DisplayContext& s) { return ratio(s.user.record.downloadK, s.user.record.uploadK); }, nullptr},
    {"$DLSPERUL$", [](DisplayContext& s) { return ratio(s.user.record.downloads, s.user.record.uploads); }, nullptr},
    {"$SYSOPSTART$", [](DisplayContext& s) { return s.cfg.sysopStartTime; }, nullptr},
    {"$SYSOPEND$", [](DisplayContext& s) { return s.cfg.sysopEndTime; }, nullptr},
    {"$FIRSTNAMEM$", [](DisplayContext& s) { return s.call.callerFirstName; }, nullptr},
    {"$NODENUM$", [](DisplayContext& s) { return number(s.cfg.nodeNumber); }, nullptr},
    {"$BIRTHDATE$", [](DisplayContext& s) { return s.user.record.birthDate; }, nullptr},

    {"$CLS$", nullptr, [](DisplayContext& s) { clearScreens(s); }},
    {"$MORE$", nullptr, [](DisplayContext& s) { s.display.forceMore = true; }},
    {"$MOREOFF$", nullptr, [](DisplayContext& s) { s.display.nonStop = true; }},
    {"$MOREON$", nullptr, [](DisplayContext& s) { s.display.nonStop = false; }},
    {"$BREAKOFF$", nullptr, [](DisplayContext& s) { s.display.breakAllowed = false; }},
    {"$BREAKON$", nullptr, [](DisplayContext& s) { s.display.breakAllowed = true; }},
    {"$ANYKEY$", nullptr, waitForAnyKey},
    // The call count is read from its file only when the name occurs.
    {"$CALLERNUM$", [](DisplayContext& s) { return number(countCall(s, 0)); }, nullptr},
};

}  // namespace

std::string macroRealText(double value) {
    if (!std::isfinite(value)) return "0";
    const double whole = std::round(std::fabs(value));
    if (whole == 0) return "0";
    char buf[400];  // the largest double has 309 digits
    std::snprintf(buf, sizeof buf, "%.0f", whole);
    return buf;
}

std::string expandMacros(DisplayContext& s, std::string_view line) {
    if (s.displayFiles.macrosDisabled) return std::string(line);
    WorkBuffer work(line);
    int replacements = 0;
    for (;;) {
        const int before = replacements;
        for (const Macro& m : kMacros) {
            const std::size_t pos = work.find(m.name);
            if (pos == std::string::npos) continue;
            ++replacements;
            if (m.value) {
                work.replace(pos, m.name.size(), m.value(s));
            } else {
                work.replace(pos, m.name.size(), {});
                m.action(s);
            }
        }
        if (replacements == before || replacements > kReplacementLimit) break;
    }
    if (replacements == 0) return std::string(line);
    return std::move(work.text);
}

void installMacroExpansion(DisplayContext& s) {
    s.display.hooks.expandMacros = [&s](Terminal&, std::string_view line) { return expandMacros(s, line); };
}

bool replaceInBuffer(std::string_view name, std::string_view text, std::string& buffer) {
    if (name.empty()) return false;
    WorkBuffer work(buffer);
    const std::size_t pos = work.find(name);
    if (pos == std::string::npos) return false;
    work.replace(pos, name.size(), text);
    buffer = std::move(work.text);
    return true;
}

}  // namespace varn
