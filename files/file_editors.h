// The small editors of the file base: the five-line description entry (used
// by uploads too), the caller's ED command that rewrites the description of
// a file, and the SysOp's quick file editor (command 6), which edits every
// field of a record.
#pragma once

#include "files/file_context.h"

namespace varn {

// Replaces the current record's description with up to five lines of 45
// characters typed with word wrap; an empty line ends the entry. Nothing is
// written to disk.
void enterDescription(FileContext& s);

// ED: finds a file by name, checks that the caller may edit it, shows the
// old description, takes a new one and writes the record.
void editDescriptionCommand(FileContext& s);

// 6: finds a file by name, shows it and edits its fields until Enter, then
// writes the record and, when its date or directory changed, its index entry.
void quickFileEditorCommand(FileContext& s);

}  // namespace varn
