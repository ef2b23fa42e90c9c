// Importing a reply packet's messages into the message bases, and carrying
// out the control messages offline readers send (ADD, DROP, RESET to
// MARKMAIL, QMAIL or VARNELLE). Each message passes the rules a message
// entered at the keyboard passes: the security to enter one, the SysOp as
// the only recipient below the public-message level, the security for a
// return receipt, the recipient check, and room in the base.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace varn {

class MessageContext;
struct RepMessage;

struct ImportOptions {
    bool setPointersToImported = false;  // "Set Last Read Pointers at End of Imported Messages"
    std::string scratch;  // emptied before the fatal error of a full disk (Linux path; empty = none)
};

struct ImportResult {
    int imported = 0;
    int refused = 0;   // messages that did not pass, or a conference the caller may not enter
    int controls = 0;  // control messages carried out or ignored
    std::string damage;  // why the reading stopped early; empty when the file was whole
};

// The largest message file an import reads.
constexpr std::uintmax_t kMaxRepFileSize = 32u * 1024u * 1024u;

// Imports the messages of the file at msgFile (a missing file imports
// nothing, silently). The joined conference is joined again at the end.
ImportResult importReplies(MessageContext& s, const std::filesystem::path& msgFile, const ImportOptions& options);
// The same on the file's bytes.
ImportResult importRepBytes(MessageContext& s, std::span<const std::uint8_t> bytes, const ImportOptions& options);

}  // namespace varn
