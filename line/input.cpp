// Prompted input: the answer line with its field, default and stacked
// answers; the single key; the word-wrapping line of the editors. All three
// take keys typed ahead first, else wait (line/wait_loop) for the SysOp's
// keyboard, then the caller's line, with the time check on every pass.
#include "line/input.h"

#include <algorithm>
#include <functional>
#include <string>

#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "line/terminal.h"
#include "line/wait_loop.h"
#include "platform/ascii.h"
#include "platform/control_chars.h"

namespace varn {

namespace {

// A CR sent by a 7E1 caller and read as 8N1: the parity bit is set.
constexpr std::uint8_t kCrWithParity = 141;

constexpr int kDefaultMaxLength = 250;

constexpr std::string_view kSevenE1Refused = "Sorry, 7E1 Callers Are Not Allowed!  Call Back At 8N1.";
constexpr std::string_view kPressAnyKey = "Press (Any Key) To Continue";

void rubOut(Terminal& s, std::size_t count) {
    if (count > 0) backspaceOver(s, static_cast<int>(count));
}

// Draws again what an input routine had on the caller's line (after a notice
// the node check printed into its wait).
using Redraw = std::function<void()>;

// The wait for a key: the SysOp's keyboard first, then the caller's line,
// after the time check and, every nodeCheckInterval seconds, the node check
// (a request from another node reaches a caller who only sits at a prompt).
std::uint8_t waitForKey(Terminal& s, IdleCheck idle, const Redraw& redraw) {
    return static_cast<std::uint8_t>(waitLoop(s, {
        .guard =
            [&s, &redraw] {
                s.checkTimeLeft();
                nodeCheckIfDue(s, redraw);
            },
        .idle = idle,
        .keys = [&s] {
            const int key = localKey(s);
            return key != kNoKey ? key : callerLineKey(s);
        },
    }));
}

// The next key: typed ahead, else from the wait.
std::uint8_t nextKey(Terminal& s, IdleCheck idle, const Redraw& redraw) {
    TypeAhead& ahead = s.display.typeAhead;
    const std::uint8_t key = ahead.empty() ? waitForKey(s, idle, redraw) : ahead.pop();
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

// The colour a line was shown in, sent again for its redraw.
void restoreColour(Terminal& s, std::string_view colour) {
    if (colour.empty() || s.display.terminalMode != TerminalMode::ColorAnsi) return;
    showBoth(s, colour);
    s.display.colour = colour;
}

// The guide line of a "Non ANSI" caller's field: blanks as long as the
// prompt and "? ", then the field's width in parentheses.
void drawGuide(Terminal& s, const Prompt& p) {
    if (s.display.terminalMode != TerminalMode::NonAnsi || p.fieldWidth <= 0 || !p.guide) return;
    std::string line(p.text.size() + 1, ' ');
    line += '(';
    line.append(static_cast<std::size_t>(p.fieldWidth), ' ');
    line += ')';
    showBoth(s, line);
    newLines(s, 1);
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

void promptInput(Terminal& s, const Prompt& p) {
    InputState& in = s.input;
    const std::size_t maxLen = p.maxLength <= 0 ? kDefaultMaxLength
                                                : std::min<std::size_t>(static_cast<std::size_t>(p.maxLength),
                                                                        InputState::kAnswerCapacity);
    // No field, no default.
    std::string def = p.fieldWidth > 0 ? std::string(p.defaultAnswer) : std::string();
    if (def.size() > maxLen) def.resize(maxLen);
    const bool hasDefault = !def.empty();
    const int fieldWidth = p.fieldWidth;
    const bool mask = p.mask;
    const bool raw = p.raw;
    const bool mark = p.mark;
    const bool date = p.date;
    const bool outerInPrompt = in.inPrompt;
    const bool local = s.call.localLogon;

    const std::string_view colour = s.display.colour;
    drawGuide(s, p);

    in.inPrompt = true;
    printLine(s, 0, p.text);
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
    // The prompt as it stands: the default if it is still shown, else what
    // has been typed (as it was echoed).
    const Redraw redraw = [&] {
        restoreColour(s, colour);
        drawGuide(s, p);
        printLine(s, 0, p.text);
        showBoth(s, "? ");
        setColourCyan(s);
        if (fieldWidth > 0) drawField(s, fieldWidth, in.defaultShown ? def : std::string());
        setColourWhite(s);
        if (!answer.empty()) showBoth(s, mask ? std::string(answer.size(), '*') : answer);
    };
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
            restartIdleLimit(s);
            std::uint8_t key;
            if (date && (answer.size() == 2 || answer.size() == 5)) {
                key = '/';  // supplied: no waiting
                s.display.lastKey = key;
            } else {
                key = nextKey(s, IdleCheck::BeforeKeys, redraw);
            }
            if (defaultShown && key != kCr) {
                eraseDefault(s, def.size());
                defaultShown = in.defaultShown = false;
            }
            restartIdleLimit(s);

            if (p.sevenE1Check && !local && key == kCrWithParity) {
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
    if (!p.noNewline) newLines(s, 1);
    in.inPrompt = outerInPrompt;
}

std::uint8_t getKey(Terminal& s) {
    // The prompt the key answers is the line printed before it.
    const std::string line = s.display.openLine;
    const std::string_view colour = s.display.colour;
    const Redraw redraw = [&] {
        restoreColour(s, colour);
        printPlain(s, 0, line);
    };
    restartIdleLimit(s);
    for (;;) {
        const std::uint8_t key = nextKey(s, IdleCheck::AfterKeys, redraw);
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
    // What was on the line before the first key (a line number, the text
    // carried from the line before, which the slot holds already), and what
    // has been typed after it.
    const std::string before = s.display.openLine;
    const std::size_t carriedLength = lines.length(lineNumber);
    std::size_t carriedKept = carriedLength;  // carried text rubbed out is not drawn again
    const std::string_view colour = s.display.colour;
    const Redraw redraw = [&] {
        const std::string_view text = lines.text(lineNumber);
        const std::size_t rubbed = std::min(carriedLength - carriedKept, before.size());
        restoreColour(s, colour);
        printPlain(s, 0, std::string_view(before).substr(0, before.size() - rubbed));
        setColourWhite(s);
        if (text.size() > carriedKept) showBoth(s, text.substr(carriedKept));
    };
    setColourWhite(s);
    restartIdleLimit(s);
    for (;;) {
        carriedKept = std::min(carriedKept, lines.length(lineNumber));
        // The SysOp chat has no idle limit.
        const std::uint8_t key = nextKey(s, in.chatMode ? IdleCheck::Off : IdleCheck::AfterKeys, redraw);
        if (key == kEsc) {
            if (in.chatMode) return WrappedLineEnd::ChatEscape;
            if (!in.allowEscInText || in.shortLines) {
                restartIdleLimit(s);
                continue;
            }
        } else if (key == kBackspace || key == kDel) {
            deleteLastChar(s, lineNumber);
            restartIdleLimit(s);
            continue;
        } else if (key == kCr) {
            newLines(s, 1);
            return WrappedLineEnd::Line;
        } else if (key < 32) {
            restartIdleLimit(s);
            continue;
        }

        // A full line that may not wrap takes nothing more (and the idle
        // deadline keeps running).
        if (lines.length(lineNumber) >= width && !mayWrap) continue;
        if (!lines.append(lineNumber, static_cast<char>(key))) continue;
        showBothChar(s, key);
        restartIdleLimit(s);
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
