// Prompted input: the answer line with its field, default and stacked
// answers; the single key; the word-wrapping line of the editors. All three
// wait in one loop that takes keys typed ahead first, then the SysOp's
// keyboard, then the caller's line, and runs the call guards on every pass.
#include "line/input.h"

#include <algorithm>
#include <array>
#include <string>

#include "line/terminal.h"
#include "platform/signals.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "platform/ascii.h"
#include "platform/control_chars.h"

namespace varn {

namespace {

// A CR sent by a 7E1 caller and read as 8N1: the parity bit is set.
constexpr std::uint8_t kCrWithParity = 141;

constexpr int kDefaultMaxLength = 250;
constexpr std::int64_t kWaitSliceMs = 50;
constexpr std::int64_t kIdleWarningMs = 30000;

constexpr std::string_view kSevenE1Refused = "Sorry, 7E1 Callers Are Not Allowed!  Call Back At 8N1.";
constexpr std::string_view kPressAnyKey = "Press (Any Key) To Continue";

void rubOut(Terminal& s, std::size_t count) {
    if (count > 0) backspaceOver(s, static_cast<int>(count));
}

// A limit of 0 or less would end every call a second after each prompt:
// it is taken as no limit.
bool idleLimitSet(const Terminal& s) { return s.cfg.keyboardIdleLimit > 0; }

void startIdleWait(Terminal& s) {
    s.input.idleDeadline = s.clock.monotonicMs() + std::int64_t{s.cfg.keyboardIdleLimit} * 1000;
    s.input.idleWarned = false;
}

// The keyboard idle limit: the bell 30 seconds before, the end of the call at it.
void idleGuard(Terminal& s) {
    InputState& in = s.input;
    const std::int64_t now = s.clock.monotonicMs();
    if (now > in.idleDeadline) s.saveAndEndCall(EndReason::Idle);
    if (now + kIdleWarningMs > in.idleDeadline && !in.idleWarned) {
        ringBell(s);
        in.idleWarned = true;
    }
}

// A byte from the caller's line, or -1. A line without carrier, or a stop
// request for the node (SIGTERM, SIGHUP), ends the call as a lost carrier.
int portKey(Terminal& s) {
    if (!s.call.localLogon) {
        if (remoteKeyReady(s)) return readRemoteKey(s);
        if (noCarrier(s)) s.saveAndEndCall(EndReason::DroppedCarrier);
    }
    if (hangupRequested()) s.saveAndEndCall(EndReason::DroppedCarrier);
    return -1;
}

// Sends what is buffered for the caller and blocks until input may be
// there, at most 50 ms (less when an idle step is due sooner).
void blockBriefly(Terminal& s, bool idle) {
    if (s.port) s.port->flush();
    std::int64_t timeout = kWaitSliceMs;
    if (idle) {
        const InputState& in = s.input;
        const std::int64_t next = in.idleWarned ? in.idleDeadline + 1 : in.idleDeadline - kIdleWarningMs + 1;
        timeout = std::clamp<std::int64_t>(next - s.clock.monotonicMs(), 1, kWaitSliceMs);
    }
    const std::array<int, 2> fds{s.port ? s.port->waitFd() : -1, s.console.inputFd()};
    s.clock.waitReadable(fds, static_cast<int>(timeout));
}

// Which order the guards run in. A prompt runs the time and idle checks
// before it looks for a key; the single key and the line reader look for a
// key first and check the idle limit after.
enum class GuardOrder { GuardsFirst, KeysFirst };

std::uint8_t waitForKey(Terminal& s, GuardOrder order, bool idle) {
    for (;;) {
        s.checkTimeLeft();
        if (order == GuardOrder::GuardsFirst && idle) idleGuard(s);
        if (std::uint8_t key = s.pollLocalKeys()) return key;
        if (int key = portKey(s); key >= 0) return static_cast<std::uint8_t>(key);
        if (order == GuardOrder::KeysFirst && idle) idleGuard(s);
        blockBriefly(s, idle);
    }
}

// The next key: typed ahead, else from the wait loop.
std::uint8_t nextKey(Terminal& s, GuardOrder order, bool idle) {
    TypeAhead& ahead = s.display.typeAhead;
    const std::uint8_t key = ahead.empty() ? waitForKey(s, order, idle) : ahead.pop();
    s.display.lastKey = key;
    return key;
}

void eraseDefault(Terminal& s, std::size_t length) {
    if (length == 0) return;
    const int n = static_cast<int>(length);
    if (s.display.terminalMode != TerminalMode::NonAnsi) {
        showBoth(s, std::string(length, ' ') + "\x1b[" + std::to_string(n) + "D");
    } else {
        showBoth(s, std::string(length, '\b') + std::string(length, ' ') + std::string(length, '\b'));
    }
}

void drawField(Terminal& s, int fieldWidth, const std::string& defaultAnswer) {
    if (s.display.terminalMode != TerminalMode::NonAnsi) {
        showBoth(s, "(");
        setColourWhite(s);
        showBoth(s, defaultAnswer);
        const int right = fieldWidth - static_cast<int>(defaultAnswer.size());
        if (right > 0) showBoth(s, "\x1b[" + std::to_string(right) + "C");
        setColourCyan(s);
        showBoth(s, ")\x1b[" + std::to_string(fieldWidth + 1) + "D");
    } else if (!defaultAnswer.empty()) {
        showBoth(s, defaultAnswer);
    }
}

bool isSeparator(char c) { return c == ' ' || c == ';'; }

// Splits the answer into words and sets the yes/no flags.
void splitAnswer(InputState& in, bool raw) {
    const std::string& a = in.inputAnswer;
    for (std::string& w : in.answerWords) w.clear();
    int count = 0;
    std::size_t i = 0;
    while (i < a.size() && count < InputState::kMaxWords) {
        while (i < a.size() && isSeparator(a[i])) ++i;
        if (i == a.size()) break;
        std::size_t end = i;
        while (end < a.size() && !isSeparator(a[end])) ++end;
        in.answerWords[static_cast<std::size_t>(count++)] = a.substr(i, std::min(end - i, InputState::kWordLength));
        i = end;
    }
    if (raw && count == 0 && !a.empty() && a[0] == ' ') {
        in.answerWords[0] = a.substr(0, InputState::kWordLength);
        count = 1;
    }
    in.answerWordCount = count;
    const char first = a.empty() ? '\0' : a[0];
    in.answerIsYes = first == 'Y' || first == 'y';
    in.answerIsNo = first == 'N' || first == 'n';
}

}  // namespace

void promptInput(Terminal& s, int maxLength, int fieldWidth, bool guide, std::string_view prompt,
                 const char* defaultAnswer) {
    InputState& in = s.input;
    const std::size_t maxLen =
        maxLength <= 0 ? kDefaultMaxLength : std::min<std::size_t>(static_cast<std::size_t>(maxLength), InputState::kAnswerCapacity);
    // No field, no default.
    std::string def = (defaultAnswer != nullptr && fieldWidth > 0) ? std::string(defaultAnswer) : std::string();
    if (def.size() > maxLen) def.resize(maxLen);
    const bool hasDefault = !def.empty();

    // The flags are taken for this prompt: the one-shot ones are consumed
    // now, so a prompt that opens inside this one (the time-bank offer, the
    // SysOp's online user update) neither sees them nor changes this one's.
    const bool mask = in.maskInput;
    const bool raw = in.rawInput;
    in.maskInput = false;
    in.rawInput = false;
    const bool mark = in.markInput;
    const bool date = in.dateInput;
    const bool noNewline = in.noNewlineAfterInput;
    const bool outerInPrompt = in.inPrompt;
    const bool local = s.call.localLogon;

    if (s.display.terminalMode == TerminalMode::NonAnsi && fieldWidth > 0 && guide) {
        std::string line(prompt.size() + 1, ' ');
        line += '(';
        line.append(static_cast<std::size_t>(fieldWidth), ' ');
        line += ')';
        showBoth(s, line);
        newLines(s, 1);
    }

    in.inPrompt = true;
    printLine(s, 0, prompt);
    showBoth(s, "? ");
    in.answerWordCount = 0;
    in.inputAnswer.clear();

    setColourCyan(s);
    bool defaultShown = false;
    if (fieldWidth > 0) {
        drawField(s, fieldWidth, def);
        defaultShown = hasDefault;
    }
    in.defaultShown = defaultShown;
    setColourWhite(s);

    std::string answer;
    if (!in.stackedAnswers.empty()) {
        const std::size_t tilde = in.stackedAnswers.find('~');
        answer = in.stackedAnswers.substr(0, tilde);
        in.stackedAnswers = tilde == std::string::npos ? std::string() : in.stackedAnswers.substr(tilde + 1);
        // Leading blanks are dropped as they are when typed.
        if (!raw) answer.erase(0, std::min(answer.find_first_not_of(' '), answer.size()));
        if (answer.size() > maxLen) answer.resize(maxLen);
        if (!answer.empty()) {
            if (defaultShown) {
                eraseDefault(s, def.size());
                defaultShown = in.defaultShown = false;
            }
            showBoth(s, mask ? std::string(answer.size(), '*') : answer);
        }
    } else {
        for (;;) {
            startIdleWait(s);
            std::uint8_t key;
            if (date && (answer.size() == 2 || answer.size() == 5)) {
                key = '/';  // supplied: no waiting
                s.display.lastKey = key;
            } else {
                key = nextKey(s, GuardOrder::GuardsFirst, idleLimitSet(s));
            }
            if (defaultShown && key != kCr) {
                eraseDefault(s, def.size());
                defaultShown = in.defaultShown = false;
            }
            startIdleWait(s);

            if (in.sevenE1Check && !local && key == kCrWithParity) {
                switchTo7E1(s);
                if (s.cfg.allow7E1 != 0) {
                    rubOut(s, answer.size());
                    answer.clear();
                    continue;
                }
                newLines(s, 2);
                printLine(s, 0, kSevenE1Refused);
                s.endCall(EndReason::ForcedOff);
            }
            if (key == kBackspace || key == kDel) {
                if (!answer.empty()) {
                    const std::size_t n = (date && (answer.size() == 3 || answer.size() == 6)) ? 2 : 1;
                    answer.resize(answer.size() - n);
                    rubOut(s, n);
                }
                continue;
            }
            if (key == kCr) break;
            if (key == ' ' && answer.empty() && !raw) continue;
            if (key == kEsc) {
                rubOut(s, answer.size());
                answer.clear();
                continue;
            }
            if (key < 32) continue;
            if (date && !isAsciiDigit(static_cast<char>(key)) && answer.size() != 2 && answer.size() != 5) continue;
            if (answer.size() >= maxLen) continue;
            const std::uint8_t stored = (mark && key != ' ') ? std::uint8_t{'X'} : key;
            answer += static_cast<char>(stored);
            showBothChar(s, mask ? std::uint8_t{'*'} : stored);
        }
        if (defaultShown) answer = def;
        if (const std::size_t tilde = answer.find('~'); tilde != std::string::npos) {
            in.stackedAnswers = answer.substr(tilde + 1, InputState::kStackedCapacity);
            answer.resize(tilde);
        }
    }

    if (!raw) answer.erase(answer.find_last_not_of(' ') + 1);
    in.inputAnswer = std::move(answer);
    splitAnswer(in, raw);

    if (in.answerWordCount == 0 && fieldWidth > 0 && !raw && hasDefault) {
        in.inputAnswer = def;
        setColourWhite(s);
        showBoth(s, def);
    }
    in.defaultShown = false;
    if (!noNewline) newLines(s, 1);
    in.inPrompt = outerInPrompt;
}

std::uint8_t getKey(Terminal& s) {
    startIdleWait(s);
    for (;;) {
        const std::uint8_t key = nextKey(s, GuardOrder::KeysFirst, idleLimitSet(s));
        if (s.display.ctrlSPaused && key == kCtrlQ) {
            s.display.ctrlSPaused = false;
            return key;
        }
        if (key == kCr || key == kEsc || key >= 32) return key;
    }
}

void deleteLastChar(Terminal& s, int lineNumber) {
    if (s.input.editorLines.removeLast(lineNumber)) rubOut(s, 1);
}

void pressAnyKey(Terminal& s) {
    setColourRed(s);
    printLine(s, 0, kPressAnyKey);
    getKey(s);
    eraseLine(s, static_cast<int>(kPressAnyKey.size()) + 1);
}

WrappedLineEnd readWrappedLine(Terminal& s, int lineNumber) {
    InputState& in = s.input;
    EditorLines& lines = in.editorLines;
    if (!EditorLines::valid(lineNumber)) return WrappedLineEnd::Line;
    const std::size_t width = in.shortLines ? 45 : in.chatMode ? 78 : 73;
    // The last slot has no next line for a carried word.
    const bool mayWrap = !in.noWrap && EditorLines::valid(lineNumber + 1);
    setColourWhite(s);
    startIdleWait(s);
    for (;;) {
        const bool idle = !in.chatMode && idleLimitSet(s);
        const std::uint8_t key = nextKey(s, GuardOrder::KeysFirst, idle);
        if (key == kEsc) {
            if (in.chatMode) return WrappedLineEnd::ChatEscape;
            if (!in.allowEscInText || in.shortLines) {
                startIdleWait(s);
                continue;
            }
        } else if (key == kBackspace || key == kDel) {
            deleteLastChar(s, lineNumber);
            startIdleWait(s);
            continue;
        } else if (key == kCr) {
            newLines(s, 1);
            return WrappedLineEnd::Line;
        } else if (key < 32) {
            startIdleWait(s);
            continue;
        }

        // A full line that may not wrap takes nothing more (and the idle
        // deadline keeps running).
        if (lines.length(lineNumber) >= width && !mayWrap) continue;
        if (!lines.append(lineNumber, static_cast<char>(key))) continue;
        showBothChar(s, key);
        startIdleWait(s);
        if (!mayWrap || lines.length(lineNumber) < width) continue;

        // The line is full: its last word moves to the next line. A line
        // without a blank has no word to carry and ends as it is.
        const std::string text(lines.text(lineNumber));
        if (const std::size_t blank = text.rfind(' '); blank != std::string::npos) {
            const std::string carried = text.substr(blank + 1);
            rubOut(s, carried.size());
            lines.set(lineNumber + 1, carried);
            lines.set(lineNumber, std::string_view(text).substr(0, blank));
        }
        newLines(s, 1);
        return WrappedLineEnd::Line;
    }
}

}  // namespace varn
