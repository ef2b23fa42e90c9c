// The file base as a call uses it: lookups by name and pattern through the
// index files into the current record, the record's reads and writes, the
// directory a file belongs to in the joined conference.
#pragma once

#include <cstdint>
#include <string_view>

#include "files/file_context.h"

namespace varn {

// Exact lookup of the name in its index file from entry `start` (0: the
// whole file; the index file is created empty when missing). On a match the
// record is read into the current record, indexSearchPosition is the entry's
// position and the result is its record number; else -1. An entry whose
// record cannot be read whole (a number past the data file or below 0) is
// passed over.
std::int32_t findFileByName(FileContext& s, std::int32_t start, std::string_view name);
// The same with matchWildcard; the index file is the one of the pattern's
// first character (which must not be a wildcard), and a missing one finds
// nothing.
std::int32_t findFileByPattern(FileContext& s, std::int32_t start, std::string_view pattern);

// Record n (from 0) into the current record; false, with the current record
// unchanged, when the data file holds no whole record n.
bool readFileRecord(FileContext& s, std::int32_t n);
// Writes the current record as record n (from 0); false when the write failed.
[[nodiscard]] bool writeFileRecord(FileContext& s, std::int32_t n);
// writeIndexEntry for the current record, n counting from 1.
bool writeIndexEntry(FileContext& s, std::int32_t n);
// The current record's size as shown and counted.
std::int64_t storedFileSize(FileContext& s);
// The number of the directory with this id in the joined conference, 0 when
// it has none.
int findDirectoryById(FileContext& s, std::string_view id);

}  // namespace varn
