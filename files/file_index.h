// The index files of the file base: one per first character of a file name
// (the base name of the file base, a dot and the character: FILES.A, FILES.1,
// FILES._), each holding 26-byte FileIndexEntries in the order they were
// appended. An entry names a record of the data file by number; names in one
// index file are unique.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/codec.h"

namespace varn {

class Clock;
class Terminal;
struct FileRecord;

constexpr std::size_t kFileIndexEntrySize = 26;
// Index files were read 577 entries (15,002 bytes) at a time where memory
// was short; here a read takes 32 such blocks (480,064 bytes), so a scan of
// a large index costs few system calls.
constexpr int kIndexEntriesPerBlock = 577;
constexpr int kIndexEntriesPerRead = 32 * kIndexEntriesPerBlock;
// The lock that serialises the writers of one index file among nodes, held
// while an entry's position is taken and the entry written.
constexpr std::int64_t kFileIndexAppendLockOffset = std::int64_t{1} << 61;

namespace fileindexfield {
constexpr FieldSpec fileName{0, 13};
constexpr FieldSpec directoryId{13, 5};
constexpr FieldSpec recordNumber{18, 4};
constexpr FieldSpec uploadDateKey{22, 4};
}  // namespace fileindexfield

static_assert(checkLayout(kFileIndexEntrySize, {fileindexfield::fileName, fileindexfield::directoryId,
                                                fileindexfield::recordNumber, fileindexfield::uploadDateKey}));

struct FileIndexEntry {
    std::string fileName;
    std::string directoryId;
    std::int32_t recordNumber = 0;   // from 0
    std::int32_t uploadDateKey = 0;  // YYMMDD of the upload date

    bool operator==(const FileIndexEntry&) const = default;
};

using FileIndexEntryBytes = std::array<std::uint8_t, kFileIndexEntrySize>;

void encodeFileIndexEntry(const FileIndexEntry& e, std::span<std::uint8_t, kFileIndexEntrySize> out);
FileIndexEntryBytes encodeFileIndexEntry(const FileIndexEntry& e);
FileIndexEntry decodeFileIndexEntry(std::span<const std::uint8_t, kFileIndexEntrySize> in);

// The date "MM/DD/YY" as the number YYMMDD (characters 7-8, 1-2 and 4-5 read
// as one decimal number, as the C library reads it); a date shorter than 8
// characters reads what it has.
std::int32_t uploadDateKey(std::string_view date);
// The entry a record gets: its name, directory id, number (from 0) and date key.
FileIndexEntry indexEntryOf(const FileRecord& r, std::int32_t recordNumber);

// Whether an index file may exist for names beginning with c: a printable
// character other than a lower-case letter, a blank and the characters a DOS
// file name cannot hold (. " / \ [ ] : ; , = + < > | * ?). A name or pattern
// that begins with any other character has no index file and finds nothing.
bool indexCharacterAllowed(char c);
// The Linux path of the index file for names beginning with `first`, from the
// file base's DOS base name; nullopt when the character may not name an index
// file or the path cannot be used.
std::optional<std::string> indexFilePath(std::string_view fileBaseName, char first);

// The DOS wildcard match of file names: base and extension (split at the
// first dot, the dot left out) are matched separately. In each part, name
// character i needs pattern character i equal or '?', a '*' matches the rest;
// when the name part ends, the pattern part must end too or go on with '*' or
// '?' (AB?? and AB?C match AB, ABC? does not); an empty name part matches
// only an empty pattern part or one beginning with '*' or '?'. Case-sensitive.
bool matchWildcard(std::string_view pattern, std::string_view name);

enum class IndexMatch { Exact, Wildcard };

struct IndexHit {
    std::int32_t position = -1;  // the entry's ordinal in the index file
    FileIndexEntry entry;
};

// The first entry at or after `start` whose name equals `key` (Exact) or
// matches it as a pattern (Wildcard), reading whole entries in large blocks. nullopt when there is none, when the file is missing or when start is
// negative. With create, a missing file is created empty (deny none).
std::optional<IndexHit> scanIndexFile(const std::string& path, std::string_view key, std::int32_t start,
                                      IndexMatch mode, bool create);

// Every whole entry of the index file in order, from the start, read in
// large blocks, until visit returns false. False when the file is missing
// (and not created) or cannot be opened. With create, a missing file is
// created empty.
bool forEachIndexEntry(const std::string& path, bool create,
                       const std::function<bool(std::int32_t position, const FileIndexEntry&)>& visit);

// Every entry whose name equals key (Exact) or matches it as a pattern
// (Wildcard), in order, until visit returns false; the names are tested in
// the read buffer and only a matching entry is decoded. False when the file
// is missing (and not created) or cannot be opened.
bool forEachIndexMatch(const std::string& path, std::string_view key, IndexMatch mode, bool create,
                       const std::function<bool(std::int32_t position, const FileIndexEntry&)>& visit);

// Rewrites the entry of the same name, or appends one at the end, under the
// index file's append lock (so two nodes never take one position). The
// entry's position, or -1 when the file cannot be opened or written.
[[nodiscard]] std::int32_t storeIndexEntry(const std::string& path, Clock& clock, const FileIndexEntry& e);
// Appends the entry at the end without looking for its name (an upload's
// new file), under the same lock. Its position, or -1.
[[nodiscard]] std::int32_t appendIndexEntry(const std::string& path, Clock& clock, const FileIndexEntry& e);

// Writes the index entry of record number n (counting from 1) of the file
// base: rewritten in place when the name is in its index file, else
// appended. False, with nothing written, when the name's first character has
// no index file; an index file that cannot be opened or written is fatal
// ("Cannot Open FileBase Index File").
bool writeIndexEntry(Terminal& s, const FileRecord& r, std::int32_t n);

}  // namespace varn
