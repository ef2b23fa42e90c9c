// Prompted input: every question of a call goes through these routines; their
// wait loops run the call guards and poll the SysOp's keys.
#pragma once

#include <cstdint>
#include <string_view>

namespace varn {

class Terminal;

// Prints the prompt and reads one answer into the session's input state
// (inputAnswer, answerWords, answerWordCount, answerIsYes, answerIsNo).
// defaultAnswer nullptr = none.
void promptInput(Terminal& s, int maxLength, int fieldWidth, bool guide, std::string_view prompt,
                 const char* defaultAnswer);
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
