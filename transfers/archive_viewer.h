// The compressed-file viewer (the VI command, the (V)iew of the listings and
// of the More prompts): test, list, view a text member, extract members and
// download them recompressed as EXTRACT.<ext>.
#pragma once

namespace varn {

class LogonContext;

// The viewer dialogue; fromListing uses the current file record (no name
// asked, no lookup).
void viewCompressedFile(LogonContext& s, bool fromListing);
// The extract dialogue for the current record.
void extractAndSend(LogonContext& s);
// The VI command.
void viewCompressedCommand(LogonContext& s);

}  // namespace varn
