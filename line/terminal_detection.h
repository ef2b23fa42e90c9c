// Which character set the caller's terminal shows: code page 437, as a PC
// terminal program does, or UTF-8, as today's terminals do. The port
// translates for a UTF-8 caller; this is the one place that tells it to.
//
//   - At connect: what the caller's client told in telnet negotiation (its
//     locale, LC_ALL, LC_CTYPE or LANG; a terminal type that is a PC BBS
//     program's), waited for at most kNegotiationWaitMs.
//   - Once the caller has chosen an ANSI terminal type: the cursor-position
//     test. An é is sent as its two UTF-8 bytes at the start of an empty line,
//     then a cursor-position request: a UTF-8 terminal reports column 2, a
//     CP437 one (which draws the two bytes as two characters) column 3. The
//     report is waited for at most kCursorTestWaitMs, the line is erased
//     after. An answer decides; no answer leaves what connect found.
//   - The caller's own choice at the terminal-type prompt, which stands for
//     the rest of the call.
// A caller who tells nothing and answers nothing is CP437, as PC terminals are.
// A local caller, and a port that does not translate, are left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/port.h"

namespace varn {

class Terminal;

inline constexpr std::int64_t kNegotiationWaitMs = 1000;
inline constexpr std::int64_t kCursorTestWaitMs = 1000;

// What a client's locale and terminal type tell: none when they tell nothing.
[[nodiscard]] std::optional<LineCharset> charsetOfPeer(const PeerTerminal& peer);

// At connect: the caller's line starts as CP437 and what the client tells of
// its terminal is awaited, at most a second from now, without holding the
// banner up.
void detectCharsetAtConnect(Terminal& s);
// Takes what the client told at connect (waiting for what is still on the
// way, up to that second); once a call, before the first text that is not
// plain ASCII. The routines below call it themselves.
void settleConnectCharset(Terminal& s);
// After the terminal type is chosen: the cursor test for an ANSI caller, once
// a call, and not when the caller chose the charset.
void runCursorTest(Terminal& s);
// The caller's choice.
void chooseCharset(Terminal& s, LineCharset charset);

// The callers log line of the result ("Character Set: UTF-8 (Cursor Test)"),
// empty for a local caller.
[[nodiscard]] std::string charsetLogText(Terminal& s);

// The column a cursor-position report ("ESC [ row ; column R") gives, fed a
// byte at a time; bytes that are no part of a report are handed back.
class CursorReportReader {
public:
    enum class Result { More, Done, NotReport };
    // Done: column() holds the report's column. NotReport: the bytes taken
    // since the last report started (this one included) are in passed().
    Result take(std::uint8_t byte);
    int column() const { return column_; }
    const std::string& passed() const { return passed_; }

private:
    static constexpr std::size_t kMaxReport = 16;
    std::string held_;
    std::string passed_;
    int column_ = 0;
};

}  // namespace varn
