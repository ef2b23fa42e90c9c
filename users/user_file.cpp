#include "users/user_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/even_block_search.h"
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
        }
    }
    bool valid() const { return length_ != 0; }
    // The first of `count` whole entries from `entries` on whose name is
    // this one; `count` when none is. Where the processor allows, the bytes
    // are searched as a block (see findBlock).
    std::size_t find(const std::uint8_t* entries, std::size_t count) const {
        if (patternAt_ >= 0 && EvenBlockSearch::available()) return findBlock(entries, count);
        return findEach(entries, count, 0);
    }

private:
    static constexpr std::size_t kOpen = ~std::size_t{0};
    // Offset of the name field in an entry. Entries are 30 bytes and a block
    // starts at an entry, so every entry starts at an even offset.
    static constexpr std::size_t kNameAt = userindexfield::name.offset;
    static_assert(kUserIndexEntrySize % 2 == 0, "entries start at even offsets");

    // The block search: the four bytes are looked for at every even place
    // of a step; a place is an entry only when its offset is that of an
    // entry's name, which is then compared whole. Entries past the steps are
    // tested one by one.
    std::size_t findBlock(const std::uint8_t* entries, std::size_t count) const {
        const std::size_t bytes = count * kUserIndexEntrySize;
        const EvenBlockSearch search(field_.data() + patternAt_);
        std::size_t at = 0;  // bytes of the block whose places have been searched
        for (;;) {
            std::uint64_t places = 0;
            at = search.next(entries, bytes, at, places);
            if (places == 0) break;
            for (; places != 0; places &= places - 1) {
                const std::size_t place = at + search.placeScale() * static_cast<std::size_t>(__builtin_ctzll(places));
                const std::size_t i = entryAt(entries, count, place);
                if (i != kOpen) return i;
            }
            at += search.stepBytes();
        }
        // Entries whose pattern place lies at `at` or beyond.
        const std::size_t first = at <= patternOffset() ? 0 : (at - patternOffset()) / kUserIndexEntrySize;
        return findEach(entries, count, first);
    }

    std::size_t patternOffset() const { return kNameAt + static_cast<std::size_t>(patternAt_); }

    // A place at byte `place` of the block: the entry it belongs to when it
    // is one whose name is this one, else kOpen.
    std::size_t entryAt(const std::uint8_t* entries, std::size_t count, std::size_t place) const {
        if (place < patternOffset()) return kOpen;
        const std::size_t from = place - patternOffset();
        const std::size_t i = from / kUserIndexEntrySize;
        if (i * kUserIndexEntrySize != from || i >= count) return kOpen;
        return std::memcmp(entries + i * kUserIndexEntrySize + kNameAt, field_.data(), length_) == 0 ? i : kOpen;
    }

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
