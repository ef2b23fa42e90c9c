/*
 * Prints the users who have access to the current conference, with an optional search in their
 * names. userList walks the index files, one per first character, in ASCII order and hands each to
 * listIndex. That filters on the name in the index, then reads the user record to check access and
 * print a row. When the caller stops the list, its false result ends the walk over the remaining
 * files too.
 */
#include "community/user_list.h"

#include <memory>
#include <string>
#include <vector>

#include "call/callers_log.h"
#include "common/names.h"
#include "community/community_context.h"
#include "displays/display_file.h"
#include "line/input.h"
#include "line/output.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "users/user_file.h"

namespace varn {

namespace {

// Index entries are read this many at a time.
constexpr std::size_t kIndexBlockEntries = 500;

// The first characters whose index files the list reads, in order: the
// printable ASCII characters except the lower-case letters and those no DOS
// file name may end in.
bool listedFirstCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || !isIndexableFirstCharacter(c)) return false;
    return std::string_view("\"./[]:;,=+<>|").find(c) == std::string_view::npos;
}

// Pads but never cuts. The widths used, 26 and 21, are the heading's columns of 25 and 20 plus a
// blank between them.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

// Lists the matching users of one index file; false when the caller ended
// the list.
bool listIndex(CommunityContext& s, SharedFile& index, const std::string& search) {
    const std::size_t conference = static_cast<std::size_t>(s.conference.currentConferenceNumber);
    std::vector<std::uint8_t> block(kIndexBlockEntries * kUserIndexEntrySize);
    for (std::int64_t at = 0;;) {
        const long got = index.read(at, block);
        if (got <= 0) return true;
        // Only whole entries count, and the offset moves by those alone. If 3 and a half entries
        // are read, the next read starts at the half one, finds no whole entry and ends the file.
        const std::size_t whole = static_cast<std::size_t>(got) / kUserIndexEntrySize;
        if (whole == 0) return true;
        at += static_cast<std::int64_t>(whole * kUserIndexEntrySize);
        for (std::size_t i = 0; i < whole; ++i) {
            const UserIndexEntry e = decodeUserIndexEntry(std::span<const std::uint8_t, kUserIndexEntrySize>(
                block.data() + i * kUserIndexEntrySize, kUserIndexEntrySize));
            // Tested before the record is read, which spares a read for each name that does not
            // match. The text may stand anywhere in the name: ANN finds JOANNE.
            if (!search.empty() && e.name.find(search) == std::string::npos) continue;
            UserRecord r;
            if (readUserRecord(s, e.recordNumber, r) &&
                expandConferenceSet(r.registeredConferences)[conference] == 'X') {
                setColourYellow(s);
                printPlain(s, 0, padded(r.name, 26));
                setColourRed(s);
                printPlain(s, 0, padded(r.cityState, 21));
                setColourMagenta(s);
                printPlain(s, 1, r.lastDateOn);
                ++s.display.linesSinceMore;
            }
            // Also reached for users without access, so the caller can stop the list while no rows
            // appear. Names that fail the search skip it.
            if (morePrompt(s) || checkAbortKeys(s)) return false;
        }
    }
}

}  // namespace

void userList(CommunityContext& s) {
    newLines(s, 1);
    setColourRed(s);
    printPlain(s, 2, "Search Limited to Users with Access to the " + s.conference.currentConference.name +
                         " Conference.");
    setColourGreen(s);
    promptInput(s, {.text = "Enter Search String for User List, (Enter)=all users", .maxLength = 25,
                    .fieldWidth = 25});
    const std::string search = toUpper(s.input.inputAnswer);
    newLines(s, 1);
    logCaller(s, LogFlag::Detail, "User List " + (search.empty() ? std::string("(Full)") : "(Search String: " + search + ")"));

    setColourCyan(s);
    // Cleared so that an earlier choice to run without pauses does not carry over into this list.
    s.display.nonStop = false;
    printLine(s, 1, "User Name                 City/State           Last Date On");
    printLine(s, 1, "------------------------- -------------------- ------------");
    // The two heading lines count towards the first page.
    s.display.linesSinceMore = 2;
    (void)saveUser(s);

    for (int code = 32; code <= 126; ++code) {
        const char c = static_cast<char>(code);
        if (!listedFirstCharacter(c)) continue;
        PathResult p = resolveDosPath(userIndexFileName(s.cfg.userFileBase, c));
        // An index file that does not exist is passed over, and the list goes on with the next
        // character.
        if (!p.ok() || p.path.empty() || !fileExists(p.path)) continue;
        // Deny none lets other nodes keep the index open while the list runs.
        auto index = SharedFile::open(p.path, Access::Read, Sharing::DenyNone, /*create=*/false);
        if (!index) continue;
        if (!listIndex(s, *index, search)) break;
    }
    // Reached after a full list and after a stopped one, so the paging state is reset either way.
    resetDisplayState(s);
    newLines(s, 1);
}

}  // namespace varn
