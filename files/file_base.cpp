/*
 * Finds file records through the index and moves them between the file base and the call's current
 * record. A lookup takes a hit from the index scan, reads the record it names, and notes the
 * entry's position only once that read succeeds. The remaining functions pass the call's own state
 * to the overloads that do the work.
 */
#include "files/file_base.h"

#include "files/file_directory.h"
#include "files/file_index.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

std::int32_t findInIndex(FileContext& s, std::int32_t start, std::string_view key, IndexMatch mode) {
    if (key.empty() || !s.fileBase) return -1;
    // The first character of the key selects the index file, so the test for an empty key has to
    // come first.
    const auto path = indexFilePath(s.cfg.fileBaseName, key[0]);
    if (!path) return -1;
    for (std::int32_t from = start;;) {
        const auto hit = scanIndexFile(*path, key, from, mode, /*create=*/mode == IndexMatch::Exact);
        if (!hit) return -1;
        if (readFileRecord(*s.fileBase, hit->entry.recordNumber, s.files.current)) {
            s.files.indexSearchPosition = hit->position;
            return hit->entry.recordNumber;
        }
        // Adding 1 to this position would overflow.
        if (hit->position == INT32_MAX) return -1;
        // Goes on behind the unreadable entry: a hit at position 7 resumes the scan at 8.
        from = hit->position + 1;
    }
}

}  // namespace

std::int32_t findFileByName(FileContext& s, std::int32_t start, std::string_view name) {
    return findInIndex(s, start, name, IndexMatch::Exact);
}

std::int32_t findFileByPattern(FileContext& s, std::int32_t start, std::string_view pattern) {
    return findInIndex(s, start, pattern, IndexMatch::Wildcard);
}

bool readFileRecord(FileContext& s, std::int32_t n) {
    // Without an open file base this is false and nothing is dereferenced.
    return s.fileBase && readFileRecord(*s.fileBase, n, s.files.current);
}

bool writeFileRecord(FileContext& s, std::int32_t n) {
    return s.fileBase && writeFileRecord(*s.fileBase, n, s.files.current);
}

bool writeIndexEntry(FileContext& s, std::int32_t n) { return writeIndexEntry(s, s.files.current, n); }

std::int64_t storedFileSize(FileContext& s) { return storedFileSize(s.files.current); }

int findDirectoryById(FileContext& s, std::string_view id) { return findDirectoryById(s.fileAreas().directories, id); }

}  // namespace varn
