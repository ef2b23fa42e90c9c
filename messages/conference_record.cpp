/*
 * Translates conference records between the fixed layout of the data file and ConferenceRecord,
 * and finds them by number or by name. Encoding and decoding walk the same two field tables and
 * then the file area entries, so both directions use the same offsets. The reading functions open
 * the file anew for each call and keep no state between calls; a conference's number is simply its
 * position in the file. Writing takes a path of its own instead of the configured one.
 */
#include "messages/conference_record.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/names.h"
#include "messages/message_context.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

// The name search reads this many records at a time.
constexpr std::size_t kSearchRecords = 14;

struct TextField {
    FieldSpec field;
    std::string ConferenceRecord::*member;
};
struct IntField {
    FieldSpec field;
    std::int16_t ConferenceRecord::*member;
};

// Row order does not matter, since each row carries its own offset. A text member left out here
// would be neither written nor read.
const TextField kTextFields[] = {
    {conffield::name, &ConferenceRecord::name},
    {conffield::messageBasePath, &ConferenceRecord::messageBasePath},
    {conffield::menuFile, &ConferenceRecord::menuFile},
    {conffield::sysopMenuFile, &ConferenceRecord::sysopMenuFile},
    {conffield::introFile, &ConferenceRecord::introFile},
    {conffield::uploadDir, &ConferenceRecord::uploadDir},
    {conffield::doorListFile, &ConferenceRecord::doorListFile},
    {conffield::doorFile, &ConferenceRecord::doorFile},
    {conffield::bulletinListFile, &ConferenceRecord::bulletinListFile},
    {conffield::bulletinFile, &ConferenceRecord::bulletinFile},
    {conffield::questionnaireListFile, &ConferenceRecord::questionnaireListFile},
    {conffield::questionnaireFile, &ConferenceRecord::questionnaireFile},
    {conffield::fileAreaListFile, &ConferenceRecord::fileAreaListFile},
    {conffield::votingListFile, &ConferenceRecord::votingListFile},
    {conffield::votingFile, &ConferenceRecord::votingFile},
};

const IntField kIntFields[] = {
    {conffield::aliasesAllowed, &ConferenceRecord::aliasesAllowed},
    {conffield::echoConference, &ConferenceRecord::echoConference},
    {conffield::escapeAllowed, &ConferenceRecord::escapeAllowed},
    {conffield::fileAreaCount, &ConferenceRecord::fileAreaCount},
    {conffield::uploadArea, &ConferenceRecord::uploadArea},
    {conffield::uploadsAllowed, &ConferenceRecord::uploadsAllowed},
};

// Null stands both for a path that cannot be resolved and for a failed open; the callers do not
// tell them apart.
std::unique_ptr<SharedFile> openConferenceFile(MessageContext& s) {
    PathResult p = resolveDosPath(s.cfg.conferenceFile);
    if (!p.ok() || p.path.empty()) return nullptr;
    return SharedFile::open(p.path, Access::Read, Sharing::DenyNone, false);
}

}  // namespace

void encodeConferenceRecord(const ConferenceRecord& r, std::span<std::uint8_t, kConferenceRecordSize> out) {
    Bytes b(out);
    for (const TextField& f : kTextFields) putText(b, f.field, r.*f.member);
    for (const IntField& f : kIntFields) putI16(b, f.field.offset, r.*f.member);
    // Entry k starts at 617 + k times the entry size, so directory 1 is entry 0 at byte 617.
    for (std::size_t k = 0; k < r.fileAreas.size(); ++k)
        encodeFileDirectoryEntry(r.fileAreas[k], std::span<std::uint8_t, kFileDirectoryEntrySize>(
                                                     b.data() + conffield::fileAreas.offset + k * kFileDirectoryEntrySize,
                                                     kFileDirectoryEntrySize));
}

ConferenceRecordBytes encodeConferenceRecord(const ConferenceRecord& r) {
    ConferenceRecordBytes out{};
    encodeConferenceRecord(r, out);
    return out;
}

// Numbers are taken as stored; holding fileAreaCount in range is left to usableFileAreaCount.
ConferenceRecord decodeConferenceRecord(std::span<const std::uint8_t, kConferenceRecordSize> in) {
    ConstBytes b(in);
    ConferenceRecord r;
    for (const TextField& f : kTextFields) r.*f.member = getText(b, f.field);
    for (const IntField& f : kIntFields) r.*f.member = getI16(b, f.field.offset);
    for (std::size_t k = 0; k < r.fileAreas.size(); ++k)
        r.fileAreas[k] = decodeFileDirectoryEntry(std::span<const std::uint8_t, kFileDirectoryEntrySize>(
            b.data() + conffield::fileAreas.offset + k * kFileDirectoryEntrySize, kFileDirectoryEntrySize));
    return r;
}

int usableFileAreaCount(const ConferenceRecord& r) {
    // A stored -5 gives 0 and a stored 500 gives 300.
    return std::clamp<int>(r.fileAreaCount, 0, kFileAreasPerConference);
}

ConferenceRead readConferenceRecord(MessageContext& s, int n, ConferenceRecord& out) {
    // The open comes before the number is checked, so an unusable file is reported as CannotOpen
    // even for a number out of range.
    auto file = openConferenceFile(s);
    if (!file) return ConferenceRead::CannotOpen;
    if (n < 0 || n >= kConferenceCount) return ConferenceRead::NoSuchConference;
    std::int64_t size = file->size();
    auto recordSize = static_cast<std::int64_t>(kConferenceRecordSize);
    // Only whole records count: 5434 bytes hold two, so conference 1 passes and 2 does not. A
    // negative size is refused as well.
    if (size < 0 || size / recordSize < n + 1) return ConferenceRead::NoSuchConference;
    ConferenceRecordBytes bytes{};
    if (file->read(static_cast<std::int64_t>(n) * recordSize, bytes) != static_cast<long>(kConferenceRecordSize))
        return ConferenceRead::NoSuchConference;
    // The caller's record is written only after a complete read, so it is unchanged on any other
    // result.
    out = decodeConferenceRecord(bytes);
    return ConferenceRead::Ok;
}

int conferenceCount(MessageContext& s) {
    auto file = openConferenceFile(s);
    if (!file) return -1;
    std::int64_t size = file->size();
    if (size <= 0) return 0;
    // Held to 2^30 so that it fits an int, but not held to kConferenceCount.
    return static_cast<int>(std::min<std::int64_t>(size / static_cast<std::int64_t>(kConferenceRecordSize),
                                                   std::int64_t{1} << 30));
}

int findConferenceByName(MessageContext& s, std::string_view text) {
    auto file = openConferenceFile(s);
    if (!file) return -1;
    std::string wanted = toUpper(text);
    std::vector<std::uint8_t> buf(kConferenceRecordSize * kSearchRecords);
    std::int64_t at = 0;
    int number = 0;
    for (;;) {
        long got = file->read(at, buf);
        if (got <= 0) return -1;
        std::size_t whole = static_cast<std::size_t>(got) / kConferenceRecordSize;
        // The number runs on across the chunks: with 14 records to a chunk, the first record of
        // the second chunk is conference 14.
        for (std::size_t i = 0; i < whole; ++i, ++number) {
            std::string name = toUpper(getText(ConstBytes(buf.data() + i * kConferenceRecordSize, kConferenceRecordSize),
                                               conffield::name));
            // An empty text would match the first record; joinConference returns before it could
            // pass one. The search does not stop at conference 199 either, so joinConference
            // checks the range of the result.
            if (name.find(wanted) != std::string::npos) return number;
        }
        // A chunk that is not full is the last one, so the offset grows only by full buffers and
        // stays on a record boundary.
        if (static_cast<std::size_t>(got) < buf.size()) return -1;
        at += got;
    }
}

bool writeConferenceRecord(const std::string& path, int n, const ConferenceRecord& r) {
    if (n < 0 || n >= kConferenceCount) return false;
    auto file = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, true);
    if (!file) return false;
    ConferenceRecordBytes bytes = encodeConferenceRecord(r);
    return file->write(static_cast<std::int64_t>(n) * static_cast<std::int64_t>(kConferenceRecordSize), bytes);
}

}  // namespace varn
