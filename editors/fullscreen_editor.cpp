// The full-screen message editor. Everything it shows goes through the
// output layer (port first, then the local screen through the ANSI
// interpreter), the caller's text without macro expansion. Keys come from
// the keys typed ahead, the SysOp's keyboard (cursor keys as PC scan codes)
// and the caller's line (control keys, ANSI cursor sequences, NUL + scan
// code); the wait runs the call guards as every wait of a call does.
//
// Nothing typed is ever thrown away: where a key would push a line past
// line 150 or past 72 characters with no room to wrap, the bell rings and
// the text stays as it is.
#include "editors/fullscreen_editor.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/console_context.h"
#include "call/call_guards.h"
#include "displays/display_file.h"
#include "line/input.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "line/wait_loop.h"

namespace varn {

namespace {

constexpr std::uint8_t kCtrlA = 1;
constexpr std::uint8_t kCtrlC = 3;
constexpr std::uint8_t kCtrlD = 4;
constexpr std::uint8_t kCtrlE = 5;
constexpr std::uint8_t kCtrlF = 6;
constexpr std::uint8_t kCtrlG = 7;
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kCtrlJ = 10;
constexpr std::uint8_t kCtrlL = 12;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kCtrlN = 14;
constexpr std::uint8_t kCtrlO = 15;
constexpr std::uint8_t kCtrlP = 16;
constexpr std::uint8_t kCtrlQ = 17;
constexpr std::uint8_t kCtrlR = 18;
constexpr std::uint8_t kCtrlS = 19;
constexpr std::uint8_t kCtrlT = 20;
constexpr std::uint8_t kCtrlU = 21;
constexpr std::uint8_t kCtrlV = 22;
constexpr std::uint8_t kCtrlW = 23;
constexpr std::uint8_t kCtrlX = 24;
constexpr std::uint8_t kCtrlY = 25;
constexpr std::uint8_t kCtrlZ = 26;
constexpr std::uint8_t kEsc = 27;
// The backspace key of most of today's terminals sends DEL: it rubs out as
// BS does, as in the prompts and the line editor.
constexpr std::uint8_t kDel = 127;

// PC scan codes of the cursor keys (local keyboard, or NUL + code from the line).
constexpr std::uint8_t kScanHome = 0x47;
constexpr std::uint8_t kScanUp = 0x48;
constexpr std::uint8_t kScanPgUp = 0x49;
constexpr std::uint8_t kScanLeft = 0x4B;
constexpr std::uint8_t kScanRight = 0x4D;
constexpr std::uint8_t kScanEnd = 0x4F;
constexpr std::uint8_t kScanDown = 0x50;
constexpr std::uint8_t kScanPgDn = 0x51;
constexpr std::uint8_t kScanIns = 0x52;
constexpr std::uint8_t kScanDel = 0x53;
constexpr std::uint8_t kScanCtrlLeft = 0x73;
constexpr std::uint8_t kScanCtrlRight = 0x74;

constexpr int kWindowRows = 18;
constexpr int kFirstWindowRow = 6;  // screen row of window row 0
constexpr int kTextIndent = 5;      // blanks before the text on every window row
constexpr int kScrollStep = 9;
constexpr int kTabBlanks = 8;
constexpr int kMaxSequenceDigits = 9;
constexpr int kHelpEraseWidth = 33;

// How long the editor waits for the byte after a NUL or an Esc from the line.
constexpr std::int64_t kFollowByteMs = 1000;

constexpr std::string_view kRuler =
    "    (------------------------------------------------------------------------)";
constexpr std::string_view kPressAnyKey = "Press (Any Key) to Continue";
constexpr std::string_view kQuoteStartPrompt = "Line to Start Quote, (Enter)=abort";
constexpr std::string_view kQuoteEndPrompt = "Line to End Quote, (Enter)=quote single line";

std::string cursorTo(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// A key as the editor sees it: an ordinary byte, or a PC scan code.
struct EditKey {
    bool extended = false;
    std::uint8_t code = 0;
    bool local = false;  // typed on the SysOp's keyboard
};

// The keys of the editor and the wait for them (line/wait_loop): the call
// guards, the keyboard idle limit (a limit of 0 or less sets none).
class KeySource {
public:
    explicit KeySource(ConsoleContext& s) : s_(s) {}

    void restartIdle() { restartIdleLimit(s_); }

    // Runs when the time check gave the caller more time (the time-bank
    // offer, which clears the screen, was taken).
    std::function<void()> afterTimeGiven;

    // The next key: typed ahead, else the SysOp's keyboard, else the line.
    EditKey next() {
        EditKey key;
        // A lone NUL from the line is nothing: the wait starts again.
        while (waitLoop(s_, {
                   .guard = [this] { timeCheck(); },
                   .idle = IdleCheck::AfterKeys,
                   .keys = [this, &key] { return look(key); },
               }) != kKeyFound) {
        }
        return key;
    }

    // The next byte of a sequence from the line (keys typed ahead first),
    // within one second; -1 when none comes.
    int followByte(bool typedAhead = true) {
        TypeAhead& ahead = s_.display.typeAhead;
        return waitLoop(s_, {
            .keys =
                [this, &ahead, typedAhead] {
                    if (typedAhead && !ahead.empty()) return int{ahead.pop()};
                    return callerLineKey(s_);
                },
            .deadline = s_.clock.monotonicMs() + kFollowByteMs,
        });
    }

private:
    // What one look of next() found, beside nothing (kNoKey).
    static constexpr int kKeyFound = 1;
    static constexpr int kLoneNul = 0;

    void timeCheck() {
        const std::int64_t callStart = s_.call.callStart;
        checkTimeLeft(s_);
        if (s_.call.callStart != callStart && afterTimeGiven) afterTimeGiven();
    }

    int look(EditKey& key) {
        TypeAhead& ahead = s_.display.typeAhead;
        if (!ahead.empty()) {
            key = plain(ahead.pop(), false);
            return kKeyFound;
        }
        // A cursor key the SysOp pressed while a line was printed.
        if (std::uint8_t scan = takeExtended()) {
            key = extendedKey(scan, true);
            return kKeyFound;
        }
        if (std::uint8_t local = s_.pollLocalKeys()) {
            key = plain(local, true);
            return kKeyFound;
        }
        if (std::uint8_t scan = takeExtended()) {
            key = extendedKey(scan, true);
            return kKeyFound;
        }
        const int byte = callerLineKey(s_);
        if (byte == kNoKey) return kNoKey;
        if (byte != 0) {
            key = plain(static_cast<std::uint8_t>(byte), false);
            return kKeyFound;
        }
        // NUL + scan code: an extended key sent by the terminal.
        const int scan = followByte(/*typedAhead=*/false);
        if (scan <= 0) return kLoneNul;
        key = extendedKey(static_cast<std::uint8_t>(scan), false);
        return kKeyFound;
    }

    EditKey plain(std::uint8_t key, bool local) {
        s_.display.lastKey = key;
        return EditKey{false, key, local};
    }
    static EditKey extendedKey(std::uint8_t scan, bool local) { return EditKey{true, scan, local}; }

    std::uint8_t takeExtended() {
        const std::uint8_t scan = s_.local.lastExtendedKey;
        s_.local.lastExtendedKey = 0;
        return scan;
    }

    ConsoleContext& s_;
};

// While the editor owns the screen: the flag the call guards read, and the
// redraw the DOS shell and the SysOp chat call when they give the screen back.
class FullScreenScope {
public:
    FullScreenScope(ConsoleContext& s, std::function<void(ConsoleContext&)> redraw)
        : s_(s), wasActive_(s.guards.fullScreenActive), previousRedraw_(s.sysop.hooks.redrawFullScreen) {
        s.guards.fullScreenActive = true;
        s.sysop.hooks.redrawFullScreen = std::move(redraw);
    }
    ~FullScreenScope() {
        s_.sysop.hooks.redrawFullScreen = previousRedraw_;
        s_.guards.fullScreenActive = wasActive_;
    }
    FullScreenScope(const FullScreenScope&) = delete;
    FullScreenScope& operator=(const FullScreenScope&) = delete;

private:
    ConsoleContext& s_;
    bool wasActive_;
    std::function<void(ConsoleContext&)> previousRedraw_;
};

class Editor {
public:
    Editor(ConsoleContext& s, const FullScreenHeader& header)
        : s_(s), header_(header), lines_(s.input.editorLines), keys_(s) {}

    void run() {
        FullScreenScope scope(s_, [this](ConsoleContext&) { redrawScreen(); });
        keys_.afterTimeGiven = [this] { redrawScreen(); };
        s_.local.lastExtendedKey = 0;
        insertMode_ = true;
        pendingBlanks_ = 0;
        currentLine_ = std::max(1, editorLineCountOf(s_));
        topLine_ = std::max(1, currentLine_ - 8);
        currentColumn_ = length(currentLine_) + 1;
        redrawScreen();

        bool going = true;
        while (going) {
            EditKey key;
            if (pendingBlanks_ > 0) {
                --pendingBlanks_;
                key.code = ' ';
            } else {
                keys_.restartIdle();
                key = keys_.next();
            }
            going = key.extended ? extendedKey(key.code) : plainKey(key);
        }
        clearScreens();
    }

private:
    // ---- The text ----

    std::string text(int line) const { return std::string(lines_.text(line)); }
    int length(int line) const { return static_cast<int>(lines_.length(line)); }
    int current() const { return length(currentLine_); }
    void clampColumn() { currentColumn_ = std::clamp(currentColumn_, 1, current() + 1); }
    bool lastLineFree() const { return lines_.length(kEditorMaxLines) == 0; }

    // Opens an empty line at `line`; the lines from there move down by one.
    // Only called while line 150 is empty, so nothing is pushed out.
    void openLine(int line) {
        for (int n = kEditorMaxLines; n > line; --n) lines_.set(n, lines_.text(n - 1));
        lines_.clear(line);
    }
    // Removes `line`; the lines below move up and line 150 becomes empty.
    void removeLine(int line) {
        for (int n = line; n < kEditorMaxLines; ++n) lines_.set(n, lines_.text(n + 1));
        lines_.clear(kEditorMaxLines);
    }
    bool emptyFrom(int first, int last) const {
        for (int n = first; n <= std::min(last, kEditorMaxLines); ++n)
            if (lines_.length(n) > 0) return false;
        return true;
    }

    // ---- The screen ----

    void show(std::string_view t) { printPlain(s_, 0, t); }
    int cursorRow() const { return currentLine_ - topLine_ + kFirstWindowRow; }
    void placeCursor() { show(cursorTo(cursorRow(), currentColumn_ + kTextIndent)); }

    void clearScreens() {
        show("\x1b[2J");
        if (s_.display.hooks.updateStatusLine) s_.display.hooks.updateStatusLine(s_);
    }

    void drawInsertIndicator() {
        setColourCyan(s_);
        show(cursorTo(1, 55) + "Insert Mode: ");
        setColourRed(s_);
        show(insertMode_ ? "On " : "Off");
        setColourWhite(s_);
    }

    void drawHeader() {
        setColourCyan(s_);
        show(cursorTo(1, 12) + "To: ");
        setColourWhite(s_);
        show(header_.to);
        drawInsertIndicator();
        setColourCyan(s_);
        show(cursorTo(2, 7) + "Subject: ");
        setColourWhite(s_);
        show(header_.subject);
        setColourYellow(s_);
        show(cursorTo(2, 55) + "(Ctrl-Z) Help");
        setColourCyan(s_);
        show(cursorTo(3, 6) + "Security: ");
        setColourGreen(s_);
        switch (header_.security) {
        case EditorSecurity::Password: show("Password"); break;
        case EditorSecurity::Private: show("Private"); break;
        case EditorSecurity::Public: show("Public"); break;
        }
        setColourYellow(s_);
        show(cursorTo(3, 55) + "(Esc) Done With Message");
        setColourCyan(s_);
        show(cursorTo(5, 1));
        show(kRuler);
    }

    void drawRow(int row) {
        const int line = topLine_ + row;
        show(cursorTo(kFirstWindowRow + row, 1));
        if (line > kEditorMaxLines) {
            setColourRed(s_);
            show("     ***\x1b[K");
            return;
        }
        show(std::string(kTextIndent, ' '));
        setColourWhite(s_);
        show(text(line) + "\x1b[K");
    }

    // The window from one of its rows down, then the cursor.
    void drawWindowFrom(int row) {
        for (int r = std::max(row, 0); r < kWindowRows; ++r) drawRow(r);
        setColourWhite(s_);
        placeCursor();
    }
    void drawWindowFromCursor() { drawWindowFrom(currentLine_ - topLine_); }

    void redrawScreen() {
        clearScreens();
        drawHeader();
        drawWindowFrom(0);
    }

    // The rest of the current line from the cursor, then `after`.
    void reprintFromCursor(std::string_view after) {
        placeCursor();
        setColourWhite(s_);
        const std::string t = text(currentLine_);
        show(t.substr(static_cast<std::size_t>(std::min(currentColumn_ - 1, current()))) + std::string(after));
        placeCursor();
    }

    void refuse() { ringBell(s_); }

    // ---- Cursor moves ----

    void lineDown() {
        if (currentLine_ >= kEditorMaxLines) return;
        ++currentLine_;
        clampColumn();
        if (currentLine_ - topLine_ >= kWindowRows) {
            topLine_ = std::min(topLine_ + kScrollStep, kEditorMaxLines);
            drawWindowFrom(0);
        } else {
            placeCursor();
        }
    }

    // To the previous line (keeping the column, or at its end), scrolling
    // back by 9 when the cursor leaves the window at the top.
    void toPreviousLine(bool atEnd) {
        if (currentLine_ <= 1) return;
        --currentLine_;
        if (atEnd) currentColumn_ = current() + 1;
        clampColumn();
        if (currentLine_ < topLine_) {
            topLine_ = std::max(topLine_ - kScrollStep, 1);
            drawWindowFrom(0);
        } else {
            placeCursor();
        }
    }
    void lineUp() { toPreviousLine(false); }

    void pageDown() {
        currentLine_ = std::min(currentLine_ + kWindowRows, kEditorMaxLines);
        topLine_ = std::min(topLine_ + kWindowRows, kEditorMaxLines);
        currentColumn_ = 1;
        drawWindowFrom(0);
    }
    void pageUp() {
        currentLine_ = std::max(currentLine_ - kWindowRows, 1);
        topLine_ = std::max(topLine_ - kWindowRows, 1);
        currentColumn_ = 1;
        drawWindowFrom(0);
    }

    void toColumn(int column) {
        currentColumn_ = column;
        clampColumn();
        placeCursor();
    }
    void left() { toColumn(currentColumn_ - 1); }
    void right() { toColumn(currentColumn_ + 1); }
    void home() { toColumn(1); }
    void end() { toColumn(current() + 1); }

    // Onto the first character of a word: searching back from two characters
    // left of the cursor for a blank followed by a non-blank.
    void wordLeft() {
        if (currentColumn_ <= 1) {
            toPreviousLine(true);
            return;
        }
        const std::string t = text(currentLine_);
        int column = 1;
        for (int i = currentColumn_ - 3; i >= 0; --i) {
            if (i + 1 < static_cast<int>(t.size()) && t[static_cast<std::size_t>(i)] == ' ' &&
                t[static_cast<std::size_t>(i) + 1] != ' ') {
                column = i + 2;
                break;
            }
        }
        toColumn(column);
    }

    // After the first blank from the cursor on; at the line end, to column 1
    // of the next line.
    void wordRight() {
        if (currentColumn_ > current()) {
            if (currentLine_ >= kEditorMaxLines) return;
            currentColumn_ = 1;
            lineDown();
            return;
        }
        const std::string t = text(currentLine_);
        const std::size_t blank = t.find(' ', static_cast<std::size_t>(currentColumn_ - 1));
        toColumn(blank == std::string::npos ? current() + 1 : static_cast<int>(blank) + 2);
    }

    void toggleInsert() {
        insertMode_ = !insertMode_;
        drawInsertIndicator();
        placeCursor();
    }

    // ---- Changes ----

    void typeCharacter(std::uint8_t c) {
        std::string t = text(currentLine_);
        const int len = current();
        if (currentColumn_ <= len) {
            const std::size_t at = static_cast<std::size_t>(currentColumn_ - 1);
            if (!insertMode_) {
                t[at] = static_cast<char>(c);
                lines_.set(currentLine_, t);
                show(std::string(1, static_cast<char>(c)));
                ++currentColumn_;
                return;
            }
            // Inserting into a full line would push its last character out.
            if (len >= kEditorLineWidth) {
                refuse();
                pendingBlanks_ = 0;
                return;
            }
            t.insert(at, 1, static_cast<char>(c));
            lines_.set(currentLine_, t);
            reprintFromCursor("");
            ++currentColumn_;
            placeCursor();
            return;
        }
        if (len < kEditorLineWidth) {
            lines_.append(currentLine_, static_cast<char>(c));
            show(std::string(1, static_cast<char>(c)));
            ++currentColumn_;
            return;
        }
        wrapWord(t, c);
    }

    // The line is full: a new line opens below and the last word moves onto
    // it with the typed character (without a blank, only the character moves).
    void wrapWord(std::string t, std::uint8_t c) {
        if (currentLine_ >= kEditorMaxLines || !lastLineFree()) {
            refuse();
            pendingBlanks_ = 0;
            return;
        }
        t += static_cast<char>(c);
        std::string word;
        std::size_t onScreen = 0;  // characters of the word already shown on the old row
        if (const std::size_t blank = t.rfind(' '); blank != std::string::npos) {
            word = t.substr(blank + 1);
            onScreen = word.empty() ? 0 : word.size() - 1;
            t.resize(blank);
        } else {
            word = std::string(1, static_cast<char>(c));
            t.pop_back();
        }
        const int oldRow = currentLine_ - topLine_;
        const bool nothingBelow = emptyFrom(currentLine_ + 1, kEditorMaxLines);
        openLine(currentLine_ + 1);
        lines_.set(currentLine_, t);
        lines_.set(currentLine_ + 1, word);
        ++currentLine_;
        currentColumn_ = static_cast<int>(word.size()) + 1;

        if (currentLine_ - topLine_ >= kWindowRows) {
            topLine_ = std::min(topLine_ + kScrollStep, kEditorMaxLines);
            drawWindowFrom(0);
        } else if (nothingBelow) {
            std::string rubout;
            for (std::size_t i = 0; i < onScreen; ++i) rubout += "\b \b";
            show(rubout);
            show(cursorTo(cursorRow(), 1 + kTextIndent) + word);
        } else {
            drawWindowFrom(oldRow);
        }
    }

    void backspace() {
        if (currentColumn_ <= 1) {
            toPreviousLine(true);
            return;
        }
        if (currentColumn_ > current() + 1) currentColumn_ = current() + 1;
        std::string t = text(currentLine_);
        t.erase(static_cast<std::size_t>(currentColumn_ - 2), 1);
        lines_.set(currentLine_, t);
        --currentColumn_;
        reprintFromCursor(" ");
    }

    void deleteUnderCursor() {
        if (currentColumn_ > current()) return;
        std::string t = text(currentLine_);
        t.erase(static_cast<std::size_t>(currentColumn_ - 1), 1);
        lines_.set(currentLine_, t);
        reprintFromCursor(" ");
    }

    void deleteWordRight() {
        if (currentColumn_ > current()) return;
        std::string t = text(currentLine_);
        const std::size_t from = static_cast<std::size_t>(currentColumn_ - 1);
        std::size_t to = t.find(' ', from + 1);
        if (to == std::string::npos) to = t.size();
        t.erase(from, to - from);
        lines_.set(currentLine_, t);
        reprintFromCursor("\x1b[K");
    }

    // The next line is appended to this one. A next line that does not fit
    // whole is refused: the text stays as it is.
    void joinNext() {
        if (currentLine_ >= kEditorMaxLines) return;
        const int nextLength = length(currentLine_ + 1);
        if (nextLength > 0 && current() + nextLength > kEditorLineWidth) {
            refuse();
            return;
        }
        lines_.set(currentLine_, text(currentLine_) + text(currentLine_ + 1));
        removeLine(currentLine_ + 1);
        drawWindowFromCursor();
    }

    // The text from the cursor on becomes the next line; with `follow` the
    // cursor goes to its start.
    void splitLine(bool follow) {
        if (currentLine_ >= kEditorMaxLines) return;
        if (!lastLineFree()) {
            refuse();
            return;
        }
        clampColumn();
        const std::string t = text(currentLine_);
        const std::size_t at = static_cast<std::size_t>(currentColumn_ - 1);
        const std::string tail = t.substr(at);
        const int oldRow = currentLine_ - topLine_;
        const bool nothingVisibleBelow = emptyFrom(currentLine_ + 1, topLine_ + kWindowRows - 1);
        openLine(currentLine_ + 1);
        lines_.set(currentLine_, t.substr(0, at));
        lines_.set(currentLine_ + 1, tail);
        if (!follow) {
            if (tail.empty() && nothingVisibleBelow) return;
            drawWindowFrom(oldRow);
            return;
        }
        ++currentLine_;
        currentColumn_ = 1;
        if (currentLine_ - topLine_ >= kWindowRows) {
            topLine_ = std::min(topLine_ + kScrollStep, kEditorMaxLines);
            drawWindowFrom(0);
        } else if (tail.empty() && nothingVisibleBelow) {
            placeCursor();
        } else {
            drawWindowFrom(oldRow);
        }
    }

    void deleteCurrentLine() {
        removeLine(currentLine_);
        clampColumn();
        drawWindowFromCursor();
    }

    // ---- Help and quoting ----

    void help() {
        show("\x1b[2J");
        showHelpFile(s_, "OE");
        setColourRed(s_);
        printLine(s_, 0, kPressAnyKey);
        getKey(s_);
        eraseLine(s_, kHelpEraseWidth);
        redrawScreen();
    }

    static int lineNumber(const InputState& in) {
        if (in.answerWordCount == 0) return 0;
        const std::string& w = in.answerWords[0];
        if (w.empty() || w.size() > 3) return 0;
        int n = 0;
        for (char c : w) {
            if (c < '0' || c > '9') return 0;
            n = n * 10 + (c - '0');
        }
        return n;
    }

    void listQuoteLines(const std::vector<std::string>& quoted) {
        DisplayState& d = s_.display;
        d.nonStop = false;
        d.breakAllowed = true;
        d.linesSinceMore = 0;
        for (std::size_t i = 0; i < quoted.size(); ++i) {
            if (checkAbortKeys(s_)) break;
            std::string number = std::to_string(i + 1);
            if (number.size() < 3) number.insert(0, 3 - number.size(), ' ');
            setColourCyan(s_);
            printPlain(s_, 0, number + ": ");
            setColourWhite(s_);
            printPlain(s_, 1, quoted[i]);
            ++d.linesSinceMore;
            if (morePrompt(s_)) break;
        }
    }

    // The chosen lines go in at the cursor's line, as many as there is room
    // for below line 150 without pushing text out (the bell tells of the rest).
    void insertQuote(const std::vector<std::string>& quoted, int first, int last) {
        const int used = editorLineCountOf(s_);
        const int room = kEditorMaxLines - std::max(used, currentLine_ - 1);
        const int wanted = last - first + 1;
        const int count = std::min(wanted, room);
        for (int i = 0; i < count; ++i) {
            openLine(currentLine_ + i);
            std::string q = ">" + quoted[static_cast<std::size_t>(first - 1 + i)];
            if (q.size() > static_cast<std::size_t>(kEditorLineWidth)) q.resize(kEditorLineWidth);
            lines_.set(currentLine_ + i, q);
        }
        if (count < wanted) refuse();
    }

    void quote() {
        if (!header_.quoteSource) return;
        show("\x1b[2J");
        std::vector<std::string> quoted = header_.quoteSource(s_);
        if (quoted.size() > static_cast<std::size_t>(kEditorMaxLines)) quoted.resize(kEditorMaxLines);
        listQuoteLines(quoted);
        const int count = static_cast<int>(quoted.size());

        bool inserted = false;
        setColourGreen(s_);
        promptInput(s_, {.text = kQuoteStartPrompt, .maxLength = 3, .fieldWidth = 3});
        const int first = lineNumber(s_.input);
        if (first >= 1 && first <= count) {
            const std::string firstText = std::to_string(first);
            setColourGreen(s_);
            promptInput(s_, {.text = kQuoteEndPrompt,
                             .maxLength = 3, .fieldWidth = 3, .defaultAnswer = firstText.c_str()});
            const int last = lineNumber(s_.input);
            if (last >= first && last <= count) {
                insertQuote(quoted, first, last);
                inserted = true;
            }
        }
        if (inserted) {
            currentLine_ = std::max(1, editorLineCountOf(s_));
            currentColumn_ = current() + 1;
            topLine_ = std::max(1, currentLine_ - 8);
        }
        redrawScreen();
    }

    // ---- Keys ----

    bool extendedKey(std::uint8_t scan) {
        switch (scan) {
        case kScanHome: home(); break;
        case kScanUp: lineUp(); break;
        case kScanPgUp: pageUp(); break;
        case kScanLeft: left(); break;
        case kScanRight: right(); break;
        case kScanEnd: end(); break;
        case kScanDown: lineDown(); break;
        case kScanPgDn: pageDown(); break;
        case kScanIns: toggleInsert(); break;
        case kScanDel:
            if (currentColumn_ > current())
                joinNext();
            else
                deleteUnderCursor();
            break;
        case kScanCtrlLeft: wordLeft(); break;
        case kScanCtrlRight: wordRight(); break;
        default: break;
        }
        return true;
    }

    // Esc from the line: alone (nothing within a second, or anything but
    // '[') it ends the editor; "\e[" starts a cursor sequence of the
    // terminal. Returns false when the editor ends.
    bool escapeSequence() {
        const int second = keys_.followByte();
        if (second < 0) return false;
        if (second != '[') {
            keepTypedAhead(static_cast<std::uint8_t>(second));
            return false;
        }
        int number = 0;
        int digits = 0;
        int final = -1;
        for (;;) {
            const int b = keys_.followByte();
            if (b < 0) return false;
            if (b >= '0' && b <= '9' && digits < kMaxSequenceDigits) {
                number = number * 10 + (b - '0');
                ++digits;
                continue;
            }
            final = b;
            break;
        }
        switch (final) {
        case 'A': lineUp(); return true;
        case 'B': lineDown(); return true;
        case 'C': right(); return true;
        case 'D': left(); return true;
        case 'H': home(); return true;
        case 'F':
        case 'K': end(); return true;
        case 'n': toggleInsert(); return true;
        case 'q': pageDown(); return true;
        case 'r': pageUp(); return true;
        case '~': return tildeKey(number);
        default: return false;
        }
    }

    // "\e[<n>~": the editing keys of VT-style terminals.
    bool tildeKey(int number) {
        switch (number) {
        case 1:
        case 7: home(); return true;
        case 2: toggleInsert(); return true;
        case 3: deleteUnderCursor(); return true;
        case 4:
        case 8: end(); return true;
        case 5: pageUp(); return true;
        case 6: pageDown(); return true;
        case 24: backspace(); return true;
        default: return false;
        }
    }

    // A byte read after an Esc that began no sequence goes back to the
    // front of the keys typed ahead, for whatever reads next.
    void keepTypedAhead(std::uint8_t byte) {
        TypeAhead& ahead = s_.display.typeAhead;
        const std::string rest = ahead.text();
        ahead.clear();
        ahead.push(byte);
        ahead.push(rest);
    }

    bool plainKey(const EditKey& key) {
        switch (key.code) {
        case kCtrlA: wordLeft(); break;
        case kCtrlC: pageDown(); break;
        case kCtrlD: right(); break;
        case kCtrlE: lineUp(); break;
        case kCtrlF: wordRight(); break;
        case kCtrlG: deleteUnderCursor(); break;
        case kBackspace:
        case kDel: backspace(); break;
        case kTab: pendingBlanks_ = kTabBlanks; break;
        case kCtrlJ: joinNext(); break;
        case kCtrlL: redrawScreen(); break;
        case kCr: splitLine(true); break;
        case kCtrlN: splitLine(false); break;
        case kCtrlO:
        case kCtrlQ: quote(); break;
        case kCtrlP: end(); break;
        case kCtrlR: pageUp(); break;
        case kCtrlS: left(); break;
        case kCtrlT: deleteWordRight(); break;
        case kCtrlU: return false;
        case kCtrlV: toggleInsert(); break;
        case kCtrlW: home(); break;
        case kCtrlX: lineDown(); break;
        case kCtrlY: deleteCurrentLine(); break;
        case kCtrlZ: help(); break;
        case kEsc:
            if (key.local || s_.call.localLogon) return false;
            return escapeSequence();
        default:
            if (key.code >= 32) typeCharacter(key.code);
            break;
        }
        return true;
    }

    ConsoleContext& s_;
    const FullScreenHeader& header_;
    EditorLines& lines_;
    KeySource keys_;
    int currentLine_ = 1;
    int currentColumn_ = 1;
    int topLine_ = 1;
    bool insertMode_ = true;
    int pendingBlanks_ = 0;
};

}  // namespace

int editorLineCountOf(const ConsoleContext& s) {
    for (int line = kEditorMaxLines; line >= 1; --line)
        if (s.input.editorLines.length(line) > 0) return line;
    return 0;
}

int fullScreenEdit(ConsoleContext& s, const FullScreenHeader& header) {
    Editor editor(s, header);
    editor.run();
    return editorLineCountOf(s);
}

}  // namespace varn
