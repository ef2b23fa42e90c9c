// The SysOp chat: its frame (node status, log lines, time given back) and
// its two forms, the split screen for ANSI callers and the line chat for
// the others. Both screens get the same text through the terminal layer;
// only the parked cursors differ (the local one rests in the SysOp's
// window, the caller's in the caller's window).
#include "chat/sysop_chat.h"

#include <cstdint>
#include <functional>
#include <string>

#include "chat/chat_context.h"
#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "platform/signals.h"
#include "call/call_guards.h"
#include "line/input.h"
#include "line/local_console.h"
#include "line/output.h"
#include "line/serial.h"
#include "line/wait_loop.h"
#include "chat/sysop_page.h"
#include "platform/control_chars.h"

namespace varn {

namespace {

constexpr char kLineChar = '\xC4';      // code page 437 horizontal line
constexpr char kDownTriangle = '\x1F';
constexpr char kUpTriangle = '\x1E';
constexpr int kWindowRows = 10;
// The line chat reads into the editors' spare slot 0; a wrapped word lands
// in slot 1.
constexpr int kChatLineSlot = 0;

std::string cursorTo(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

void writeOwnRecord(ChatContext& s) { writeOwnNodeRecord(s, /*whole=*/false); }

// ---- The split screen ----

// One side's window: its rows, its cursor (1-based) and the text typed on
// the current row, from which the word being typed and the last blank are
// taken.
struct ChatWindow {
    int first;
    int last;
    int row;
    int col = 1;
    std::string text;
};

struct SplitScreen {
    ChatWindow sysop{kChatSysopFirstRow, kChatSysopLastRow, kChatSysopFirstRow, 1, {}};
    ChatWindow caller{kChatCallerFirstRow, kChatCallerLastRow, kChatCallerFirstRow, 1, {}};
};

// Line characters, the name between two triangles, line characters.
void drawNameBar(ChatContext& s, const std::string& name, char triangle) {
    const int n = (79 - (static_cast<int>(name.size()) + 6)) / 2;
    const std::string line(static_cast<std::size_t>(n > 0 ? n : 0), kLineChar);
    const std::string mark = std::string(" ") + triangle + " ";
    setColourMagenta(s);
    showBoth(s, line);
    setColourCyan(s);
    showBoth(s, mark);
    setColourGreen(s);
    showBoth(s, name);
    setColourCyan(s);
    showBoth(s, mark);
    setColourMagenta(s);
    showBoth(s, line);
}

void drawDivider(ChatContext& s) {
    const auto key = [&s](std::string_view text) {
        setColourCyan(s);
        showBoth(s, "( ");
        setColourGreen(s);
        showBoth(s, text);
        setColourCyan(s);
        showBoth(s, " )");
    };
    setColourMagenta(s);
    showBoth(s, std::string(17, kLineChar));
    key("Esc = Exit Chat");
    setColourMagenta(s);
    showBoth(s, std::string(2, kLineChar));
    key("Ctrl-L = Clear Window");
    setColourMagenta(s);
    showBoth(s, std::string(17, kLineChar));
}

// The SysOp's cursor on the local screen, the caller's on the caller's.
void parkCursors(ChatContext& s, const SplitScreen& chat) {
    showLocalText(s, cursorTo(chat.sysop.row, chat.sysop.col));
    sendRemoteOnly(s, cursorTo(chat.caller.row, chat.caller.col));
}

// The bars and the divider over whatever the windows hold.
void drawFrame(ChatContext& s, const SplitScreen& chat) {
    showBoth(s, cursorTo(kChatCallerBarRow, 1));
    drawNameBar(s, s.call.callerNameMixed, kUpTriangle);
    showBoth(s, cursorTo(1, 1));
    drawNameBar(s, s.call.sysopNameMixed, kDownTriangle);
    showBoth(s, cursorTo(kChatDividerRow, 1));
    drawDivider(s);
    parkCursors(s, chat);
    setColourWhite(s);
}

void clearScreens(ChatContext& s) {
    showBoth(s, "\x1b[0m\x1b[2J");
    if (s.display.hooks.updateStatusLine) s.display.hooks.updateStatusLine(s);
}

// To column 1 of the next row, wrapping from the last row to the first; the
// row under the new one is cleared, so an empty line always follows the text.
void advanceRow(ChatContext& s, ChatWindow& w) {
    w.col = 1;
    w.text.clear();
    if (++w.row > w.last) {
        w.row = w.first;
        showBoth(s, cursorTo(w.first, 1) + "\x1b[0K");
    }
    if (w.row != w.last) showBoth(s, cursorTo(w.row + 1, 1) + "\x1b[0K");
}

void clearWindow(ChatContext& s, ChatWindow& w) {
    std::string clear = cursorTo(w.first, 1) + "\x1b[0K";
    for (int i = 1; i < kWindowRows; ++i) clear += "\r\n\x1b[0K";
    showBoth(s, clear);
    w.row = w.first;
    w.col = 1;
    w.text.clear();
}

void typeCharacter(ChatContext& s, ChatWindow& w, std::uint8_t c) {
    showBoth(s, cursorTo(w.row, w.col));
    showBothChar(s, c);
    w.text += static_cast<char>(c);
    if (++w.col <= kChatLastColumn) return;

    // Past the last column: a word begun after column 50 moves to the next
    // row; anything else ends the row where it is.
    const std::size_t blank = w.text.rfind(' ');
    const bool carry = blank != std::string::npos && static_cast<int>(blank) + 1 > kChatCarryAfterColumn;
    const std::string word = carry ? w.text.substr(blank + 1) : std::string();
    if (!word.empty()) showBoth(s, cursorTo(w.row, static_cast<int>(blank) + 2) + std::string(word.size(), ' '));
    advanceRow(s, w);
    if (!word.empty()) {
        showBoth(s, cursorTo(w.row, 1) + word);
        w.text = word;
        w.col = static_cast<int>(word.size()) + 1;
    }
}

// One key of one side; false when it ends the chat.
bool chatKey(ChatContext& s, ChatWindow& w, std::uint8_t key) {
    switch (key) {
    case kEsc:
        clearScreens(s);
        return false;
    case kCtrlL:
        clearWindow(s, w);
        break;
    case kCr:
        advanceRow(s, w);
        break;
    case kBackspace:
        // The rub-out happens where this side types, wherever the cursors
        // were parked.
        if (w.col > 1) {
            showBoth(s, cursorTo(w.row, w.col) + "\b \b");
            --w.col;
            w.text.pop_back();
        }
        break;
    default:
        if (key >= 32) typeCharacter(s, w, key);
        break;
    }
    return true;
}

// The display the split screen covers (the full-screen editor's) comes back
// when the chat is over; the DOS shell redraws the chat's frame meanwhile.
struct FullScreenScope {
    FullScreenScope(ChatContext& s, SplitScreen& chat)
        : s(s), wasActive(s.guards.fullScreenActive), previousRedraw(s.sysop.hooks.redrawFullScreen) {
        s.guards.fullScreenActive = true;
        s.sysop.hooks.redrawFullScreen = [&s, &chat](ConsoleContext&) { drawFrame(s, chat); };
    }
    ~FullScreenScope() {
        s.sysop.hooks.redrawFullScreen = previousRedraw;
        s.guards.fullScreenActive = wasActive;
    }
    ChatContext& s;
    bool wasActive;
    std::function<void(ConsoleContext&)> previousRedraw;
};

void splitScreenChat(ChatContext& s) {
    SplitScreen chat;
    bool coveredFullScreen = false;
    std::function<void(ChatContext&)> coveredRedraw;
    {
        FullScreenScope scope(s, chat);
        coveredFullScreen = scope.wasActive;
        coveredRedraw = scope.previousRedraw;
        s.display.typeAhead.clear();
        clearScreens(s);
        drawFrame(s, chat);

        for (;;) {
            ChatWindow* side = &chat.sysop;
            const int key = waitLoop(s, {
                .guard =
                    [&s] {
                        if (!s.call.localLogon && noCarrier(s)) saveAndEndCall(s, EndReason::DroppedCarrier);
                        if (hangupRequested()) saveAndEndCall(s, EndReason::DroppedCarrier);
                    },
                .keys =
                    [&s, &chat, &side] {
                        // The SysOp's keys first: typed ahead or on the console.
                        TypeAhead& ahead = s.display.typeAhead;
                        if (const std::uint8_t key = ahead.empty() ? s.pollLocalKeys() : ahead.pop()) return int{key};
                        if (!remoteKeyReady(s)) return kNoKey;
                        side = &chat.caller;
                        return int{readRemoteKey(s)};
                    },
            });
            s.display.lastKey = static_cast<std::uint8_t>(key);
            if (!chatKey(s, *side, static_cast<std::uint8_t>(key))) break;
            parkCursors(s, chat);
        }
    }
    if (coveredFullScreen) coveredRedraw(s);
}

// ---- The line chat ----

// Both sides type into one line; a word the wrap carries over starts the
// next line. The editor lines the chat borrows are given back afterwards.
void lineChat(ChatContext& s) {
    InputState& in = s.input;
    EditorLines& lines = in.editorLines;
    const std::string saved0(lines.text(kChatLineSlot));
    const std::string saved1(lines.text(kChatLineSlot + 1));
    // The chat's lines are the chat's width and always wrap, whatever the
    // editor that was interrupted had asked for its own lines.
    const bool shortLines = in.shortLines;
    const bool noWrap = in.noWrap;
    in.shortLines = false;
    in.noWrap = false;
    std::string carried;
    for (;;) {
        lines.set(kChatLineSlot, carried);
        lines.clear(kChatLineSlot + 1);
        if (!carried.empty()) printPlain(s, 0, carried);
        if (readWrappedLine(s, kChatLineSlot) == WrappedLineEnd::ChatEscape) break;
        carried = std::string(lines.text(kChatLineSlot + 1));
    }
    lines.set(kChatLineSlot, saved0);
    lines.set(kChatLineSlot + 1, saved1);
    in.shortLines = shortLines;
    in.noWrap = noWrap;
}

}  // namespace

void sysopChat(ChatContext& s) {
    speakerOff(s);
    if (s.call.localLogon) return;
    ++s.paging.chatsEntered;

    const std::uint8_t status = s.node.own.nodeStatus;
    s.node.own.nodeStatus = nodeChattingWithSysop;
    writeOwnRecord(s);
    s.input.chatMode = true;
    const std::int64_t started = s.clock.monotonicMs();
    logCaller(s, LogFlag::Detail, "SysOp Chat Entered");
    newLines(s, 1);
    setColourWhite(s);
    purgeInput(s);
    s.display.typeAhead.clear();
    printLine(s, 2, "Chat Mode Entered ...");
    const bool timeChecksWereSuspended = s.guards.suspendTimeChecks;
    s.guards.suspendTimeChecks = true;

    if (s.display.terminalMode != TerminalMode::NonAnsi) {
        splitScreenChat(s);
    } else {
        lineChat(s);
    }

    // The chat does not cost the caller time.
    adjustCallTime(s, static_cast<int>((s.clock.monotonicMs() - started) / 1000));
    s.guards.suspendTimeChecks = timeChecksWereSuspended;
    setColourWhite(s);
    newLines(s, 1);
    s.input.chatMode = false;

    std::string exited = "Chat Mode Exited";
    if (s.input.inPrompt) exited += ", Resuming at Input Prompt";
    exited += " ...";
    printLine(s, 2, exited);
    logCaller(s, LogFlag::Detail, "SysOp Chat Exited");
    s.node.own.nodeStatus = status;
    writeOwnRecord(s);
}

void installSysopChat(ChatContext& s) {
    s.sysop.hooks.sysopChat = [&s](ConsoleContext&) { sysopChat(s); };
}

}  // namespace varn
