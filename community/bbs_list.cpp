/*
 * Runs the BBS list menu over a file of fixed 77-byte records with no header or index, so a
 * record's place follows from its number and the record count from the file size. The menu opens
 * the file once and hands it to the handlers, which find entries by a scan from the first record.
 * Adding and modifying scan twice: before the lock, to answer the caller early, and again under
 * it. A delete fills the gap with the last record, so a record number can be relied on just while
 * the lock is held.
 */
#include "community/bbs_list.h"

#include <memory>
#include <vector>

#include "call/callers_log.h"
#include "common/call_services.h"
#include "common/names.h"
#include "community/change_lock.h"
#include "community/community_context.h"
#include "line/input.h"
#include "line/output.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

constexpr std::string_view kPhoneExists = "That phone number already exists in the BBS Listing!";
constexpr std::string_view kNotListed = "BBS does not exist in BBS Listing!";
constexpr std::string_view kBusy = "The BBS Listing is Busy!  Try Later ...";

// Rounds down, so a record cut short at the end is not counted: 200 bytes hold 2 records, and the
// 46 bytes after them are ignored.
std::int64_t recordCount(SharedFile& file) { return file.size() / static_cast<std::int64_t>(kBbsListRecordSize); }

std::int64_t offsetOf(std::int64_t n) { return n * static_cast<std::int64_t>(kBbsListRecordSize); }

std::optional<BbsListRecord> readRecord(SharedFile& file, std::int64_t n) {
    BbsListRecordBytes bytes{};
    if (file.read(offsetOf(n), bytes) != static_cast<long>(kBbsListRecordSize)) return std::nullopt;
    return decodeBbsListRecord(bytes);
}

// A prompt of the given width; the answer as typed (at most width).
std::string ask(CommunityContext& s, std::string_view text, int width, std::string_view def = {}) {
    promptInput(s, {.text = text, .maxLength = width, .fieldWidth = width, .defaultAnswer = def});
    return s.input.inputAnswer.substr(0, static_cast<std::size_t>(width));
}

void red(CommunityContext& s, std::string_view text, int newlines = 1) {
    setColourRed(s);
    printLine(s, newlines, text);
}

void writeFailed(CommunityContext& s) { fatalError(s, "Cannot Write BBS Listing Data File"); }

// An empty name or phone number drops the entry; empty software or speed is stored as it is. The
// first checks for a full list and a known number run without the lock and just spare the caller
// further questions.
void addEntry(CommunityContext& s, SharedFile& file) {
    if (recordCount(file) >= kMaxBbsListRecords) {
        red(s, "BBS List is Full!");
        return;
    }
    BbsListRecord r;
    setColourYellow(s);
    r.name = ask(s, "        BBS Name", 40);
    if (r.name.empty()) return;
    setColourYellow(s);
    r.phone = ask(s, "BBS Phone Number", 13);
    if (r.phone.empty()) return;
    if (findBbsByPhone(file, r.phone)) {
        red(s, kPhoneExists);
        return;
    }
    setColourYellow(s);
    r.software = ask(s, "    BBS Software", 10);
    setColourYellow(s);
    r.speed = ask(s, "    Max BPS Rate", 10);
    {
        // The block ends the lock before the success message is printed. Both checks are repeated
        // here because another node may have added entries while this caller was typing.
        ChangeLock lock(file, s.clock);
        if (!lock.held()) return red(s, kBusy);
        if (findBbsByPhone(file, r.phone)) return red(s, kPhoneExists);
        const std::int64_t count = recordCount(file);
        if (count >= kMaxBbsListRecords) return red(s, "BBS List is Full!");
        // After the last whole record: a record cut short is written over.
        if (!file.write(offsetOf(count), encodeBbsListRecord(r))) writeFailed(s);
    }
    red(s, "BBS Added to BBS Listing!");
}

void deleteEntry(CommunityContext& s, SharedFile& file) {
    setColourRed(s);
    const std::string phone = ask(s, "Phone Number of BBS to Delete", 13);
    if (phone.empty()) return;
    ChangeLock lock(file, s.clock);
    if (!lock.held()) return red(s, kBusy);
    const std::optional<std::int64_t> n = findBbsByPhone(file, phone);
    if (!n) return red(s, kNotListed);
    // At least 0, since a record was just found. With 5 records, deleting record 1 copies record 4
    // to byte 77 and cuts the file to 308 bytes; deleting record 4 needs the cut alone.
    const std::int64_t last = recordCount(file) - 1;
    if (*n != last) {
        const std::optional<BbsListRecord> moved = readRecord(file, last);
        if (!moved || !file.write(offsetOf(*n), encodeBbsListRecord(*moved))) writeFailed(s);
    }
    // The cut comes after the copy, or the last record would be lost before it was read.
    if (!file.truncate(offsetOf(last))) writeFailed(s);
}

void modifyEntry(CommunityContext& s, SharedFile& file) {
    setColourRed(s);
    const std::string phone = ask(s, "Phone Number of BBS to Modify", 13);
    if (phone.empty()) return;
    const std::optional<std::int64_t> found = findBbsByPhone(file, phone);
    // The values first read stay in old to the end: they are the prompts' defaults, and old->phone
    // is the key that finds the record again after the prompts.
    std::optional<BbsListRecord> old = found ? readRecord(file, *found) : std::nullopt;
    if (!old) return red(s, kNotListed);
    BbsListRecord r = *old;
    // Enter keeps a value.
    auto keep = [](std::string answer, const std::string& current) { return answer.empty() ? current : answer; };
    setColourYellow(s);
    r.name = keep(ask(s, "        BBS Name", 40, old->name), old->name);
    for (;;) {
        setColourYellow(s);
        r.phone = keep(ask(s, "BBS Phone Number", 13, old->phone), old->phone);
        const std::optional<std::int64_t> other = findBbsByPhone(file, r.phone);
        // Finding the record itself is no clash: the number was kept, or changed in letter case
        // alone.
        if (!other || *other == *found) break;
        red(s, kPhoneExists);
    }
    setColourYellow(s);
    r.software = keep(ask(s, "    BBS Software", 10, old->software), old->software);
    setColourYellow(s);
    r.speed = keep(ask(s, "    Max BPS Rate", 10, old->speed), old->speed);
    {
        // The record may have moved (a delete on another node copies the
        // last record into the gap): it is found again by its phone number.
        ChangeLock lock(file, s.clock);
        if (!lock.held()) return red(s, kBusy);
        // Searched by the old number, since the new one is not in this record yet. No match means
        // the entry was deleted or renumbered during the prompts.
        const std::optional<std::int64_t> n = findBbsByPhone(file, old->phone);
        if (!n) return red(s, kNotListed);
        const std::optional<std::int64_t> other = findBbsByPhone(file, r.phone);
        if (other && *other != *n) return red(s, kPhoneExists);
        if (!file.write(offsetOf(*n), encodeBbsListRecord(r))) writeFailed(s);
    }
    newLines(s, 1);
    red(s, "BBS updated in BBS Listing!");
}

// Longer text is left uncut. The list's widths (14, 11, 11) are the heading's columns plus one
// blank between them.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

void listEntries(CommunityContext& s, SharedFile& file) {
    setColourGreen(s);
    printLine(s, 1, "Phone Number  Software   BPS Rate   Name");
    printLine(s, 1, "------------- ---------- ---------- ----------------------------------------");
    s.display.linesSinceMore = 2;
    std::vector<std::uint8_t> block(kBbsListBlockRecords * kBbsListRecordSize);
    for (std::int64_t first = 0;; first += static_cast<std::int64_t>(kBbsListBlockRecords)) {
        // Counted anew for each block, as other nodes may add or delete meanwhile; no lock is
        // held, so a caller pausing at the prompt does not hold up their changes.
        const std::int64_t count = recordCount(file);
        if (first >= count) break;
        const long got = file.read(offsetOf(first), block);
        if (got <= 0) break;
        // The smaller of what was read and what was counted: with 600 records the second block
        // holds 600 - 519 = 81.
        const std::int64_t whole = std::min<std::int64_t>(got / static_cast<long>(kBbsListRecordSize), count - first);
        for (std::int64_t i = 0; i < whole; ++i) {
            const BbsListRecord r = decodeBbsListRecord(std::span<const std::uint8_t, kBbsListRecordSize>(
                block.data() + static_cast<std::size_t>(i) * kBbsListRecordSize, kBbsListRecordSize));
            setColourRed(s);
            printPlain(s, 0, padded(r.phone, 14));
            setColourYellow(s);
            printPlain(s, 0, padded(r.software, 11));
            setColourGreen(s);
            printPlain(s, 0, padded(r.speed, 11));
            setColourMagenta(s);
            printPlain(s, 1, r.name);
            ++s.display.linesSinceMore;
            if ((!s.display.nonStop && morePrompt(s)) || checkAbortKeys(s)) return;
        }
    }
}

}  // namespace

BbsListRecordBytes encodeBbsListRecord(const BbsListRecord& r) {
    BbsListRecordBytes out{};
    putText(out, bbsfield::name, r.name);
    putText(out, bbsfield::phone, r.phone);
    putText(out, bbsfield::software, r.software);
    putText(out, bbsfield::speed, r.speed);
    return out;
}

BbsListRecord decodeBbsListRecord(std::span<const std::uint8_t, kBbsListRecordSize> in) {
    // The order must be that of the struct's members: all four are strings, so a swap would
    // compile and mix up the fields.
    return {getText(in, bbsfield::name), getText(in, bbsfield::phone), getText(in, bbsfield::software),
            getText(in, bbsfield::speed)};
}

std::optional<std::int64_t> findBbsByPhone(SharedFile& file, std::string_view phone) {
    std::vector<std::uint8_t> block(kBbsListBlockRecords * kBbsListRecordSize);
    const std::int64_t count = recordCount(file);
    for (std::int64_t first = 0; first < count; first += static_cast<std::int64_t>(kBbsListBlockRecords)) {
        const long got = file.read(offsetOf(first), block);
        if (got <= 0) break;
        const std::int64_t whole = std::min<std::int64_t>(got / static_cast<long>(kBbsListRecordSize), count - first);
        for (std::int64_t i = 0; i < whole; ++i) {
            const std::span<const std::uint8_t> bytes(block.data() + static_cast<std::size_t>(i) * kBbsListRecordSize,
                                                      kBbsListRecordSize);
            // i counts within the block: a match at i = 3 of the second block is record 519 + 3 =
            // 522.
            if (equalIgnoringCase(getText(bytes, bbsfield::phone), phone)) return first + i;
        }
    }
    return std::nullopt;
}

void bbsListCommand(CommunityContext& s) {
    newLines(s, 1);
    PathResult p = resolveDosPath(s.cfg.bbsListFile);
    std::unique_ptr<SharedFile> file;
    // DenyNone lets other nodes keep the file open too, which is why changes need the lock. A path
    // that does not resolve leaves file null and ends in the same fatal error.
    if (p.ok() && !p.path.empty()) file = SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, true);
    if (!file) fatalError(s, "Cannot Open BBS Listing Data File");
    for (;;) {
        setColourGreen(s);
        promptInput(s, {.text = "BBS List: (A)dd, (D)elete, (M)odify, (L)ist, (Enter)=quit",
                        .maxLength = 1, .fieldWidth = 1});
        newLines(s, 1);
        if (s.input.inputAnswer.empty()) return;
        switch (asciiUpper(s.input.inputAnswer[0])) {
        case 'A': addEntry(s, *file); break;
        case 'D': deleteEntry(s, *file); break;
        case 'M': modifyEntry(s, *file); break;
        case 'L': listEntries(s, *file); break;
        default: break;
        }
    }
}

}  // namespace varn
