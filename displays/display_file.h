// Display files: the SysOp's text screens (menus, welcome and news screens,
// help files, bulletins, the good-bye screen). The best variant for the
// caller's terminal and security level is shown line by line through the
// line printer (so macros work), paged with the More prompt and stoppable by
// the caller.
#pragma once

#include <string_view>

namespace varn {

class DisplayContext;

// How far a display file was shown.
enum class DisplayResult {
    Complete,  // shown to the end (or it could not be opened)
    Stopped,   // no variant exists, or the caller stopped it
};

// Shows the first existing variant of base (a DOS path without variant
// suffix), in this order: base "G." level, base "." level, base "G", base
// itself. The "G" variants are skipped for a "Non ANSI" caller and with
// noGraphicsVariants, the level variants with noSecurityVariants. The file is
// read as DOS wrote it (CR LF, a Ctrl-Z ending it) in pieces of at most 255
// bytes. The display state is reset at the end, however it ends.
DisplayResult showDisplayFile(DisplayContext& s, std::string_view base);

// Whether showDisplayFile would find a variant of base for this caller now.
[[nodiscard]] bool displayFileExists(DisplayContext& s, std::string_view base);

// Help on a command: a newline (not for "OE"), the display file named by
// helpFilePrefix followed by the command word, a newline. Only a word of
// letters and digits names a file; any other word shows nothing.
void showHelpFile(DisplayContext& s, std::string_view commandName);

// Ends the current display: More prompts and variants back on, time checks
// running again, Ctrl-X allowed.
void resetDisplayState(DisplayContext& s);

}  // namespace varn
