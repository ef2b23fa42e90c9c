// What a caller does to find files: list a directory (F), list the files new
// since a date (N), search by name with wildcards (L), search names and
// descriptions for text (Z), and flag files for a later download (FL, and
// from the More prompts). Every listing shows files through one entry
// display in the standard or the extended layout, and only files whose
// directory is in the joined conference, chosen for the search and open to
// the caller's security level.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_expression.h"
#include "files/file_context.h"

namespace varn {

// The words of the command line, read by the commands that take their
// arguments from it; `next` is the index of the next word to take (the word
// after the command word to begin with).
struct CommandWords {
    std::vector<std::string> words;
    std::size_t next = 1;

    const std::string* peek() const { return next < words.size() ? &words[next] : nullptr; }
    const std::string* take() { return next < words.size() ? &words[next++] : nullptr; }
};
// The words of the answer the command was typed in.
CommandWords commandWords(const Terminal& s);

// The listing type: the next word if there is one (taken), else the prompt.
// Empty or S: standard; E: extended; any other letter keeps the choice.
void chooseListingType(FileContext& s, CommandWords& w);
// The directories to search: Enter selects all 300; else each word selects
// one (D: the conference's default directory, a number from 1 to 300).
void chooseDirectories(FileContext& s);
// Whether a file of this directory id may be shown: its directory is in the
// joined conference, selected, and open to the caller.
bool directoryVisible(FileContext& s, std::string_view directoryId);
bool directoryVisible(const FileContext& s, const FileAreas& areas, std::string_view directoryId);
// Whether a record's upload date is on or after the new-since date.
bool isNewFile(const FileContext& s, const FileRecord& r);

// Shows the current record in the listing type chosen; true when the caller
// stopped the listing.
bool showCurrentEntry(FileContext& s);
// Reads record n (from 0) and shows it; a record that cannot be read is not
// shown (false).
bool showFileEntry(FileContext& s, std::int32_t n);

// The commands of the main menu.
void listDirectoriesCommand(FileContext& s);  // F
void newFilesCommand(FileContext& s);         // N
void locateFileCommand(FileContext& s);       // L
void textSearchCommand(FileContext& s);       // Z
void editFlaggedList(FileContext& s);         // FL, and F at the directory prompt

// The More prompt's (F)lag Files: names typed, appended until the list is full.
void flagFromMorePrompt(FileContext& s);
// Flags the current record's file (nothing when the list is full).
void flagCurrentFile(FileContext& s);

// The scans of the searches, each handing every file it finds (the current
// record) to show until show returns true (stop); true when stopped. Only
// files of visible directories count (and only new ones with newOnly).
// The text search reads the data file in large blocks and tests the
// expression on each record's description and name.
bool scanTextSearch(FileContext& s, const SearchExpression& expression, bool newOnly,
                    const std::function<bool(FileContext&)>& show);
// The name search reads the index file of the completed pattern's first
// character (created when missing) and tests each name: whole-name equality
// when the pattern holds no wildcard, else matchWildcard.
bool scanNameSearch(FileContext& s, const std::string& completedPattern, bool newOnly,
                    const std::function<bool(FileContext&)>& show);

// The name search's pattern completed: READ becomes READ*.*, LONGNAME
// becomes LONGNAME.*, AB* becomes AB*.*, and a trailing dot goes.
std::string completePattern(std::string pattern);

// Text from a record as a caller may see it: control characters (which
// would drive the caller's terminal) shown as blanks.
std::string shownText(std::string_view text);

// Fills the More prompt's file hooks of the output layer: flagging with the
// flag security, viewing with the view security once a viewer is there.
void installFileHooks(FileContext& s);

}  // namespace varn
