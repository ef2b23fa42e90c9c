// The text operations of the message editor on the editors' shared line
// array (lines 1 to 150 of at most 72 characters, the count of lines in
// use beside it): deleting and inserting lines, replacing text in a line,
// appending lines, and importing a text file. None of them ever leaves a
// line longer than 72 characters or a line past 150 in use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "line/input_state.h"

namespace varn {

class ConsoleContext;

constexpr int kMessageMaxLines = 150;
constexpr int kMessageLineWidth = 72;

// Lines 1 to count, each cut to 72 characters.
std::vector<std::string> editorText(const EditorLines& lines, int count);

// Removes lines first to last (1 <= first <= last <= count): the lines after
// them move up and the slots freed at the end are cleared. False, changing
// nothing, for any other range.
[[nodiscard]] bool deleteEditorLines(EditorLines& lines, int& count, int first, int last);

// Moves lines `before` to count down by one and puts an empty line at
// `before` (1 <= before <= count < 150). False, changing nothing, otherwise.
[[nodiscard]] bool insertEditorLine(EditorLines& lines, int& count, int before);

// Replaces the first occurrence (case-sensitive) of search in the line by
// replacement and cuts the line to 72 characters. False when search is empty
// or not in the line.
[[nodiscard]] bool replaceInLine(EditorLines& lines, int line, std::string_view search, std::string_view replacement);

// Puts text (cut to 72 characters) after the last line in use. False when
// 150 lines are in use: the text is cut there, which is what the importers
// want.
bool appendEditorLine(EditorLines& lines, int& count, std::string_view text);

// A line of text brought in from outside made fit for the message text:
// control bytes and DEL are dropped (a TAB becomes a blank), ESC is kept
// only where the conference allows it in message lines.
std::string filterTextLine(std::string_view raw, bool escapeAllowed);

enum class ImportResult {
    Imported,  // lines were appended until the file ended or 150 lines were in use
    Missing,   // no such file, or not a regular file
};

// Appends the text file at linuxPath after the last line, read as DOS text
// through a bounded buffer: lines end at LF (a CR before it is dropped),
// Ctrl-Z ends the text, each line is filtered as filterTextLine says, and a
// line longer than 72 characters continues on the next line. Reading stops
// once 150 lines are in use, so a file of any size or content is read only
// as far as it fills the message. Only regular files are read: a device, a
// pipe or a directory counts as missing.
[[nodiscard]]
ImportResult importTextFile(ConsoleContext& s, EditorLines& lines, int& count, const std::string& linuxPath,
                            bool escapeAllowed);

}  // namespace varn
