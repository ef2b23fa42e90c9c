#include "users/user_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VARN_INDEX_VECTORS 1
#endif

#include "users/user_context.h"
#include "platform/private_file.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"

namespace varn {

namespace {


std::optional<std::string> indexPath(const UserContext& s, std::string_view name) {
    if (name.empty() || !isIndexableFirstCharacter(name[0])) return std::nullopt;
    PathResult p = resolveDosPath(userIndexFileName(s.cfg.userFileBase, name[0]));
    if (!p.ok() || p.path.empty()) return std::nullopt;
    return p.path;
}

#if defined(VARN_INDEX_VECTORS)
// Block searches for four bytes at an even offset, as two 16-bit lanes side
// by side. From byte `at` (even) of the block, step by step, to the first
// step with places where they stand: its offset is returned, with `places`
// (bit n: the place n bytes after it for pairSteps32, 2n bytes after it for
// pairSteps64, one bit a lane); or, when no step has any, the offset
// where the steps ended (places 0), from which fewer than a step's bytes
// are left.
constexpr std::size_t kPairStep64 = 64;
constexpr std::size_t kPairStep32 = 30;  // 15 lanes

__attribute__((target("avx512f,avx512bw,bmi2"))) std::size_t pairSteps64(const std::uint8_t* block, std::size_t bytes,
                                                                   std::size_t at, std::uint16_t low16,
                                                                   std::uint16_t high16, std::uint64_t& places) {
    // The four bytes as one 32-bit lane, looked for in a load at the step
    // and in one two bytes on: an even place is in one of them at a lane.
    const __m512i four = _mm512_set1_epi32(static_cast<int>(low16 | std::uint32_t{high16} << 16));
    for (; at + 66 <= bytes; at += kPairStep64) {
        const __mmask16 even = _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(block + at), four);
        const __mmask16 odd = _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(block + at + 2), four);
        if ((even | odd) != 0) {
            // Lane n: places 4n (even) and 4n + 2 (odd); bit m of places is 2m bytes on.
            places = _pdep_u32(even, 0x55555555u) | _pdep_u32(odd, 0xAAAAAAAAu);
            return at;
        }
    }
    places = 0;
    return at;
}

__attribute__((target("avx2"))) std::size_t pairSteps32(const std::uint8_t* block, std::size_t bytes, std::size_t at,
                                                       std::uint16_t low16, std::uint16_t high16,
                                                       std::uint64_t& places) {
    const __m256i low = _mm256_set1_epi16(static_cast<short>(low16));
    const __m256i high = _mm256_set1_epi16(static_cast<short>(high16));
    for (; at + 32 <= bytes; at += kPairStep32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
        // Two mask bits a lane; one kept, at the lane's first byte.
        const auto lows = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, low)));
        const auto highs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, high)));
        const std::uint32_t found = lows & (highs >> 2) & 0x3FFFFFFFu & 0x55555555u;
        if (found != 0) {
            places = found;
            return at;
        }
    }
    places = 0;
    return at;
}
#endif

// The name field of an index entry as it must read for `name`: the name and
// its terminating NUL (all 26 bytes when the name fills the field). Entries
// are told apart by one 8-byte word of it, the one that ends with the
// terminator (or the last byte of the field): names of one index share their
// first character and often more, their ends differ. Only an entry whose
// word matches is compared whole.
class EntryName {
public:
    // A name that cannot stand in the field (empty, longer than it, or
    // holding a NUL) matches no entry.
    explicit EntryName(std::string_view name) {
        constexpr std::size_t width = userindexfield::name.width;
        if (name.empty() || name.size() > width || name.find('\0') != std::string_view::npos) return;
        std::memcpy(field_.data(), name.data(), name.size());
        length_ = std::min(name.size() + 1, width);
        wordAt_ = length_ >= 8 ? length_ - 8 : 0;
        mask_ = length_ < 8 ? lowBytes(length_) : ~std::uint64_t{0};
        std::memcpy(&word_, field_.data() + wordAt_, 8);
        word_ &= mask_;
        // The block search's four bytes: the last four of the name and its
        // NUL that start at an even offset of the block (names of one index
        // share their first characters; their ends differ).
        if (length_ >= 5) {
            std::size_t k = length_ - 4;
            if ((kNameAt + k) % 2 != 0) --k;
            patternAt_ = static_cast<int>(k);
            patternLow_ = static_cast<std::uint16_t>(field_[k] | field_[k + 1] << 8);
            patternHigh_ = static_cast<std::uint16_t>(field_[k + 2] | field_[k + 3] << 8);
        }
    }
    bool valid() const { return length_ != 0; }
    // The first of `count` whole entries from `entries` on whose name is
    // this one; `count` when none is. With AVX-512 or AVX2 the bytes are
    // searched as a block (see findBlock), the rest entry by entry.
    std::size_t find(const std::uint8_t* entries, std::size_t count) const {
#if defined(VARN_INDEX_VECTORS)
        if (patternAt_ >= 0) {
            const std::size_t i = findBlock(entries, count);
            if (i != kOpen) return i;
        }
#endif
        return findEach(entries, count, 0);
    }

private:
    static constexpr std::size_t kOpen = ~std::size_t{0};
    // Offset of the name field in an entry. Entries are 30 bytes and a block
    // starts at an entry, so every entry starts at an even offset.
    static constexpr std::size_t kNameAt = userindexfield::name.offset;
    static_assert(kUserIndexEntrySize % 2 == 0, "entries start at even offsets");

#if defined(VARN_INDEX_VECTORS)
    // The block search: four bytes of the name (at an even offset of the
    // block: two 16-bit lanes side by side) are looked for at 31 places per
    // 64-byte load; a place where they stand is an entry only when its offset
    // is that of an entry's name, which is then compared whole. Returns the
    // entry, `count` when the block has none, or kOpen with `tail` set to
    // the first entry left for findEach.
    std::size_t findBlock(const std::uint8_t* entries, std::size_t count) const {
        const std::size_t bytes = count * kUserIndexEntrySize;
        std::size_t at = 0;  // bytes of the block whose pattern places have been searched
        const bool wide = haveAvx512();
        if (wide || haveAvx2()) {
            for (;;) {
                std::uint64_t places = 0;
                const std::size_t scale = wide ? 2 : 1;
                at = wide ? pairSteps64(entries, bytes, at, patternLow_, patternHigh_, places)
                          : pairSteps32(entries, bytes, at, patternLow_, patternHigh_, places);
                if (places == 0) break;
                for (; places != 0; places &= places - 1) {
                    const std::size_t i =
                        entryAt(entries, count, at + scale * static_cast<std::size_t>(__builtin_ctzll(places)));
                    if (i != kOpen) return i;
                }
                at += wide ? kPairStep64 : kPairStep32;
            }
        }
        // Entries whose pattern place lies at `at` or beyond.
        const std::size_t first = at <= patternOffset() ? 0 : (at - patternOffset()) / kUserIndexEntrySize;
        return findEach(entries, count, first);
    }

    std::size_t patternOffset() const { return kNameAt + static_cast<std::size_t>(patternAt_); }

    // A pattern place at byte `place` of the block: the entry it belongs to
    // when it is one whose name is this one, else kOpen.
    std::size_t entryAt(const std::uint8_t* entries, std::size_t count, std::size_t place) const {
        if (place < patternOffset()) return kOpen;
        const std::size_t from = place - patternOffset();
        const std::size_t i = from / kUserIndexEntrySize;
        if (i * kUserIndexEntrySize != from || i >= count) return kOpen;
        return std::memcmp(entries + i * kUserIndexEntrySize + kNameAt, field_.data(), length_) == 0 ? i : kOpen;
    }

    static bool haveAvx512() {
        static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                 __builtin_cpu_supports("bmi2");
        return have;
    }
    static bool haveAvx2() {
        static const bool have = __builtin_cpu_supports("avx2");
        return have;
    }
#endif

    // Entry by entry from `first`: four entries are tested per step with
    // one branch.
    std::size_t findEach(const std::uint8_t* entries, std::size_t count, std::size_t first) const {
        const std::uint8_t* p = entries + wordAt_;
        const std::uint64_t mask = mask_, word = word_;
        auto hit = [&](std::size_t i) {
            std::uint64_t w;
            std::memcpy(&w, p + i * kUserIndexEntrySize, 8);
            return (w & mask) == word;
        };
        std::size_t i = first;
        for (;;) {
            for (; i + 4 <= count && !(hit(i) | hit(i + 1) | hit(i + 2) | hit(i + 3)); i += 4) {
            }
            const std::size_t stop = std::min(i + 4, count);
            for (; i < stop; ++i)
                if (hit(i) && std::memcmp(entries + i * kUserIndexEntrySize, field_.data(), length_) == 0) return i;
            if (i >= count) return count;
        }
    }

    // The mask of the first n bytes of a word as memcpy fills it.
    static std::uint64_t lowBytes(std::size_t n) {
        std::uint64_t mask = 0;
        std::memcpy(&mask, "\xff\xff\xff\xff\xff\xff\xff\xff", n);
        return mask;
    }
    std::array<std::uint8_t, userindexfield::name.width> field_{};
    std::size_t length_ = 0;  // bytes that must match: the name and its NUL, at most 26
    std::size_t wordAt_ = 0;
    std::uint64_t mask_ = 0;
    std::uint64_t word_ = 0;
    // Where the block search's four bytes start in the name field; -1: the
    // name is too short for them (searched entry by entry).
    int patternAt_ = -1;
    std::uint16_t patternLow_ = 0;   // bytes k and k+1, as a 16-bit lane holds them
    std::uint16_t patternHigh_ = 0;  // bytes k+2 and k+3
};

bool recordIsWhole(UserContext& s, std::int32_t number) {
    if (number < 0 || !s.userFile) return false;
    return (static_cast<std::int64_t>(number) + 1) * static_cast<std::int64_t>(kUserRecordSize) <=
           s.userFile->size();
}

// The record number of the first entry of the name in the index whose record
// the data file holds whole. Entries naming a record the file does not hold
// (a data file cut short) are passed over, so a later registration of the
// same name is still found.
std::optional<std::int32_t> scanIndex(UserContext& s, SharedFile& index, std::string_view name) {
    const EntryName wanted(name);
    if (!wanted.valid()) return std::nullopt;
    constexpr std::size_t kBlock = kUserIndexEntrySize * kUserIndexEntriesPerRead;
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
    const std::span<std::uint8_t> buf(block.get(), kBlock);
    std::int64_t at = 0;
    for (;;) {
        long got = index.read(at, buf);
        if (got <= 0) return std::nullopt;
        std::size_t whole = static_cast<std::size_t>(got) / kUserIndexEntrySize;
        for (std::size_t i = 0; (i += wanted.find(buf.data() + i * kUserIndexEntrySize, whole - i)) < whole; ++i) {
            const std::uint8_t* entry = buf.data() + i * kUserIndexEntrySize;
            std::int32_t number =
                getI32(std::span<const std::uint8_t>(entry, kUserIndexEntrySize), userindexfield::recordNumber.offset);
            if (recordIsWhole(s, number)) return number;
        }
        if (static_cast<std::size_t>(got) < buf.size()) return std::nullopt;
        at += got;
    }
}

std::optional<std::int32_t> lookUp(UserContext& s, std::string_view name) {
    if (!s.userFile) return std::nullopt;
    std::optional<std::string> path = indexPath(s, name);
    if (!path || !fileExists(*path)) return std::nullopt;
    auto index = SharedFile::open(*path, Access::Read, Sharing::DenyNone, false);
    if (!index) return std::nullopt;
    return scanIndex(s, *index, name);
}

bool writeRecordAt(UserContext& s, std::int32_t number, const UserRecord& record) {
    UserRecordBytes bytes = encodeUserRecord(record);
    return s.userFile->write(static_cast<std::int64_t>(number) * static_cast<std::int64_t>(kUserRecordSize), bytes);
}

// Holds the append lock of the user data file for one append.
class AppendLock {
public:
    explicit AppendLock(UserContext& s) : s_(s) {
        std::int64_t waited = 0;
        for (;;) {
            if (s_.userFile->lock(kUserAppendLockOffset, 1)) {
                held_ = true;
                return;
            }
            if (waited >= kUserAppendWaitMs) return;
            s_.clock.sleepMs(kRetryMs);
            waited += kRetryMs;
        }
    }
    ~AppendLock() {
        if (held_) s_.userFile->unlock(kUserAppendLockOffset, 1);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;
    bool held() const { return held_; }

private:
    static constexpr std::int64_t kRetryMs = 20;
    UserContext& s_;
    bool held_ = false;
};

// Appends an entry to the index file at `path`, on a 30-byte boundary even
// after an append cut short (a partial entry at the end is overwritten).
bool appendIndexEntry(const std::string& path, const UserIndexEntry& entry) {
    auto indexFile = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, true);
    if (!indexFile) return false;
    const std::int64_t indexSize = indexFile->size();
    if (indexSize < 0) return false;
    const std::int64_t entryAt = indexSize / static_cast<std::int64_t>(kUserIndexEntrySize) *
                                 static_cast<std::int64_t>(kUserIndexEntrySize);
    if (indexFile->write(entryAt, encodeUserIndexEntry(entry))) return true;
    (void)indexFile->truncate(entryAt);  // entries stay on their boundaries as far as the file lets us
    return false;
}

// What the last record of the file is to the append that follows it.
enum class LastRecord {
    Whole,          // a user with its index entry, or no record a registration left
    TakeItsPlace,   // the same name registering again: the new record replaces it
    WriteFailed,    // its index entry could not be written
};

// An append writes the record, then its index entry; a node killed between
// the two leaves the last record without an entry, a user no one can reach.
// Under the append lock no other append is under way, so such a record is
// the remains of one that was cut: its entry is written now, so that user
// can log on, unless the caller registering now has that name (the caller
// who was cut off registering again), whose new record takes its place.
// Records without a usable name (zero bytes of a file made sparse) and
// names the index already holds are left alone.
LastRecord mendLastAppend(UserContext& s, std::int32_t count, std::string_view newName) {
    if (count <= 0) return LastRecord::Whole;
    UserRecord last;
    if (!readUserRecord(s, count - 1, last)) return LastRecord::Whole;
    std::optional<std::string> path = indexPath(s, last.name);
    if (!path || lookUp(s, last.name)) return LastRecord::Whole;
    if (last.name == newName) return LastRecord::TakeItsPlace;
    return appendIndexEntry(*path, UserIndexEntry{last.name, count - 1}) ? LastRecord::Whole
                                                                          : LastRecord::WriteFailed;
}

}  // namespace

std::string userDataFileName(std::string_view userFileBase) { return std::string(userFileBase) + ".DAT"; }

std::string userIndexFileName(std::string_view userFileBase, char firstCharacter) {
    std::string name(userFileBase);
    name += '.';
    name += firstCharacter;
    return name;
}

bool isIndexableFirstCharacter(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    return c != ' ' && c != '.' && c != '/' && c != '\\';
}

bool openUserFile(UserContext& s) {
    PathResult p = resolveDosPath(userDataFileName(s.cfg.userFileBase));
    if (!p.ok() || p.path.empty()) return false;
    // It holds the passwords: a new one is private.
    s.userFile = SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, true, nullptr, privateFileMode(p.path));
    return s.userFile != nullptr;
}

std::int32_t userRecordCount(UserContext& s) {
    if (!s.userFile) return 0;
    std::int64_t size = s.userFile->size();
    if (size <= 0) return 0;
    return static_cast<std::int32_t>(size / static_cast<std::int64_t>(kUserRecordSize));
}

bool findUser(UserContext& s, std::string_view name) {
    std::optional<std::int32_t> number = lookUp(s, name);
    if (!number) return false;
    s.call.userRecordNumber = *number;
    return true;
}

bool readUserRecord(UserContext& s, std::int32_t number, UserRecord& out) {
    if (!recordIsWhole(s, number)) return false;
    UserRecordBytes bytes{};
    long got = s.userFile->read(static_cast<std::int64_t>(number) * static_cast<std::int64_t>(kUserRecordSize), bytes);
    if (got != static_cast<long>(kUserRecordSize)) return false;
    out = decodeUserRecord(bytes);
    return true;
}

bool writeUserRecord(UserContext& s, std::int32_t number, const UserRecord& record) {
    if (!recordIsWhole(s, number)) return false;
    return writeRecordAt(s, number, record);
}

char chatStatusLetter(const UserContext& s) {
    const bool available = s.call.nodeChatAvailable &&
                           s.user.record.securityLevel >= s.cfg.security(CommandSecurity::NodeChat);
    return available ? 'd' : 'e';
}

bool loadUser(UserContext& s) {
    UserRecord record;
    if (!readUserRecord(s, s.call.userRecordNumber, record)) return false;
    s.user.record = std::move(record);
    s.call.callerName = s.user.record.name;
    s.user.conferenceAccess = expandConferenceSet(s.user.record.registeredConferences);
    s.user.scanSelection = expandConferenceSet(s.user.record.scanConferences);
    s.user.expiredAccess = expandConferenceSet(s.user.record.expiredConferences);
    s.node.own.nodeStatus = static_cast<std::uint8_t>(chatStatusLetter(s));
    return true;
}

bool saveUser(UserContext& s) {
    std::int32_t number = s.call.userRecordNumber;
    // No record, or one the caller has not proven to be theirs: nothing to write.
    if (number < 0 || s.call.recordClaim != RecordClaim::Proven) return true;
    // The record may go at the end of the file (a new user) but never past it.
    if (!s.userFile || number > userRecordCount(s)) return false;
    UserRecord& r = s.user.record;
    r.name = s.call.callerName;
    packConferenceSet(s.user.conferenceAccess, r.registeredConferences);
    packConferenceSet(s.user.expiredAccess, r.expiredConferences);
    packConferenceSet(s.user.scanSelection, r.scanConferences);
    return writeRecordAt(s, number, r);
}

AddUserResult addUser(UserContext& s) {
    const std::string& name = s.call.callerName;
    std::optional<std::string> index = indexPath(s, name);
    if (!index) return AddUserResult::UnsafeName;
    if (!s.userFile) return AddUserResult::WriteFailed;

    AppendLock lock(s);
    if (!lock.held()) return AddUserResult::Busy;

    // The name as the index will hold it.
    std::string stored = name.substr(0, userindexfield::name.width - 1);

    std::int64_t size = s.userFile->size();
    if (size < 0) return AddUserResult::WriteFailed;
    // A partial record at the end (a write cut short) is not a user: the new
    // record takes its place.
    std::int64_t numberWide = size / static_cast<std::int64_t>(kUserRecordSize);
    if (numberWide <= kMaxUserRecordNumber + 1) {
        switch (mendLastAppend(s, static_cast<std::int32_t>(numberWide), stored)) {
        case LastRecord::Whole:
            break;
        case LastRecord::TakeItsPlace:
            --numberWide;
            break;
        case LastRecord::WriteFailed:
            return AddUserResult::WriteFailed;
        }
    }
    if (lookUp(s, stored)) return AddUserResult::NameTaken;
    if (numberWide > kMaxUserRecordNumber) return AddUserResult::FileFull;
    auto number = static_cast<std::int32_t>(numberWide);
    std::int64_t recordStart = numberWide * static_cast<std::int64_t>(kUserRecordSize);

    std::int32_t previous = s.call.userRecordNumber;
    s.call.userRecordNumber = number;
    // Taking the appended bytes back is all that can be tried: should that
    // fail too, the partial record at the end is no user (see above).
    auto undo = [&] {
        (void)s.userFile->truncate(recordStart);
        s.call.userRecordNumber = previous;
        return AddUserResult::WriteFailed;
    };
    if (!saveUser(s)) return undo();
    if (!appendIndexEntry(*index, UserIndexEntry{stored, number})) return undo();
    return AddUserResult::Added;
}

}  // namespace varn
