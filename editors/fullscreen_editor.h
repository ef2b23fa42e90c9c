// The full-screen message editor for ANSI callers: a header with the
// addressee, subject and security, a ruler, and an 18-line window on the
// editors' shared line array (s.input.editorLines, lines 1-150 of at most 72
// characters), driven by the local PC's cursor keys, WordStar control keys,
// the ANSI cursor sequences of terminals and NUL + scan code from the line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace varn {

class ConsoleContext;

// How the message is protected, as the header's "Security: " field shows it.
enum class EditorSecurity { Public, Private, Password };

// What the editor shows above the text and where quoting reads from.
struct FullScreenHeader {
    std::string to;       // the addressee
    std::string subject;
    EditorSecurity security = EditorSecurity::Public;
    // The lines of the message being answered (at most 150 of at most 80
    // characters), read when the caller quotes with Ctrl-O or Ctrl-Q. Unset
    // when the message answers none that can be quoted: the keys do nothing.
    std::function<std::vector<std::string>(ConsoleContext&)> quoteSource;
};

// Limits of the text the editor works on.
constexpr int kEditorMaxLines = 150;
constexpr int kEditorLineWidth = 72;

// The highest non-empty line of the editors' line array, from line 150 down
// (0 = empty text).
int editorLineCountOf(const ConsoleContext& s);

// Runs the editor on s.input.editorLines until the caller ends it (Esc,
// Ctrl-U, or an ANSI sequence that ends it). Both screens are cleared on
// return and the text stays in the line array for the save/abort menu.
// Returns the editorLineCount: the highest non-empty line (0 = empty text).
// Carrier loss, the idle limit and the end of the caller's time end the
// call inside it (ProgramExit) as in every wait.
int fullScreenEdit(ConsoleContext& s, const FullScreenHeader& header);

}  // namespace varn
