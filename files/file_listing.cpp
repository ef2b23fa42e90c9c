/*
 * Lists records of the file base to the caller by directory, by date, by name pattern or by text,
 * and keeps the caller's list of flagged files. A search command copies the words typed with it,
 * prompts for what is missing, then scans either the index files or the data file. The scan puts a
 * matching record in s.files.current, and the display and flagging steps read it from there, so it
 * must be set before they run. Display functions return true when the caller stops, and the data
 * file scans use the same sense; the index visitors use the opposite one, true to go on.
 */
#include "files/file_listing.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "common/leading_number.h"
#include "common/names.h"
#include "common/search_expression.h"
#include "displays/display_file.h"
#include "files/file_base.h"
#include "files/file_directory.h"
#include "files/file_index.h"
#include "line/input.h"
#include "nodes/node_record.h"
#include "users/user_file.h"
#include "line/output.h"
#include "platform/ascii.h"
#include "platform/read_ahead.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

int callerSecurity(const FileContext& s) { return s.user.record.securityLevel; }
bool hasSecurity(const FileContext& s, CommandSecurity c) { return callerSecurity(s) >= s.cfg.security(c); }
bool mayFlag(const FileContext& s) { return hasSecurity(s, CommandSecurity::FlagFiles); }
// The hook is tested as well as the security level, so the menu does not offer a transfer when no
// download routine is installed, whatever the caller's level.
bool mayDownload(const FileContext& s) {
    return s.files.hooks.download && hasSecurity(s, CommandSecurity::Download);
}
bool mayView(const FileContext& s) {
    return s.files.hooks.viewCompressed && hasSecurity(s, CommandSecurity::ViewCompressedFile);
}

std::string shown(std::string_view text) { return shownText(text); }

void red(FileContext& s, std::string_view text) {
    setColourRed(s);
    printLine(s, 1, text);
}

// After each line of a standard listing: the line count, the More prompt,
// the abort keys. True when the caller stopped.
bool lineShown(FileContext& s) {
    ++s.display.linesSinceMore;
    if (morePrompt(s)) return true;
    return checkAbortKeys(s);
}

// Run before a listing starts. Without it a (C)ontinuous chosen in an earlier listing would still
// be in force and the prompts would not come back.
void resetListing(FileContext& s) {
    s.display.linesSinceMore = 0;
    s.display.nonStop = false;
}

// Builds the whole line in a buffer of 80 blanks first and then prints it in coloured pieces, so
// the columns hold whatever the length of each field: name from 0, size ending at 22, date from
// 24, the new mark at 32 and the description from 33.
bool showStandard(FileContext& s) {
    const FileRecord& r = s.files.current;
    std::string line(80, ' ');
    // Replaces as many characters as it writes and cuts the text at the end of the buffer, so the
    // line stays 80 characters long and no later column moves.
    auto place = [&](std::size_t at, std::string_view text) {
        line.replace(at, std::min(text.size(), line.size() - at), text.substr(0, line.size() - at));
    };
    place(0, shown(r.fileName).substr(0, 12));
    const std::string size = std::to_string(storedFileSize(r));
    // Right-aligns the size: "12345" starts at 23 - 5 = 18 and fills columns 18 to 22. The test
    // keeps the unsigned subtraction from wrapping round for a text longer than 23 characters.
    place(size.size() >= 23 ? 0 : 23 - size.size(), size);
    place(24, shown(r.uploadDate).substr(0, 8));
    if (isNewFile(s, r)) line[32] = '*';
    place(33, shown(descriptionLine(r, 1)));
    while (!line.empty() && line.back() == ' ') line.pop_back();

    // The trailing blanks are gone by now, so a column may lie past the end of the line. Such a
    // piece is empty; a plain substr would throw for a start beyond the end.
    auto piece = [&](std::size_t from, std::size_t to) {
        return from < line.size() ? std::string_view(line).substr(from, to - from) : std::string_view();
    };
    setColourRed(s);
    printPlain(s, 0, piece(0, 13));
    setColourCyan(s);
    printPlain(s, 0, piece(13, 24));
    setColourGreen(s);
    printPlain(s, 0, piece(24, 32));
    // The length is tested before line[32] is read because a record with no new mark and no
    // description was trimmed to at most 32 characters.
    if (line.size() > 32) {
        if (line[32] == '*') setColourMagenta(s);
        printPlain(s, 0, piece(32, 33));
    }
    setColourYellow(s);
    printPlain(s, 1, piece(33, line.size()));
    if (lineShown(s)) return true;
    for (int k = 2; k <= kDescriptionLines; ++k) {
        const std::string text = descriptionLine(r, k);
        // The first empty line ends the description, so text in a later line is not shown. The
        // continuation lines are indented by 33 to stand under the first one.
        if (text.empty()) break;
        setColourYellow(s);
        printPlain(s, 1, std::string(33, ' ') + shown(text));
        if (lineShown(s)) return true;
    }
    return false;
}

void showExtendedBlock(FileContext& s) {
    const FileRecord& r = s.files.current;
    auto field = [&](std::string_view label, std::string_view value) {
        setColourGreen(s);
        printLine(s, 0, label);
        setColourWhite(s);
        printPlain(s, 0, value);
    };
    field("File: ", shown(r.fileName));
    field("  Size: ", std::to_string(storedFileSize(r)));
    field("  Uploaded By: ", r.uploadedBy.empty() ? std::string("Unknown") : shown(r.uploadedBy));
    newLines(s, 1);
    field("Uploaded: ", shown(r.uploadDate) + (isNewFile(s, r) ? " (New)" : ""));
    field("  Times Downloaded: ", std::to_string(r.timesDownloaded));
    field("  Last Download: ", r.lastDownloadDate.empty() ? std::string("Never") : shown(r.lastDownloadDate));
    if (r.freeFile != 0) {
        setColourRed(s);
        printLine(s, 0, "  (Free)");
    }
    newLines(s, 1);
    for (int k = 1; k <= kDescriptionLines; ++k) {
        const std::string text = descriptionLine(r, k);
        if (text.empty()) break;
        setColourYellow(s);
        printPlain(s, 1, std::string(16, ' ') + shown(text));
    }
}

// Shows the current record and asks what to do next. The outer loop draws the entry again after a
// view of its contents; the inner loop only repeats the prompt, which is enough after flagging.
// This form does not count lines: it stops after each entry instead of after each screen.
bool showExtended(FileContext& s) {
    for (;;) {
        showExtendedBlock(s);
        // The abort keys are looked at before the continuous test, so a caller can still break off
        // a listing that no longer prompts.
        if (checkAbortKeys(s)) return true;
        if (s.display.nonStop) return false;
        for (;;) {
            const bool flag = mayFlag(s);
            const bool view = static_cast<bool>(s.files.hooks.viewCompressedCurrent);
            std::string prompt = "More: (Y)es, (N)o, (C)ontinuous";
            if (flag) prompt += ", (F)lag File";
            if (view) prompt += ", (V)iew Compression";
            prompt += "? ";
            newLines(s, 1);
            setColourYellow(s);
            printLine(s, 0, prompt);
            // The key is folded to upper case, and F and V act only when the prompt offered them.
            // Any key that is not handled, Enter included, counts as Yes.
            const std::uint8_t key = asciiUpper(getKey(s));
            setColourWhite(s);
            eraseLine(s, static_cast<int>(prompt.size()));
            if (key == 'F' && flag) {
                flagCurrentFile(s);
                continue;
            }
            if (key == 'V' && view) {
                s.files.hooks.viewCompressedCurrent(s);
                break;  // the entry again
            }
            // C falls through to the return below, which gives false, so the listing goes on to
            // the next record and is not asked about again until resetListing runs.
            if (key == 'C') s.display.nonStop = true;
            return key == 'N';
        }
    }
}

// Reads the data file in blocks of records and hands each block of whole
// records (and the number of its first record) to visit until it returns
// true (stop). True when stopped. The blocks are 944 records (about 320 KB):
// few enough reads that the system calls do not count, small enough that a
// block is still in the processor's cache when it is searched after the
// kernel copied it in.
constexpr std::size_t kBlockRecords = static_cast<std::size_t>(kFileRecordsPerBlock) / 4;
constexpr std::size_t kDataBlockBytes = kBlockRecords * kFileRecordSize;
// The text search reads and searches every other block on a helper thread
// from a data file of this size on. Measured on 100,000 records: a block
// costs the caller's thread about 21 us alone and a pair of blocks about
// 34 us with the helper (whose processor is often the slower), and starting
// and joining the helper costs the caller 75-90 us; so it pays from about 20
// blocks (6 MB) on.
constexpr std::int64_t kHelperFileBytes = 8 << 20;

// The position is kept as a record number counted from 0 and multiplied out in 64 bits, since the
// byte offset of a late record does not fit in 32. A missing data file, a failed read and the end
// of the file all return false, just like a scan that ran through.
template <typename VisitBlock>
bool scanDataBlocks(FileContext& s, VisitBlock&& visitBlock) {
    if (!s.fileBase) return false;
    // Not cleared first: only what a read filled is looked at.
    const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockRecords * kFileRecordSize);
    const std::span<std::uint8_t> block(room.get(), kBlockRecords * kFileRecordSize);
    for (std::int64_t first = 0; first <= INT32_MAX;) {
        const long got = s.fileBase->read(first * static_cast<std::int64_t>(kFileRecordSize), block);
        if (got <= 0) return false;
        const std::size_t whole = static_cast<std::size_t>(got) / kFileRecordSize;
        // Only whole records are handed on: a part record at the end of the file is left out of
        // the span. The span points into the one buffer, so a visitor must not keep it beyond its
        // call; the next read overwrites it.
        if (visitBlock(first, std::span<const std::uint8_t>(block.data(), whole * kFileRecordSize))) return true;
        // Fewer whole records than were asked for means the end of the file, which saves a last
        // read that would return nothing.
        if (whole < kBlockRecords) return false;
        first += static_cast<std::int64_t>(whole);
    }
    return false;
}

// The same record by record: visit gets each whole record until it returns
// true (stop).
template <typename Visit>
bool scanDataFile(FileContext& s, Visit&& visit) {
    return scanDataBlocks(s, [&](std::int64_t first, std::span<const std::uint8_t> block) {
        for (std::size_t i = 0; i * kFileRecordSize < block.size(); ++i) {
            std::span<const std::uint8_t, kFileRecordSize> bytes(block.data() + i * kFileRecordSize, kFileRecordSize);
            if (visit(static_cast<std::int32_t>(first + static_cast<std::int64_t>(i)), bytes)) return true;
        }
        return false;
    });
}

// The id is looked at in place, without decoding the record, because the scans ask for it on
// records they mostly pass over. It ends at the first zero byte or at the full field width, and
// the view is good only as long as the block it points into.
std::string_view recordDirectoryId(std::span<const std::uint8_t, kFileRecordSize> bytes) {
    const auto* p = reinterpret_cast<const char*>(bytes.data() + filefield::directoryId.offset);
    std::size_t n = 0;
    while (n < filefield::directoryId.width && p[n] != 0) ++n;
    return {p, n};
}

// Adds the words of the last answer to the flagged list in upper case and stops when the list is
// full; the words left over are dropped without a message.
void appendWords(FileContext& s) {
    const InputState& in = s.input;
    for (int i = 0; i < in.answerWordCount; ++i) {
        if (s.files.flagged.full()) break;
        s.files.flagged.add(toUpper(in.answerWords[static_cast<std::size_t>(i)]));
    }
}

// Reads the data file from start to end and shows the records whose directory id equals this
// one's. The security check comes before the scan, and both outcomes are logged. The caller's
// selection of directories plays no part here, as the number was given directly.
void listOneDirectory(FileContext& s, int n, const FileDirectoryEntry& dir) {
    const std::string number = std::to_string(n);
    if (callerSecurity(s) < dir.security) {
        const std::string text = "Insufficient Security to List File Directory # " + number;
        red(s, text);
        logCaller(s, LogFlag::Detail, text);
        return;
    }
    const std::string text = "Listing File Directory # " + number;
    setColourCyan(s);
    printLine(s, 2, text);
    logCaller(s, LogFlag::Detail, text);
    const std::string id = dir.directoryId;
    scanDataFile(s, [&](std::int32_t, std::span<const std::uint8_t, kFileRecordSize> bytes) {
        // The comparison is made on the raw bytes, so only records that will be shown pay for
        // decoding.
        if (recordDirectoryId(bytes) != id) return false;
        s.files.current = decodeFileRecord(bytes);
        return showCurrentEntry(s);
    });
}

}  // namespace

// Control characters and 127 become blanks one for one, so stored text cannot send control codes
// to the terminal and the columns keep their width. The cast matters: with a signed char,
// characters from 128 up would be negative and be blanked too.
std::string shownText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    return out;
}

// A copy is needed because each prompt puts its own answer in s.input. A command that prompts
// while it still has words to work through would otherwise lose them.
CommandWords commandWords(const Terminal& s) {
    CommandWords w;
    const InputState& in = s.input;
    for (int i = 0; i < in.answerWordCount; ++i) w.words.push_back(in.answerWords[static_cast<std::size_t>(i)]);
    return w;
}

void chooseListingType(FileContext& s, CommandWords& w) {
    std::string answer;
    if (const std::string* word = w.take()) {
        answer = *word;
    } else {
        setColourMagenta(s);
        promptInput(s, {.text = "Type of Listing: (E)xtended Information, (S)tandard List", .maxLength = 1,
                        .fieldWidth = 1, .defaultAnswer = "S"});
        answer = s.input.answerWordCount > 0 ? s.input.answerWords[0] : std::string();
    }
    // An empty answer counts as S. A letter other than S or E changes nothing, so the type from
    // the last listing stays in force.
    const char c = answer.empty() ? 'S' : asciiUpper(answer[0]);
    if (c == 'S') s.files.listing = ListingType::Standard;
    if (c == 'E') s.files.listing = ListingType::Extended;
}

// Fills s.files.selected, which directoryVisible reads, so a search must call this before it
// scans. Directory n is element n - 1: the answer "2 5" sets elements 1 and 4 and clears the rest.
void chooseDirectories(FileContext& s) {
    auto& selected = s.files.selected;
    setColourYellow(s);
    promptInput(s, {.text = "Dir Numbers to Search: (1-" + std::to_string(s.fileAreas().count()) +
                            "), (D)efault, (Enter)=all",
                    .maxLength = 60});
    const InputState& in = s.input;
    if (in.answerWordCount == 0) {
        selected.fill(true);
        return;
    }
    selected.fill(false);
    const int defaultDirectory = s.fileAreas().defaultDirectory;
    for (int i = 0; i < in.answerWordCount; ++i) {
        const std::string& word = in.answerWords[static_cast<std::size_t>(i)];
        int n = 0;
        if (!word.empty() && asciiUpper(word[0]) == 'D')
            n = defaultDirectory;
        else
            n = leadingInteger(word, 0, kFileDirectorySlots + 1);
        // This test keeps the index inside the array, also for a default directory outside 1 to
        // kFileDirectorySlots. A word that gives no usable number is ignored; when no word gives
        // one, nothing is selected and the search finds nothing.
        if (n >= 1 && n <= kFileDirectorySlots) selected[static_cast<std::size_t>(n - 1)] = true;
    }
}

bool directoryVisible(FileContext& s, std::string_view directoryId) {
    return directoryVisible(s, s.fileAreas(), directoryId);
}

// Takes the areas as an argument so that a scan fetches them once and not for every entry. A file
// is hidden when its directory id is unknown, when the directory was not selected or when the
// caller's level is too low.
bool directoryVisible(const FileContext& s, const FileAreas& areas, std::string_view directoryId) {
    const int k = findDirectoryById(areas.directories, directoryId);
    // Numbers from findDirectoryById start at 1 and 0 means not found, so the zero must be ruled
    // out before k - 1 is used as an index.
    if (k == 0 || !s.files.selected[static_cast<std::size_t>(k - 1)]) return false;
    return callerSecurity(s) >= areas.directories[static_cast<std::size_t>(k - 1)].security;
}

// Both dates are compared as YYMMDD numbers, so "03/15/95" becomes 950315. A file uploaded on the
// very day of newSinceDate counts as new.
bool isNewFile(const FileContext& s, const FileRecord& r) {
    return uploadDateKey(r.uploadDate) >= uploadDateKey(s.files.newSinceDate);
}

bool showCurrentEntry(FileContext& s) {
    return s.files.listing == ListingType::Extended ? showExtended(s) : showStandard(s);
}

// The number counts from 0, as in the index entries. False means either that the record could not
// be read or that the caller wants to go on, so a loop over records simply passes an unreadable
// one.
bool showFileEntry(FileContext& s, std::int32_t n) {
    if (!readFileRecord(s, n)) return false;
    return showCurrentEntry(s);
}

// Works through the words of each answer in order, so "1 3 L" lists two directories and then shows
// the list file. Stopping a listing ends only that directory; the next word is still carried out.
// An empty answer leaves the command.
void listDirectoriesCommand(FileContext& s) {
    const FileAreas areas = s.fileAreas();
    if (areas.count() == 0) {
        newLines(s, 1);
        red(s, "Sorry, no File Directories are Available!");
        return;
    }
    CommandWords w = commandWords(s);
    chooseListingType(s, w);
    for (bool first = true;; first = false) {
        if (!first) newLines(s, 1);
        std::string prompt = "List Directories: (1-" + std::to_string(areas.count()) + "), (L)ist, ";
        if (mayDownload(s)) prompt += "(D)ownload, ";
        if (mayView(s)) prompt += "(VI)ew, ";
        if (mayFlag(s)) prompt += "(F)lag, ";
        prompt += "(Enter)=quit";
        setColourGreen(s);
        promptInput(s, {.text = prompt, .maxLength = 60});
        if (s.input.answerWordCount == 0) return;
        // Done once per answer, so a (C)ontinuous chosen in the first directory also holds for the
        // others named in the same answer.
        resetListing(s);
        const CommandWords answer = commandWords(s);
        for (const std::string& word : answer.words) {
            const char c = word.empty() ? ' ' : asciiUpper(word[0]);
            // V alone is not enough, as the prompt shows (VI)ew. When the download or view hook is
            // not set, such a word falls through to the directory number test at the end.
            const bool vi = word.size() >= 2 && c == 'V' && asciiUpper(word[1]) == 'I';
            if (c == 'L') {
                showDisplayFile(s, areas.listFile);
            } else if (c == 'F') {
                if (mayFlag(s))
                    editFlaggedList(s);
                else
                    red(s, "Insufficient Security for Command!");
            } else if (c == 'D' && s.files.hooks.download) {
                if (!hasSecurity(s, CommandSecurity::Download)) {
                    red(s, "Insufficient Security for Command!");
                    continue;
                }
                // The node shows the transfer while the download runs.
                s.node.own.nodeStatus = nodeTransferring;
                writeOwnNodeRecord(s, /*whole=*/false);
                s.files.hooks.download(s);
                s.node.own.nodeStatus = static_cast<std::uint8_t>(chatStatusLetter(s));
                writeOwnNodeRecord(s, /*whole=*/false);
                // Leaves the loop over the words, so what was typed after the D is not taken for
                // directory numbers. The view branch does the same.
                break;
            } else if (vi && s.files.hooks.viewCompressed) {
                if (!hasSecurity(s, CommandSecurity::ViewCompressedFile)) {
                    red(s, "Insufficient Security for Command!");
                    continue;
                }
                s.files.hooks.viewCompressed(s);
                break;
            } else {
                // The range is checked against the number of directories here, and only then is n
                // - 1 used as an index.
                const int n = leadingInteger(word, -1, kFileDirectorySlots + 1);
                if (n < 1 || n > areas.count()) {
                    red(s, "Invalid Directory Number!");
                    continue;
                }
                listOneDirectory(s, n, areas.directories[static_cast<std::size_t>(n - 1)]);
            }
        }
    }
}

// Walks the index files and not the data file, so files come out grouped by the first character of
// their names and, within a group, in index order. The date typed here only selects files; the new
// mark still goes by newSinceDate, so an older date lists files without the mark.
void newFilesCommand(FileContext& s) {
    CommandWords w = commandWords(s);
    chooseListingType(s, w);
    std::string date;
    if (const std::string* word = w.take()) {
        date = *word;
    } else {
        setColourGreen(s);
        promptInput(s, {.text = "Enter the Date to Search from", .maxLength = 8, .fieldWidth = 8,
                        .defaultAnswer = s.files.newSinceDate, .date = true});
        date = s.input.inputAnswer;
    }
    // The key is cut from fixed places in MM/DD/YY, so a date of any other length ends the command
    // without a message.
    if (date.size() != 8) return;
    const std::int32_t key = uploadDateKey(date);
    logCaller(s, LogFlag::Detail, "Search for New Files from Date (" + date + ")");
    chooseDirectories(s);
    resetListing(s);
    const FileAreas areas = s.fileAreas();
    bool found = false;
    // Tries the printable characters from blank to tilde; indexFilePath refuses those that cannot
    // begin an index file's extension, and a missing index file is passed over, not created.
    for (int c = 32; c <= 126; ++c) {
        const auto path = indexFilePath(s.cfg.fileBaseName, static_cast<char>(c));
        if (!path) continue;
        bool stopped = false;
        forEachIndexEntry(*path, /*create=*/false, [&](std::int32_t, const FileIndexEntry& e) {
            // Date and directory are judged from the index entry alone, so a record is read from
            // the data file only when it will be shown. Returning true here means go on with the
            // next entry.
            if (e.uploadDateKey < key || !directoryVisible(s, areas, e.directoryId)) return true;
            if (!readFileRecord(s, e.recordNumber)) return true;
            found = true;
            stopped = showCurrentEntry(s);
            return !stopped;
        });
        if (stopped) return;
    }
    if (!found) red(s, "No Files Found!");
}

// The first character of the pattern picks the single index file to read, so it must be a real
// character: a pattern beginning with * or ? has no index file and returns false at once. True
// comes back only when show asked to stop, so a caller that must know whether anything was found
// has to note it in show.
bool scanNameSearch(FileContext& s, const std::string& completed, bool newOnly,
                    const std::function<bool(FileContext&)>& show) {
    if (completed.empty()) return false;
    const auto path = indexFilePath(s.cfg.fileBaseName, completed[0]);
    if (!path) return false;
    const FileAreas areas = s.fileAreas();
    const bool exact = completed.find_first_of("*?") == std::string::npos;
    bool stopped = false;
    forEachIndexMatch(*path, completed, exact ? IndexMatch::Exact : IndexMatch::Wildcard, /*create=*/true,
                      [&](std::int32_t, const FileIndexEntry& e) {
        if (!directoryVisible(s, areas, e.directoryId)) return true;
        if (!readFileRecord(s, e.recordNumber)) return true;
        // newOnly is tested on the record just read into s.files.current, which is why it comes
        // after readFileRecord.
        if (newOnly && !isNewFile(s, s.files.current)) return true;
        stopped = show(s);
        return !stopped;
    });
    return stopped;
}

// Searches description and file name in the data file, since the index holds no descriptions.
// Without a required term every record that passes the directory and date tests is judged in turn;
// with one, whole blocks are first searched for that term, possibly on two threads. Both ways show
// matches in file order and return true only when show asked to stop.
bool scanTextSearch(FileContext& s, const SearchExpression& expression, bool newOnly,
                    const std::function<bool(FileContext&)>& show) {
    const FileAreas areas = s.fileAreas();
    const std::int32_t newKey = uploadDateKey(s.files.newSinceDate);
    // A term the expression cannot be true without: a record whose bytes do
    // not hold it anywhere (in either case) is passed over unsearched.
    std::string required;
    // For A & B, say, a record must hold A, so looking for A alone rules most records out. For A |
    // B neither term has to be there, required stays empty and the plain scan below is used.
    if (!expression.groups().empty() && expression.groups().front().required)
        required = toUpper(expression.term(expression.groups().front().terms.front()));
    // Whether a record's text satisfies the expression; pure, so either
    // thread of the scan may ask (each with its own room).
    struct TextRoom {
        SearchFlags scratch;
        std::string description;
        std::string name;
    };
    const auto textMatches = [&expression](std::span<const std::uint8_t, kFileRecordSize> bytes, TextRoom& room) {
        room.description.assign(reinterpret_cast<const char*>(bytes.data() + filefield::description.offset),
                                kDescriptionSize);
        while (!room.description.empty() && room.description.back() == ' ') room.description.pop_back();
        // The text is folded to upper case and compared exactly, so the expression's terms must be
        // in upper case already; textSearchCommand sees to that.
        for (char& c : room.description) c = asciiUpper(c);
        room.name = getText(bytes, filefield::fileName);
        const SearchPiece pieces[] = {{room.description, SearchRule::Exact}, {room.name, SearchRule::Exact}};
        return searchItem(expression, room.scratch, pieces);
    };
    // The directory and the date, which only the caller's thread may ask.
    const auto listed = [&](std::span<const std::uint8_t, kFileRecordSize> bytes) {
        if (!directoryVisible(s, areas, recordDirectoryId(bytes))) return false;
        return !newOnly || uploadDateKey(getText(bytes, filefield::uploadDate)) >= newKey;
    };
    const auto showRecord = [&](std::span<const std::uint8_t, kFileRecordSize> bytes) {
        s.files.current = decodeFileRecord(bytes);
        return show(s);
    };
    if (required.empty()) {
        TextRoom room;
        return scanDataFile(s, [&](std::int32_t, std::span<const std::uint8_t, kFileRecordSize> bytes) {
            // What decides cheaply goes first: the directory and the date, then the text.
            return listed(bytes) && textMatches(bytes, room) && showRecord(bytes);
        });
    }
    // The term is looked for once over each block and the records where it
    // begins have their text judged, on either thread of the scan; the
    // records whose text matches are then taken in their order.
    struct Matches {
        std::vector<std::uint32_t> records;
        TextRoom room;
    };
    const auto recordAt = [](std::span<const std::uint8_t> block, std::size_t record) {
        return std::span<const std::uint8_t, kFileRecordSize>(block.data() + record * kFileRecordSize, kFileRecordSize);
    };
    // May run on the helper thread, so it touches only the block, its own matches and data that
    // does not change during the scan. Nothing here may use s; that is left to visit.
    const auto scan = [&](std::span<const std::uint8_t> block, Matches& matches) {
        matches.records.clear();
        const std::size_t whole = block.size() / kFileRecordSize * kFileRecordSize;
        const std::string_view text(reinterpret_cast<const char*>(block.data()), whole);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t hit = findFolded(text.substr(at), required);
            if (hit == std::string_view::npos) break;
            // A hit may lie in another field or run over into the next record, so it only names a
            // candidate, which textMatches then judges by description and name.
            const std::size_t record = (at + hit) / kFileRecordSize;
            if (textMatches(recordAt(block, record), matches.room))
                matches.records.push_back(static_cast<std::uint32_t>(record));
            // One hit settles the record, so the search moves to the start of the next: after a
            // hit in record 7 it goes on at 8 * kFileRecordSize. A term that lies wholly in record
            // 8 is therefore still found, even if the last hit ran into it.
            at = (record + 1) * kFileRecordSize;
        }
    };
    const auto visit = [&](std::int64_t, std::span<const std::uint8_t> block, const Matches& matches) {
        for (const std::uint32_t record : matches.records)
            if (listed(recordAt(block, record)) && showRecord(recordAt(block, record))) return true;
        return false;
    };
    // This path uses the file directly, without the check in scanDataBlocks, so it needs its own.
    if (!s.fileBase) return false;
    const BlockScanOptions options{.blockBytes = kDataBlockBytes, .helper = s.fileBase->size() >= kHelperFileBytes};
    return scanFileBlocks<Matches>(s.fileBase->fd(), options, scan, visit) == BlocksEnd::Stopped;
}

// GAME becomes GAME*.*, a full eight characters such as LONGNAME become LONGNAME.*, and GAME*
// becomes GAME*.*. GAME? stays as it is and so matches only names without an extension. A closing
// dot is dropped: GAME. becomes GAME, which scanNameSearch then looks up as an exact name.
std::string completePattern(std::string p) {
    const bool wild = p.find_first_of("*?") != std::string::npos;
    if (!wild && p.find('.') == std::string::npos) p += p.size() < 8 ? "*.*" : ".*";
    if (p.find('.') == std::string::npos && p.find('*') != std::string::npos) p += ".*";
    if (!p.empty() && p.back() == '.') p.pop_back();
    return p;
}

void locateFileCommand(FileContext& s) {
    CommandWords w = commandWords(s);
    bool newOnly = false;
    // The word is only peeked at and used up when it begins with N; otherwise it is left for the
    // listing type. The words are thus taken in the order N, type, pattern, as in "N S GAME".
    if (const std::string* word = w.peek(); word && !word->empty() && asciiUpper((*word)[0]) == 'N') {
        newOnly = true;
        ++w.next;
    }
    chooseListingType(s, w);
    std::string pattern;
    if (const std::string* word = w.take()) {
        pattern = *word;
    } else {
        setColourGreen(s);
        promptInput(s, {.text = "Enter Filename to Search for (Wildcards Allowed), (Enter)=abort", .maxLength = 12});
        if (s.input.answerWordCount == 0) return;
        pattern = s.input.answerWords[0];
    }
    if (pattern.empty()) return;
    // Refused here because the first character has to name an index file; the search itself would
    // just find nothing.
    if (pattern[0] == '*' || pattern[0] == '?') {
        newLines(s, 1);
        red(s, "Wildcard Specification too Generic!");
        return;
    }
    // The name match is case-sensitive and no index file exists for a lower-case letter, so the
    // pattern must be folded before the search.
    pattern = toUpper(pattern);
    logCaller(s, LogFlag::Detail, "Searching for File (" + pattern + ")");
    chooseDirectories(s);
    resetListing(s);
    bool found = false;
    scanNameSearch(s, completePattern(pattern), newOnly, [&](FileContext& c) {
        found = true;
        return showCurrentEntry(c);
    });
    if (!found) red(s, "No Files Found!");
}

void textSearchCommand(FileContext& s) {
    CommandWords w = commandWords(s);
    bool newOnly = false;
    if (const std::string* word = w.peek(); word && !word->empty() && asciiUpper((*word)[0]) == 'N') {
        newOnly = true;
        ++w.next;
    }
    chooseListingType(s, w);
    setColourGreen(s);
    promptInput(s, {.text = "Enter the Text to Search for, (&, (), | Allowed), (Enter)=abort",
                    .maxLength = 100});
    if (s.input.answerWordCount == 0) return;
    // The whole answer is used and not its words, so blanks inside the expression are kept.
    const std::string text = toUpper(s.input.inputAnswer);
    logCaller(s, LogFlag::Detail, "Searching for Text (" + text + ")");
    chooseDirectories(s);
    resetListing(s);
    bool found = false;
    scanTextSearch(s, SearchExpression(text), newOnly, [&](FileContext& c) {
        found = true;
        return showCurrentEntry(c);
    });
    if (!found) red(s, "No Files Found!");
}

void editFlaggedList(FileContext& s) {
    newLines(s, 1);
    setColourYellow(s);
    std::string list = "Flagged Files: ";
    for (const std::string& name : s.files.flagged.names()) list += shown(name) + " ";
    printPlain(s, 2, list);
    setColourMagenta(s);
    promptInput(s, {.text = "Files to Flag, (D)elete All, (Enter)=abort", .maxLength = 250});
    const InputState& in = s.input;
    // D clears the list only when it is the whole answer. With more words, as in "D GAME.ZIP", it
    // is taken as a file name and both are added.
    if (in.answerWordCount == 1 && in.answerWords[0].size() == 1 && asciiUpper(in.answerWords[0][0]) == 'D') {
        s.files.flagged.clear();
        return;
    }
    appendWords(s);
}

void flagFromMorePrompt(FileContext& s) {
    newLines(s, 1);
    setColourMagenta(s);
    promptInput(s, {.text = "Files to Flag, (Enter)=none", .maxLength = 250});
    appendWords(s);
}

// Says something only when the name was really added; a full list or a name that add refuses
// leaves the screen unchanged.
void flagCurrentFile(FileContext& s) {
    if (s.files.flagged.full()) return;
    if (!s.files.flagged.add(s.files.current.fileName)) return;
    setColourRed(s);
    printPlain(s, 1, shown(s.files.current.fileName) + " Flagged for Later Download.");
}

// The hooks keep a reference to s, so it must stay in place for as long as they can be called.
// Security and the view routine are looked up at each call, so a later change to either takes
// effect without installing the hooks again.
void installFileHooks(FileContext& s) {
    DisplayHooks& h = s.display.hooks;
    h.mayFlagFiles = [&s](Terminal&) { return mayFlag(s); };
    h.flagFiles = [&s](Terminal&) { flagFromMorePrompt(s); };
    h.mayViewFile = [&s](Terminal&) { return mayView(s); };
    h.viewFile = [&s](Terminal&) {
        if (s.files.hooks.viewCompressed) s.files.hooks.viewCompressed(s);
    };
}

}  // namespace varn
