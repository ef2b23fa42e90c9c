// The output layer: the line printer, new lines, line erasing, colours, the
// More prompt and the abort/pause keys of listings. Every routine writes to
// the port first (never during a local logon), then to the local screen.
#include "line/output.h"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "line/terminal.h"
#include "common/call_services.h"
#include "line/input.h"
#include "line/input_state.h"
#include "line/local_console.h"
#include "line/serial.h"
#include "platform/ascii.h"
#include "platform/byte_scan.h"
#include "platform/control_chars.h"

namespace varn {

namespace {

constexpr int kMoreEraseWidth = 75;
constexpr std::int64_t kStatusRefreshSeconds = 5;
constexpr std::size_t kOpenLineLimit = 1024;
// Up to four new lines are sent from this text, without building one.
constexpr int kFixedNewLines = 4;
constexpr std::string_view kNewLines = "\r\n\r\n\r\n\r\n";

// The cheap clock, which is at most a few ms behind.
std::int64_t runSeconds(Terminal& s) { return s.clock.coarseMonotonicMs() / 1000; }

// The node check at `now` (run-clock seconds); `redraw`, when given, redraws
// the input in progress.
void nodeCheckAt(Terminal& s, std::int64_t now, const std::function<void()>* redraw);

void sendColour(Terminal& s, std::string_view sequence) {
    if (s.display.terminalMode != TerminalMode::ColorAnsi) return;
    showBoth(s, sequence);
    s.display.colour = sequence;
}

// The time used is booked and the caller's record saved before the end.
[[noreturn]] void endForLostCarrier(Terminal& s) {
    s.saveAndEndCall(EndReason::DroppedCarrier);
    std::abort();  // the end of a call never returns
}

// After each line: one poll of the SysOp's keys, the status lines when due.
void afterLine(Terminal& s) {
    DisplayState& d = s.display;
    if (std::uint8_t key = s.pollLocalKeysAt(d.lineTickMs)) d.typeAhead.push(key);
    const std::int64_t now = d.lineRunSeconds;  // read before the line: seconds count here
    if (now - d.lastStatusRefresh > kStatusRefreshSeconds) {
        if (d.hooks.updateStatusLine) d.hooks.updateStatusLine(s);
        d.lastStatusRefresh = now;
    }
}

// The bytes the line printer looks for in every line, in one pass over it.
constexpr std::array<char, 6> kLineBytes = {'\0', static_cast<char>(kCtrlL), 'J', '\xff', '$', '\r'};
enum : unsigned { kHasNul = 1, kHasFormFeed = 2, kHasClearEnd = 4, kHasIac = 8, kHasMacro = 16, kHasCr = 32 };

unsigned lineBytes(std::string_view text) { return bytesPresent(text, kLineBytes); }

// The steps of the line printer after the macros: port with the carrier test,
// local screen, new lines, one poll of the SysOp's keys, the status lines.
// `found`: lineBytes of the text.
void showLine(Terminal& s, int newlineCount, std::string_view text, unsigned found) {
    DisplayState& d = s.display;
    const bool carrierTest = !s.call.localLogon && !d.carrierCheckSuppressed;
    if (newlineCount > 0 && newlineCount <= kFixedNewLines && (found & kHasNul) == 0 &&
        !(carrierTest && noCarrier(s))) {
        // The line and its new lines together: one send to the port, one
        // hand-over to the local screen, each copying the text once (a NUL
        // would end what is sent). On a line already without carrier the
        // text alone goes, as below.
        const std::string_view ending = kNewLines.substr(0, 2 * static_cast<std::size_t>(newlineCount));
        if (!s.call.localLogon) {
            if (!sendRemoteLine(s, text, ending, d.lineTickMs,
                                {.formFeed = (found & kHasFormFeed) != 0,
                                 .clearEnd = (found & kHasClearEnd) != 0,
                                 .iac = (found & kHasIac) != 0,
                                 .cr = (found & kHasCr) != 0,
                                 .carrierTest = carrierTest}))
                endForLostCarrier(s);
        }
        showLocalLine(s, text, ending);
        d.openLine.clear();
        afterLine(s);
        return;
    }
    if (!s.call.localLogon) {
        sendRemoteText(s, text);
        if (!d.carrierCheckSuppressed && noCarrier(s)) endForLostCarrier(s);
    }
    showLocalText(s, text);
    if (newlineCount > 0) {
        newLines(s, newlineCount);
    } else {
        // A line that runs on without end is no prompt to redraw.
        if (d.openLine.size() + text.size() > kOpenLineLimit) d.openLine.clear();
        d.openLine += text;
    }
    afterLine(s);
}

// Between the lines of a listing the program does not wait, so what it wrote
// stays buffered for the port to send in blocks: this is the serial routines'
// byte test without the flush they do before a wait.
bool remoteByteWaiting(Terminal& s) {
    Port* p = s.cfg.noModem ? nullptr : s.port.get();
    if (!p) return false;
    const bool waiting = p->dataWaiting();  // read into the driver even while locked
    return waiting && !s.line.remoteOutputSuspended && !s.line.remoteKeyboardLocked;
}

// The time and node checks that come before every line. The run clock is
// read once here for the whole line (a time check that waited, for its
// warning or its offer, leaves the line a reading that old: what it times,
// the SysOp's screen and the looks at the line, comes a line later then).
void checkBeforeLine(Terminal& s) {
    const std::int64_t tick = s.clock.coarseMonotonicMs();
    s.checkTimeLeftAt(tick);
    DisplayState& d = s.display;
    d.lineTickMs = tick;
    d.lineTickUnused = true;
    d.lineRunSeconds = tick / 1000;
    // Nothing more before the interval's second has come.
    const int interval = s.cfg.nodeCheckInterval;
    if (interval > 0 && d.lineRunSeconds >= d.lastNodeCheck + interval) nodeCheckAt(s, d.lineRunSeconds, nullptr);
}

// (V)iew File is not offered again while its view runs.
struct FileViewScope {
    explicit FileViewScope(DisplayState& d) : d(d), was(d.fileViewInProgress) { d.fileViewInProgress = true; }
    ~FileViewScope() { d.fileViewInProgress = was; }
    DisplayState& d;
    bool was;
};

// The caller answered the More prompt: the prompt line goes, white again.
void closeMorePrompt(Terminal& s) {
    setColourWhite(s);
    eraseLine(s, kMoreEraseWidth);
}

}  // namespace

void nodeCheckIfDue(Terminal& s, const std::function<void()>& redraw) {
    if (s.cfg.nodeCheckInterval <= 0) return;
    nodeCheckAt(s, runSeconds(s), &redraw);
}

namespace {

void nodeCheckAt(Terminal& s, std::int64_t now, const std::function<void()>* redraw) {
    DisplayState& d = s.display;
    const int interval = s.cfg.nodeCheckInterval;
    if (interval <= 0) return;
    if (now < d.lastNodeCheck + interval) return;
    d.lastNodeCheck = now;
    if (!d.hooks.checkNodeSignals) return;
    // The redraw belongs to this check only (a call that ends inside it ends
    // the program, so nothing is left behind).
    std::function<void()>& slot = s.input.redrawInput;
    const std::function<void()> outer = std::exchange(slot, redraw ? *redraw : std::function<void()>{});
    d.hooks.checkNodeSignals(s);
    slot = outer;
}

}  // namespace

void printLine(Terminal& s, int newlineCount, std::string_view text) {
    checkBeforeLine(s);
    DisplayState& d = s.display;
    const unsigned found = lineBytes(text);
    if (d.noExpandNextLine) {
        d.noExpandNextLine = false;
    } else if (d.hooks.expandMacros && (found & kHasMacro) != 0) {
        const std::string expanded = d.hooks.expandMacros(s, text);
        showLine(s, newlineCount, expanded, lineBytes(expanded));
        return;
    }
    showLine(s, newlineCount, text, found);
}

void printPlain(Terminal& s, int newlineCount, std::string_view text) {
    checkBeforeLine(s);
    s.display.noExpandNextLine = false;
    showLine(s, newlineCount, text, lineBytes(text));
}

void newLines(Terminal& s, int count) {
    if (count <= 0) return;
    s.display.openLine.clear();
    if (count <= kFixedNewLines) {
        showBoth(s, kNewLines.substr(0, 2 * static_cast<std::size_t>(count)));
        return;
    }
    std::string crlf;
    crlf.reserve(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) crlf += "\r\n";
    showBoth(s, crlf);
}

void eraseLine(Terminal& s, int width) {
    s.display.openLine.clear();
    showBoth(s, "\r");
    if (s.display.terminalMode != TerminalMode::NonAnsi) {
        showBoth(s, "\x1b[0K");
        return;
    }
    showBoth(s, fillString(s, width, ' '));
    showLocalText(s, "\r");
    if (!s.call.localLogon) sendRemoteText(s, "\r");
}

void backspaceOver(Terminal& s, int count) {
    if (count <= 0) return;
    std::string rubout;
    rubout.reserve(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) rubout += "\b \b";
    showBoth(s, rubout);
}

std::string fillString(Terminal& s, int length, char fill) {
    if (length < 0) fatalError(s, "Attempted to Build a Negative String!");
    return std::string(static_cast<std::size_t>(length), fill);
}

void setColourRed(Terminal& s) { sendColour(s, "\x1b[31;1m"); }
void setColourGreen(Terminal& s) { sendColour(s, "\x1b[32;1m"); }
void setColourYellow(Terminal& s) { sendColour(s, "\x1b[33;1m"); }
void setColourBlue(Terminal& s) { sendColour(s, "\x1b[34;1m"); }
void setColourMagenta(Terminal& s) { sendColour(s, "\x1b[35;1m"); }
void setColourCyan(Terminal& s) { sendColour(s, "\x1b[36;1m"); }
void setColourWhite(Terminal& s) { sendColour(s, "\x1b[37;1m"); }
void resetColour(Terminal& s) { sendColour(s, "\x1b[0m"); }

bool morePrompt(Terminal& s) {
    DisplayState& d = s.display;
    if (d.forceMore) {
        d.forceMore = false;
    } else {
        if (d.pageLength == 0 || d.nonStop) {
            d.linesSinceMore = 0;
            return false;
        }
        if (d.linesSinceMore + 2 < d.pageLength) return false;
    }
    for (;;) {
        const DisplayHooks& h = d.hooks;
        const bool flagOffered = h.flagFiles && h.mayFlagFiles && h.mayFlagFiles(s);
        const bool viewOffered = !d.fileViewInProgress && h.viewFile && h.mayViewFile && h.mayViewFile(s);
        setColourYellow(s);
        std::string prompt = "More: (Y)es";
        if (d.breakAllowed) prompt += ", (N)o";
        prompt += ", (C)ontinuous";
        if (flagOffered) prompt += ", (F)lag Files";
        if (viewOffered) prompt += ", (V)iew File";
        if (d.redisplayOffered) prompt += ", (R)edisplay";
        prompt += "? ";
        printLine(s, 0, prompt);

        const std::uint8_t key = asciiUpper(getKey(s));
        if (key == 'F' && flagOffered) {
            d.hooks.flagFiles(s);
            s.input.answerWordCount = 0;
            continue;
        }
        if (key == 'V' && viewOffered) {
            eraseLine(s, kMoreEraseWidth);
            s.input.answerWordCount = 0;
            FileViewScope scope(d);
            d.hooks.viewFile(s);
            continue;
        }
        closeMorePrompt(s);
        if (key == 'N' && d.breakAllowed) return true;
        if (key == 'C') {
            d.nonStop = true;
        } else if (key == 'R' && d.redisplayOffered) {
            d.redisplayRequested = true;
        } else {
            d.linesSinceMore = 0;
        }
        return false;
    }
}

bool checkAbortKeys(Terminal& s) {
    DisplayState& d = s.display;
    if (d.typeAhead.removeThrough(kCtrlX)) return true;
    bool pause = d.typeAhead.removeThrough(kCtrlS);
    if (!pause) {
        std::uint8_t key = 0;
        bool remote = false;
        if (!s.call.localLogon) {
            if (remoteByteWaiting(s)) {
                key = readRemoteKey(s);
                remote = true;
            } else if (noCarrier(s)) {
                endForLostCarrier(s);
            }
        }
        if (!remote) {
            // Right after a line, the line's reading of the clock serves; and
            // when the look after the line found no key at that same reading,
            // none can have come since.
            if (!d.lineTickUnused) {
                key = s.pollLocalKeys();
            } else if (s.local.noKeyAtMs != d.lineTickMs) {
                key = s.pollLocalKeysAt(d.lineTickMs);
            }
        }
        d.lineTickUnused = false;
        if (key == kCtrlX) return true;
        if (key != kCtrlS) {
            d.typeAhead.push(key);  // a NUL (no key) is not kept
            return false;
        }
    }
    // A pause: any key, or the Ctrl-Q that ends a Ctrl-S, goes on.
    d.ctrlSPaused = true;
    getKey(s);
    d.ctrlSPaused = false;
    return false;
}

void ringBell(Terminal& s) { showBothChar(s, 7); }

void showBoth(Terminal& s, std::string_view text) {
    if (!s.call.localLogon) sendRemoteText(s, text);
    showLocalText(s, text);
}

void showBothChar(Terminal& s, std::uint8_t c) {
    if (!s.call.localLogon) sendRemoteChar(s, c);
    showLocalChar(s, c);
}

void sendRemoteOnly(Terminal& s, std::string_view text) {
    if (!s.call.localLogon) sendRemoteText(s, text);
}

void sendRemoteColour(Terminal& s, std::string_view sequence) {
    if (s.display.terminalMode == TerminalMode::ColorAnsi) sendRemoteOnly(s, sequence);
}

void clearScreens(Terminal& s) {
    if (!s.call.localLogon) sendRemoteChar(s, 12);
    showLocalText(s, "\x1b[2J");
}

}  // namespace varn
