/*
 * Finds the highest editor line that holds text, so blank lines between written ones still count;
 * none gives 0.
 */
#include "terminal/fullscreen_editor.h"

#include "common/session.h"

namespace varn {

int editorLineCountOf(const Session& s) {
    for (int line = kEditorMaxLines; line >= 1; --line)
        if (s.input.editorLines.length(line) > 0) return line;
    return 0;
}

int fullScreenEdit(Session& s, const FullScreenHeader&) { return editorLineCountOf(s); }

}  // namespace varn
