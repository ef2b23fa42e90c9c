#include "files/file_index.h"

#include "common/even_block_search.h"

#include <cstring>
#include <memory>
#include <span>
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

// A key taken apart once for testing names in the read buffer.
class NameTest {
public:
    NameTest(std::string_view key, IndexMatch mode) : key_(key), mode_(mode) {
        // The characters before the first wildcard or dot: every name the
        // pattern matches begins with them (a name that ends before them
        // would need a wildcard next).
        prefix_ = key.substr(0, std::min(key.find_first_of("*?."), key.size()));
        // The first eight bytes of what every match begins with, as one word
        // under a mask: most names are told apart by one load and compare.
        start_ = mode_ == IndexMatch::Exact ? key_ : prefix_;
        const std::string_view start = start_;
        const std::size_t n = std::min<std::size_t>(start.size(), 8);
        std::uint8_t bytes[8] = {};
        std::uint8_t mask[8] = {};
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<std::uint8_t>(start[i]);
            mask[i] = 0xFF;
        }
        std::memcpy(&startWord_, bytes, 8);
        std::memcpy(&startMask_, mask, 8);
    }
    // field is the name field of an entry: its 13 bytes and the entry's rest
    // are in the buffer, so eight bytes may be loaded from it.
    bool mayMatch(const std::uint8_t* field) const {
        static_assert(fileindexfield::fileName.offset + 8 <= kFileIndexEntrySize);
        std::uint64_t word;
        std::memcpy(&word, field, 8);
        return ((word ^ startWord_) & startMask_) == 0;
    }
    // Whether any of four entries in a row may match: one branch for four.
    bool mayMatchAnyOfFour(const std::uint8_t* entry) const {
        const auto at = [&](std::size_t k) { return mayMatch(entry + k * kFileIndexEntrySize + fileindexfield::fileName.offset); };
        return (static_cast<unsigned>(at(0)) | static_cast<unsigned>(at(1)) | static_cast<unsigned>(at(2)) |
                static_cast<unsigned>(at(3))) != 0;
    }
    bool matches(const std::uint8_t* field) const {
        if (!mayMatch(field)) return false;
        const auto* name = reinterpret_cast<const char*>(field);
        const std::size_t width = fileindexfield::fileName.width;
        auto startsWith = [name](std::string_view text) {
            for (std::size_t i = 8; i < text.size(); ++i)
                if (name[i] != text[i]) return false;
            return true;
        };
        if (mode_ == IndexMatch::Exact) {
            if (key_.size() > width || !startsWith(key_)) return false;
            return key_.size() == width || name[key_.size()] == '\0';
        }
        if (prefix_.size() > width || !startsWith(prefix_)) return false;
        std::size_t n = 0;
        while (n < width && name[n] != '\0') ++n;
        return matchWildcard(key_, std::string_view(name, n));
    }

    // What every matching name begins with.
    std::string_view start() const { return start_; }

private:
    std::string_view key_;
    std::string_view prefix_;
    std::string_view start_;
    IndexMatch mode_;
    std::uint64_t startWord_ = 0;
    std::uint64_t startMask_ = 0;
};

// Room for one read of the index, not cleared first (only what a read filled
// is looked at).
struct IndexBlock {
    static constexpr std::size_t kBytes = static_cast<std::size_t>(kIndexEntriesPerRead) * kFileIndexEntrySize;
    std::unique_ptr<std::uint8_t[]> room = std::make_unique_for_overwrite<std::uint8_t[]>(kBytes);
    std::uint8_t* data() const { return room.get(); }
    operator std::span<std::uint8_t>() const { return {room.get(), kBytes}; }
};

// Every match at or after start in an open index file, until visit says no.
template <typename Visit>
void forEachOpenMatch(SharedFile& file, std::string_view key, std::int32_t start, IndexMatch mode, Visit&& visit) {
    if (start < 0) return;
    const NameTest test(key, mode);
    const IndexBlock block;
    // The block search looks for four bytes of what every match begins with,
    // the last four at an even offset of the name (entries are 26 bytes, so
    // every name starts at an even offset of the block).
    static_assert(kFileIndexEntrySize % 2 == 0 && fileindexfield::fileName.offset % 2 == 0);
    const std::string_view begins = test.start();
    const bool blockSearch = begins.size() >= 4 && begins.size() <= fileindexfield::fileName.width &&
                             EvenBlockSearch::available();
    const std::size_t fourAt = blockSearch ? (begins.size() - 4) / 2 * 2 : 0;
    const std::size_t placeInEntry = fileindexfield::fileName.offset + fourAt;
    const EvenBlockSearch search(reinterpret_cast<const std::uint8_t*>(begins.data()) + (blockSearch ? fourAt : 0));
    for (std::int64_t position = start; position <= INT32_MAX;) {
        const long got = file.read(position * static_cast<std::int64_t>(kFileIndexEntrySize), block);
        if (got <= 0) return;
        const std::size_t whole = static_cast<std::size_t>(got) / kFileIndexEntrySize;
        // Entry i when it matches: false when visit says no more.
        auto consider = [&](std::size_t i) {
            const std::uint8_t* at = block.data() + i * kFileIndexEntrySize;
            if (!test.matches(at + fileindexfield::fileName.offset)) return true;
            const FileIndexEntry e =
                decodeFileIndexEntry(std::span<const std::uint8_t, kFileIndexEntrySize>(at, kFileIndexEntrySize));
            return visit(static_cast<std::int32_t>(position + static_cast<std::int64_t>(i)), e);
        };
        std::size_t first = 0;  // the first entry left for the test one by one
        if (blockSearch) {
            const std::size_t bytes = whole * kFileIndexEntrySize;
            std::size_t at = 0;
            for (;;) {
                std::uint64_t places = 0;
                at = search.next(block.data(), bytes, at, places);
                if (places == 0) break;
                for (; places != 0; places &= places - 1) {
                    const std::size_t place = at + search.placeScale() * static_cast<std::size_t>(__builtin_ctzll(places));
                    if (place < placeInEntry) continue;
                    const std::size_t i = (place - placeInEntry) / kFileIndexEntrySize;
                    if (i * kFileIndexEntrySize != place - placeInEntry || i >= whole) continue;
                    if (!consider(i)) return;
                }
                at += search.stepBytes();
            }
            // The entries whose place lies at `at` or beyond: the steps did
            // not reach them (none is looked at twice).
            first = at <= placeInEntry ? 0 : (at - placeInEntry + kFileIndexEntrySize - 1) / kFileIndexEntrySize;
        }
        for (std::size_t i = first; i < whole; ++i) {
            if ((i - first) % 4 == 0 && i + 4 <= whole && !test.mayMatchAnyOfFour(block.data() + i * kFileIndexEntrySize)) {
                i += 3;
                continue;
            }
            if (!consider(i)) return;
        }
        if (whole < static_cast<std::size_t>(kIndexEntriesPerRead)) return;  // the end of the file
        position += static_cast<std::int64_t>(whole);
    }
}

// The first match at or after start in an open index file.
std::optional<IndexHit> scanOpenIndex(SharedFile& file, std::string_view key, std::int32_t start, IndexMatch mode) {
    std::optional<IndexHit> hit;
    forEachOpenMatch(file, key, start, mode, [&](std::int32_t position, const FileIndexEntry& e) {
        hit = IndexHit{position, e};
        return false;
    });
    return hit;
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

bool forEachIndexEntry(const std::string& path, bool create,
                       const std::function<bool(std::int32_t position, const FileIndexEntry&)>& visit) {
    auto file = SharedFile::open(path, create ? Access::ReadWrite : Access::Read, Sharing::DenyNone, create);
    if (!file) return false;
    const IndexBlock block;
    for (std::int64_t position = 0; position <= INT32_MAX;) {
        const long got = file->read(position * static_cast<std::int64_t>(kFileIndexEntrySize), block);
        if (got <= 0) break;
        const std::size_t whole = static_cast<std::size_t>(got) / kFileIndexEntrySize;
        for (std::size_t i = 0; i < whole; ++i) {
            const FileIndexEntry e = decodeFileIndexEntry(
                std::span<const std::uint8_t, kFileIndexEntrySize>(block.data() + i * kFileIndexEntrySize,
                                                                   kFileIndexEntrySize));
            if (!visit(static_cast<std::int32_t>(position + static_cast<std::int64_t>(i)), e)) return true;
        }
        if (whole < static_cast<std::size_t>(kIndexEntriesPerRead)) break;
        position += static_cast<std::int64_t>(whole);
    }
    return true;
}

bool forEachIndexMatch(const std::string& path, std::string_view key, IndexMatch mode, bool create,
                       const std::function<bool(std::int32_t position, const FileIndexEntry&)>& visit) {
    auto file = SharedFile::open(path, create ? Access::ReadWrite : Access::Read, Sharing::DenyNone, create);
    if (!file) return false;
    forEachOpenMatch(*file, key, 0, mode, visit);
    return true;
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
