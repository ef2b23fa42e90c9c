#include "files/file_index.h"

#include <cstring>
#include <vector>

#include "common/leading_number.h"
#include "files/file_record.h"
#include "line/terminal.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"

namespace varn {

namespace f = fileindexfield;

void encodeFileIndexEntry(const FileIndexEntry& e, std::span<std::uint8_t, kFileIndexEntrySize> b) {
    putText(b, f::fileName, e.fileName);
    putText(b, f::directoryId, e.directoryId);
    putI32(b, f::recordNumber.offset, e.recordNumber);
    putI32(b, f::uploadDateKey.offset, e.uploadDateKey);
}

FileIndexEntryBytes encodeFileIndexEntry(const FileIndexEntry& e) {
    FileIndexEntryBytes b{};
    encodeFileIndexEntry(e, b);
    return b;
}

FileIndexEntry decodeFileIndexEntry(std::span<const std::uint8_t, kFileIndexEntrySize> b) {
    FileIndexEntry e;
    e.fileName = getText(b, f::fileName);
    e.directoryId = getText(b, f::directoryId);
    e.recordNumber = getI32(b, f::recordNumber.offset);
    e.uploadDateKey = getI32(b, f::uploadDateKey.offset);
    return e;
}

std::int32_t uploadDateKey(std::string_view date) {
    auto piece = [&](std::size_t at) { return at < date.size() ? date.substr(at, 2) : std::string_view{}; };
    std::string key;
    key += piece(6);
    key += piece(0);
    key += piece(3);
    return leadingInteger(key, INT32_MIN, INT32_MAX);
}

FileIndexEntry indexEntryOf(const FileRecord& r, std::int32_t recordNumber) {
    return {r.fileName, r.directoryId, recordNumber, uploadDateKey(r.uploadDate)};
}

bool indexCharacterAllowed(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) return false;
    if (c >= 'a' && c <= 'z') return false;
    return std::strchr(".\"/\\[]:;,=+<>|*?", c) == nullptr;
}

std::optional<std::string> indexFilePath(std::string_view fileBaseName, char first) {
    if (!indexCharacterAllowed(first)) return std::nullopt;
    std::string dos(fileBaseName);
    dos += '.';
    dos += first;
    const PathResult p = resolveDosPath(dos);
    if (!p.ok()) return std::nullopt;
    return p.path;
}

namespace {

bool matchPart(std::string_view pattern, std::string_view name) {
    if (name.empty()) return pattern.empty() || pattern[0] == '*' || pattern[0] == '?';
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i >= pattern.size()) return false;
        if (pattern[i] == '*') return true;
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    }
    if (name.size() >= pattern.size()) return true;
    const char next = pattern[name.size()];
    return next == '*' || next == '?';
}

std::pair<std::string_view, std::string_view> splitName(std::string_view s) {
    const std::size_t dot = s.find('.');
    if (dot == std::string_view::npos) return {s, {}};
    return {s.substr(0, dot), s.substr(dot + 1)};
}

bool entryMatches(const FileIndexEntry& e, std::string_view key, IndexMatch mode) {
    return mode == IndexMatch::Exact ? e.fileName == key : matchWildcard(key, e.fileName);
}

// The first match at or after start in an open index file.
std::optional<IndexHit> scanOpenIndex(SharedFile& file, std::string_view key, std::int32_t start, IndexMatch mode) {
    if (start < 0) return std::nullopt;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kIndexEntriesPerBlock) * kFileIndexEntrySize);
    std::int64_t position = start;
    for (;;) {
        const long got = file.read(position * static_cast<std::int64_t>(kFileIndexEntrySize), block);
        if (got <= 0) return std::nullopt;
        const std::size_t whole = static_cast<std::size_t>(got) / kFileIndexEntrySize;
        for (std::size_t i = 0; i < whole; ++i) {
            const FileIndexEntry e = decodeFileIndexEntry(
                std::span<const std::uint8_t, kFileIndexEntrySize>(block.data() + i * kFileIndexEntrySize,
                                                                   kFileIndexEntrySize));
            if (entryMatches(e, key, mode))
                return IndexHit{static_cast<std::int32_t>(position + static_cast<std::int64_t>(i)), e};
        }
        if (whole < static_cast<std::size_t>(kIndexEntriesPerBlock)) return std::nullopt;  // the end of the file
        position += static_cast<std::int64_t>(whole);
        if (position > INT32_MAX) return std::nullopt;
    }
}

std::int32_t writeEntryAt(SharedFile& file, std::int64_t position, const FileIndexEntry& e) {
    if (position > INT32_MAX) return -1;
    if (!file.write(position * static_cast<std::int64_t>(kFileIndexEntrySize), encodeFileIndexEntry(e))) return -1;
    return static_cast<std::int32_t>(position);
}

// The number of whole entries; a part entry at the end is overwritten by the
// next append.
std::int64_t wholeEntries(SharedFile& file) {
    const std::int64_t size = file.size();
    return size < 0 ? -1 : size / static_cast<std::int64_t>(kFileIndexEntrySize);
}

}  // namespace

bool matchWildcard(std::string_view pattern, std::string_view name) {
    const auto [patternBase, patternExt] = splitName(pattern);
    const auto [nameBase, nameExt] = splitName(name);
    return matchPart(patternBase, nameBase) && matchPart(patternExt, nameExt);
}

std::optional<IndexHit> scanIndexFile(const std::string& path, std::string_view key, std::int32_t start,
                                      IndexMatch mode, bool create) {
    auto file = SharedFile::open(path, create ? Access::ReadWrite : Access::Read, Sharing::DenyNone, create);
    if (!file) return std::nullopt;
    return scanOpenIndex(*file, key, start, mode);
}

std::int32_t storeIndexEntry(const std::string& path, Clock& clock, const FileIndexEntry& e) {
    auto file = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, /*create=*/true);
    if (!file) return -1;
    FileAppendLock lock(*file, clock, kFileIndexAppendLockOffset);
    if (auto hit = scanOpenIndex(*file, e.fileName, 0, IndexMatch::Exact)) return writeEntryAt(*file, hit->position, e);
    const std::int64_t end = wholeEntries(*file);
    return end < 0 ? -1 : writeEntryAt(*file, end, e);
}

std::int32_t appendIndexEntry(const std::string& path, Clock& clock, const FileIndexEntry& e) {
    auto file = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, /*create=*/true);
    if (!file) return -1;
    FileAppendLock lock(*file, clock, kFileIndexAppendLockOffset);
    const std::int64_t end = wholeEntries(*file);
    return end < 0 ? -1 : writeEntryAt(*file, end, e);
}

bool writeIndexEntry(Terminal& s, const FileRecord& r, std::int32_t n) {
    if (r.fileName.empty() || !indexCharacterAllowed(r.fileName[0])) return false;
    const auto path = indexFilePath(s.cfg.fileBaseName, r.fileName[0]);
    if (!path || storeIndexEntry(*path, s.clock, indexEntryOf(r, n - 1)) < 0)
        fatalError(s, "Cannot Open FileBase Index File");
    return true;
}

}  // namespace varn
