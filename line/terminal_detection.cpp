/*
 * Settles whether the caller's line is CP437 or UTF-8 and sets the port's translation to match.
 * detectCharsetAtConnect starts the line as CP437 and opens a window for the client's answers;
 * settleConnectCharset closes it, called at the latest by the first routine here that needs the
 * result. A cursor test or the caller's own choice may then replace what was found. The state
 * lives in s.line: connectAnswersPending makes settling happen once, charsetChosen keeps the test
 * from running, and charsetFoundBy carries the source to the callers log. CursorReportReader
 * separates the terminal's report from keys typed during the test.
 */
#include "line/terminal_detection.h"

#include <algorithm>
#include <array>

#include "line/serial.h"
#include "line/terminal.h"
#include "line/wait_loop.h"
#include "platform/ascii.h"
#include "platform/control_chars.h"
#include "platform/utf8_translation.h"

namespace varn {

namespace {

// Terminal types the PC BBS terminal programs give: they show code page 437.
constexpr std::array<std::string_view, 7> kPcTerminalTypes = {
    "ANSI", "ANSI-BBS", "PC-ANSI", "PCANSI", "SYNCTERM", "CTERM", "NETRUNNER",
};

// The cursor test: an é in UTF-8 at the start of the line, then the request
// for the cursor position; afterwards the line is blanked again.
constexpr std::string_view kCursorTest = "\r\xC3\xA9\x1b[6n";
constexpr std::string_view kCursorTestErase = "\r\x1b[K";
constexpr int kUtf8Column = 2;
constexpr int kCp437Column = 3;

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

// The character set part of a locale ("en_US.UTF-8@euro" gives "UTF-8").
std::string codeset(std::string_view locale) {
    std::size_t dot = locale.find('.');
    // A locale without a dot, such as "C", names no set; the empty result makes charsetOfPeer
    // answer CP437.
    if (dot == std::string_view::npos) return {};
    std::string_view rest = locale.substr(dot + 1);
    return upper(rest.substr(0, rest.find('@')));
}

const char* charsetName(LineCharset c) { return c == LineCharset::Utf8 ? "UTF-8" : "CP437"; }

Port* remotePort(Terminal& s) {
    // Null is the sign to leave the line alone; the routines below return on it before they touch
    // the port.
    if (s.call.localLogon || s.cfg.noModem || !s.port || !s.port->translates()) return nullptr;
    return s.port.get();
}

void setCharset(Terminal& s, Port& p, LineCharset charset, std::string foundBy) {
    p.setCharset(charset);
    s.line.charsetFoundBy = std::move(foundBy);
}

}  // namespace

std::optional<LineCharset> charsetOfPeer(const PeerTerminal& peer) {
    // A locale decides alone, and the terminal type is not looked at: "en_US.utf8" gives UTF-8,
    // "de_DE.ISO-8859-1" gives CP437.
    if (!peer.locale.empty()) {
        const std::string set = codeset(peer.locale);
        return set == "UTF-8" || set == "UTF8" ? LineCharset::Utf8 : LineCharset::Cp437;
    }
    const std::string type = upper(peer.terminalType);
    for (std::string_view pc : kPcTerminalTypes) {
        if (type == pc) return LineCharset::Cp437;
    }
    // The type must match a listed name whole, in either case. For others, such as "xterm",
    // nothing is told and the charset stays as it was.
    return std::nullopt;
}

void detectCharsetAtConnect(Terminal& s) {
    Port* p = remotePort(s);
    if (!p) return;
    s.line.charsetChosen = false;
    s.line.cursorTested = false;
    s.line.charsetFoundBy = "No Answer";
    p->setCharset(LineCharset::Cp437);
    s.line.connectAnswersPending = true;
    // The deadline counts from the connect, not from the settling: when 400 ms have passed before
    // settleConnectCharset runs, it waits at most 600 ms more.
    s.line.connectAnswersByMs = s.clock.monotonicMs() + kNegotiationWaitMs;
}

void settleConnectCharset(Terminal& s) {
    if (!s.line.connectAnswersPending) return;
    // Cleared before the wait and before the port is looked at, so a second call returns at once
    // whatever this one finds.
    s.line.connectAnswersPending = false;
    Port* p = remotePort(s);
    if (!p) return;
    // The answers to the questions of the connect may still be on the way;
    // looking for data takes them in (the caller's keys stay where they are).
    (void)waitLoop(s, {
        .keys = [p] {
            (void)p->dataWaiting();
            // The 1 is no key: a value other than kNoKey ends the wait, and the result is dropped.
            return p->peerTerminal().pending ? kNoKey : 1;
        },
        .deadline = s.line.connectAnswersByMs,
        .console = false,
    });
    if (s.line.charsetChosen) return;
    const PeerTerminal peer = p->peerTerminal();
    const std::optional<LineCharset> told = charsetOfPeer(peer);
    if (!told) return;
    // charsetLogText looks for the "Terminal " at the start of this text, so the two must stay
    // alike.
    setCharset(s, *p, *told, !peer.locale.empty() ? "Locale " + peer.locale : "Terminal " + peer.terminalType);
}

void chooseCharset(Terminal& s, LineCharset charset) {
    // Settling first uses up the connect answers, so the caller's choice is written over them and
    // not the other way round.
    settleConnectCharset(s);
    Port* p = remotePort(s);
    if (!p) return;
    setCharset(s, *p, charset, "Chosen");
    s.line.charsetChosen = true;
}

void runCursorTest(Terminal& s) {
    settleConnectCharset(s);
    Port* p = remotePort(s);
    if (!p || s.display.terminalMode == TerminalMode::NonAnsi || s.line.charsetChosen || s.line.cursorTested) return;
    // Set before the test is sent: a terminal that does not answer is not asked again.
    s.line.cursorTested = true;
    // The test's bytes go as they are, and so does the report come back.
    const LineCharset before = p->charset();
    p->setCharset(LineCharset::Cp437);
    sendRemoteText(s, kCursorTest);
    p->flush();

    CursorReportReader reader;
    std::string typed;  // the caller's keys meanwhile, for the prompts after
    int column = 0;
    bool answered = false;
    // One deadline for the whole test, taken outside the loop, so a typed key does not buy another
    // second.
    const std::int64_t deadline = s.clock.monotonicMs() + kCursorTestWaitMs;
    while (!answered) {
        const int key = waitLoop(s, {.keys = [&s] { return callerLineKey(s); }, .deadline = deadline, .console = false});
        if (key == kNoKey) break;
        switch (reader.take(static_cast<std::uint8_t>(key))) {
        case CursorReportReader::Result::Done:
            column = reader.column();
            answered = true;
            break;
        case CursorReportReader::Result::NotReport: typed += reader.passed(); break;
        case CursorReportReader::Result::More: break;
        }
    }
    sendRemoteText(s, kCursorTestErase);

    // No answer (column still 0) or a column other than 2 or 3 restores the charset from before
    // the test and leaves charsetFoundBy as it was.
    LineCharset result = before;
    if (column == kUtf8Column) {
        result = LineCharset::Utf8;
        s.line.charsetFoundBy = "Cursor Test";
    } else if (column == kCp437Column) {
        result = LineCharset::Cp437;
        s.line.charsetFoundBy = "Cursor Test";
    }
    p->setCharset(result);
    // These keys were read while the port stood at CP437, so a UTF-8 terminal's é lies here as two
    // raw bytes. They are decoded now, as the port will do for the keys that follow.
    if (result == LineCharset::Utf8) {
        std::string keys;
        Utf8Decoder decoder;
        decoder.decode(typed, keys);
        typed = std::move(keys);
    }
    s.display.typeAhead.push(typed);
}

std::string charsetLogText(Terminal& s) {
    settleConnectCharset(s);
    Port* p = remotePort(s);
    if (!p) return {};
    std::string text = std::string("Character Set: ") + charsetName(p->charset()) + " (" +
                       (s.line.charsetFoundBy.empty() ? "No Answer" : s.line.charsetFoundBy) + ")";
    const PeerTerminal peer = p->peerTerminal();
    // The type is added only when it is not already the source in the brackets, as in "Character
    // Set: UTF-8 (Cursor Test), Terminal xterm".
    if (!peer.terminalType.empty() && s.line.charsetFoundBy.rfind("Terminal ", 0) != 0)
        text += ", Terminal " + peer.terminalType;
    constexpr std::size_t kMost = 70;
    if (text.size() > kMost) text.resize(kMost);
    return text;
}

// What is held tells the state: nothing, a lone Esc, or "ESC [" with digits and semicolons. "ESC [
// 1 ; 2 R" gives More five times, then Done with column 2; an arrow key, "ESC [ A", comes back
// whole in passed().
CursorReportReader::Result CursorReportReader::take(std::uint8_t byte) {
    passed_.clear();
    const char c = static_cast<char>(byte);
    if (held_.empty()) {
        if (byte == kEsc) {
            held_ = c;
            return Result::More;
        }
        passed_ = c;
        return Result::NotReport;
    }
    if (held_.size() == 1) {
        if (c == '[') {
            held_ += c;
            return Result::More;
        }
        passed_ = held_;
        held_.clear();
        // With Esc Esc [ 1 ; 3 R the first Esc is handed back and the second held, so the report
        // behind it is still read.
        if (byte == kEsc) {  // a lone Esc, then perhaps the report
            held_ = c;
            return Result::NotReport;
        }
        passed_ += c;
        return Result::NotReport;
    }
    // The limit bounds what a stream of digits can pile up: with 16 bytes held, the next one ends
    // the attempt and all 17 are handed back.
    if (((c >= '0' && c <= '9') || c == ';') && held_.size() < kMaxReport) {
        held_ += c;
        return Result::More;
    }
    std::string all = held_ + c;
    held_.clear();
    if (c == 'R') {
        // "ESC [ row ; column R", both numbers present.
        const std::string_view body = std::string_view(all).substr(2, all.size() - 3);
        const std::size_t semi = body.find(';');
        if (semi != std::string_view::npos && semi > 0 && semi + 1 < body.size() &&
            body.find(';', semi + 1) == std::string_view::npos) {
            int col = 0;
            // The cap after each digit keeps the number from overflowing: the largest value before
            // it is 9999 * 10 + 9.
            for (char d : body.substr(semi + 1)) col = std::min(col * 10 + (d - '0'), 9999);
            column_ = col;
            return Result::Done;
        }
    }
    passed_ = std::move(all);
    return Result::NotReport;
}

}  // namespace varn
