// Prompted input: every question of a call goes through these routines; their
// wait loops run the call guards and poll the SysOp's keys.
#pragma once

#include <cstdint>
#include <string_view>

namespace varn {

class Terminal;

// A prompt: its text, the answer's length and field, and how the answer is
// typed. The flags belong to this one prompt: a prompt that opens while it
// runs (the time-bank offer, the SysOp's online user update) has its own.
struct Prompt {
    std::string_view text = {};
    int maxLength = 0;   // the longest answer; 0 or less: 250 (never more than 255)
    int fieldWidth = 0;  // the field drawn after the "? "; 0: none, and no default
    std::string_view defaultAnswer = {};  // shown in the field, the answer when none is typed
    bool guide = false;         // a non-ANSI caller sees the field on a line above the prompt
    bool mask = false;          // echo '*' (passwords)
    bool raw = false;           // blanks kept; an answer typed and rubbed out is empty, not the default
    bool mark = false;          // every non-blank is stored and echoed as 'X'
    bool date = false;          // MM/DD/YY: digits only, the '/' supplied
    bool sevenE1Check = false;  // a CR with the parity bit switches the line to 7E1
    bool noNewline = false;     // no new line after the answer
};

// Prints the prompt and reads one answer into the session's input state
// (inputAnswer, answerWords, answerWordCount, answerIsYes, answerIsNo).
void promptInput(Terminal& s, const Prompt& p);
// One key: CR, ESC or 32-255 (Ctrl-Q too while a Ctrl-S pause runs, which it ends).
std::uint8_t getKey(Terminal& s);
// How readWrappedLine ended.
enum class WrappedLineEnd {
    Line,        // CR, or the line filled up (its last word carried to the next)
    ChatEscape,  // Esc in chat mode: the caller leaves the chat
};
// Reads line `lineNumber` of the editor's line array with word wrap.
WrappedLineEnd readWrappedLine(Terminal& s, int lineNumber);
// Removes the last character of an editor line, on screen with "\b \b".
void deleteLastChar(Terminal& s, int lineNumber);
// "Press (Any Key) To Continue" in red through the line printer, one key,
// and the prompt erased.
void pressAnyKey(Terminal& s);

}  // namespace varn
