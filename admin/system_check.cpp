/*
 * Reads a node's data files, compares them with each other and reports damage as lines of text; a
 * repair also rebuilds index files from the primary data they are derived from. runCheck makes a
 * read-only pass first and, if that found problems and --repair was given, a repairing pass and
 * another read-only pass that tells what is left. Each pass is a new Checker, whose run() calls
 * the single checks in order and gathers their lines in one CheckResult. Order matters:
 * checkLastRead needs the user records from checkUsers and the high message numbers from
 * checkMessageBase.
 */
#include "admin/system_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "admin/atomic_file.h"
#include "admin/settings.h"
#include "chat/node_chat.h"
#include "common/names.h"
#include "community/bbs_list.h"
#include "community/questionnaire.h"
#include "community/voting_booth.h"
#include "core/config_reader.h"
#include "displays/display_file.h"
#include "files/compression_method.h"
#include "files/file_index.h"
#include "files/file_record.h"
#include "files/protocol_file.h"
#include "messages/conference_record.h"
#include "messages/message_base.h"
#include "nodes/node_record.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "users/user_file.h"
#include "users/user_record.h"

namespace varn {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxListedRecords = 5;  // damaged records named one by one in a file, the rest counted

// Gives the range back in its destructor, so an early return or continue needs no unlock of its
// own. It refers to the file without owning it, so declare it after the SharedFile it belongs to.
struct Unlock {
    SharedFile& f;
    std::int64_t offset, length;
    ~Unlock() { f.unlock(offset, length); }
};

std::string tornEnd(std::int64_t size, std::size_t unit, const char* what) {
    // For 1025 bytes in units of 512 the rest is 1, giving "1 byte after the last whole record (a
    // record cut short)". Call it only when there is a rest. The article below is chosen for the
    // two words in use, record and entry.
    const std::int64_t extra = size % static_cast<std::int64_t>(unit);
    return std::to_string(extra) + (extra == 1 ? " byte" : " bytes") + " after the last whole " + what + " (" +
           (what[0] == 'e' ? "an " : "a ") + what + " cut short)";
}

// The whole of a file read through an open; false when a read failed.
bool readAll(SharedFile& f, std::vector<std::uint8_t>& out) {
    // A negative size counts as an empty file.
    out.assign(static_cast<std::size_t>(std::max<std::int64_t>(f.size(), 0)), 0);
    // An empty file succeeds without a read; otherwise a read shorter than the size is a failure,
    // so callers do not work on half a file.
    return out.empty() || f.read(0, out) == static_cast<long>(out.size());
}

// The state of one pass. The checks share it: each adds its lines to result, and the containers
// carry records from the check that reads them to the checks that compare against them.
struct Checker {
    NodeSystem& n;
    bool repair;
    // One stamp serves the whole pass, so all copies kept by one repair carry the same suffix.
    std::string stamp;
    CheckResult result;

    // The position in the vector is the record number, which is what the name index entries point
    // at.
    std::vector<UserRecord> users;                     // the whole records of the user file
    // Holds only conferences whose message base could be opened; checkLastRead skips the others.
    std::map<int, std::int32_t> highOfConference;      // conference -> its base's high message

    void problem(std::string line) { result.problems.push_back(std::move(line)); }

    // A copy of the file beside it before it is rewritten.
    bool keepCopy(const std::string& path) {
        const std::string copy = path + ".before-repair-" + stamp;
        std::error_code ec;
        // Without the copy there is no way back, so a failure here is reported and stops the
        // rewrite.
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            problem(path + ": not repaired: cannot keep a copy as " + copy + " (" + ec.message() + ")");
            return false;
        }
        result.repaired.push_back(path + ": the old bytes kept as " + copy);
        return true;
    }

    // Rewrites an open file in place with bytes (the nodes keep it open, so
    // it cannot be replaced by another file).
    bool rewrite(SharedFile& f, const std::vector<std::uint8_t>& bytes) {
        // An empty file has no bytes worth keeping, so no copy is made for it. If the copy fails,
        // the file is left as it was.
        if (f.size() > 0 && !keepCopy(f.path())) return false;
        // The new bytes go in first and the file is cut to their length afterwards, which drops
        // the old tail when the new content is shorter. Empty content skips the write and only
        // truncates. The sync comes last, so success is reported only after it.
        if ((!bytes.empty() && !f.write(0, bytes)) || !f.truncate(static_cast<std::int64_t>(bytes.size())) ||
            !f.sync()) {
            problem(f.path() + ": the repair could not be written; the copy kept holds the old bytes");
            return false;
        }
        return true;
    }

    // --- users ---------------------------------------------------------------------

    void checkUsers() {
        // Reads the user file into users, then checks the name index against it. Each early return
        // leaves users with what was read so far, possibly nothing, and checkLastRead later works
        // with just that.
        PathResult data = resolveDosPath(userDataFileName(n.s.cfg.userFileBase));
        if (!data.ok()) {
            problem(n.configPath + ":41: userFileBase: " + data.error);
            return;
        }
        std::error_code ec;
        if (!fs::is_regular_file(data.path, ec)) {
            problem(data.path + ": the user file is missing or no file");
            return;
        }
        // Deny-none sharing lets the nodes keep the file open; write access is asked for only in a
        // repair.
        auto file = SharedFile::open(data.path, repair ? Access::ReadWrite : Access::Read, Sharing::DenyNone, false);
        if (!file) {
            problem(data.path + ": cannot be opened");
            return;
        }
        struct stat st{};
        // Tests the read bit for others in the file mode. A failing stat is passed over without a
        // message.
        if (::stat(data.path.c_str(), &st) == 0 && (st.st_mode & S_IROTH))
            problem(data.path + ": readable by every user of the machine (it holds the passwords)");
        std::optional<Unlock> unlock;
        if (repair) {
            // Appends of new users wait while the index is looked at and rebuilt.
            if (!lockWithRetry(*file, kUserAppendLockOffset, 1)) {
                problem(data.path + ": a node holds the user append lock; the name index is not repaired");
                repair = false;
            } else {
                unlock.emplace(Unlock{*file, kUserAppendLockOffset, 1});
            }
        }
        const std::int64_t size = file->size();
        // Integer division leaves a torn last record out: two and a half records give a count of
        // 2, and the half is reported below.
        const std::int64_t count = size / static_cast<std::int64_t>(kUserRecordSize);
        if (size % static_cast<std::int64_t>(kUserRecordSize) != 0)
            problem(data.path + ": " + tornEnd(size, kUserRecordSize, "record"));
        users.clear();
        for (std::int64_t r = 0; r < count; ++r) {
            UserRecordBytes bytes{};
            if (file->read(r * static_cast<std::int64_t>(kUserRecordSize), bytes) != static_cast<long>(kUserRecordSize)) {
                problem(data.path + ": record " + std::to_string(r) + " cannot be read");
                // Stops here instead of skipping the record, because a gap would shift the numbers
                // of all later records and make good index entries look wrong.
                return;
            }
            users.push_back(decodeUserRecord(bytes));
        }
        // checkNameIndex runs in both modes and does the reporting; the rebuild follows only when
        // it found something and this is a repair.
        if (!checkNameIndex(data.path) && repair) rebuildNameIndex();
    }

    // True when the index is right.
    bool checkNameIndex(const std::string& dataPath) {
        // The answer comes from comparing the number of problems before and after, so whatever is
        // reported in this method, even an unreadable index file, makes the index count as wrong.
        const std::size_t before = result.problems.size();
        // Marks the records that a correct entry leads to; those left unmarked are reported at the
        // end.
        std::vector<bool> reached(users.size(), false);
        std::map<std::string, int> seen;
        // The pattern matches extensions of one character, and that last character says which
        // names the file indexes.
        for (const std::string& indexName : findFiles(n.s.cfg.userFileBase + ".?")) {
            PathResult index = resolveDosPath(userIndexFileName(n.s.cfg.userFileBase, indexName.back()));
            if (!index.ok()) continue;
            std::string bytes, error;
            if (!readWholeFile(index.path, bytes, error)) {
                problem(error);
                continue;
            }
            if (bytes.size() % kUserIndexEntrySize != 0)
                problem(index.path + ": " +
                        tornEnd(static_cast<std::int64_t>(bytes.size()), kUserIndexEntrySize, "entry"));
            // The bound admits whole entries only, so a torn end reported above is not decoded.
            for (std::size_t at = 0; at + kUserIndexEntrySize <= bytes.size(); at += kUserIndexEntrySize) {
                UserIndexEntryBytes raw{};
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kUserIndexEntrySize, raw.begin());
                const UserIndexEntry e = decodeUserIndexEntry(raw);
                const std::string where =
                    index.path + ": entry " + std::to_string(at / kUserIndexEntrySize) + " (" + e.name + ")";
                // The first letter of the name must match the extension, with case ignored. An
                // entry for BOB belongs in the file ending in B or b; in any other file it is
                // reported.
                if (e.name.empty() || std::toupper(static_cast<unsigned char>(e.name[0])) !=
                                          std::toupper(static_cast<unsigned char>(indexName.back()))) {
                    problem(where + ": a name that does not belong in this index");
                    continue;
                }
                // This range test protects the indexing of users just below. With 10 user records
                // the valid numbers are 0 to 9.
                if (e.recordNumber < 0 || e.recordNumber >= static_cast<std::int32_t>(users.size())) {
                    problem(where + ": points at record " + std::to_string(e.recordNumber) +
                            ", past the user file's " + std::to_string(users.size()) + " records");
                    continue;
                }
                const std::string& holder = users[static_cast<std::size_t>(e.recordNumber)].name;
                // The record exists but holds another name, so the entry would lead a lookup to
                // the wrong user.
                if (holder != e.name) {
                    problem(where + ": points at record " + std::to_string(e.recordNumber) + ", which holds " +
                            (holder.empty() ? std::string("no name") : holder));
                    continue;
                }
                // The count is compared with exactly 2, so a name listed three times is still
                // reported once. Only entries that point at a record of the right name get this
                // far.
                if (++seen[e.name] == 2) problem(where + ": the name is listed again (the first entry counts)");
                reached[static_cast<std::size_t>(e.recordNumber)] = true;
            }
        }
        // Here each record needs an entry of its own, even when two records share a name. The file
        // base differs: there only the first record of a name needs one.
        for (std::size_t r = 0; r < users.size(); ++r)
            if (!reached[r] && isIndexableFirstCharacter(users[r].name.empty() ? '\0' : users[r].name[0]))
                problem(dataPath + ": record " + std::to_string(r) + " (" + users[r].name +
                        ") has no name index entry");
        return result.problems.size() == before;
    }

    // Every index file again from the user file: an entry for each record
    // in record order (so the first record of a name still counts).
    void rebuildNameIndex() {
        std::map<char, std::vector<std::uint8_t>> files;
        // Index files already present start with an empty list. One that no user needs any more is
        // therefore emptied below instead of keeping its old entries.
        for (const std::string& indexName : findFiles(n.s.cfg.userFileBase + ".?")) files[indexName.back()];
        for (std::size_t r = 0; r < users.size(); ++r) {
            const std::string& name = users[r].name;
            // Records without a name, or with a first character that has no index, get no entry;
            // checkNameIndex uses the same character test.
            if (name.empty() || !isIndexableFirstCharacter(name[0])) continue;
            const UserIndexEntryBytes e = encodeUserIndexEntry({name, static_cast<std::int32_t>(r)});
            // An index file already there keeps the case of its name.
            char key = name[0];
            // If a file for b exists and the name starts with B, the entry goes to b, so no second
            // index file for the same letter is started.
            for (const auto& [c, bytes] : files)
                if (std::toupper(static_cast<unsigned char>(c)) == std::toupper(static_cast<unsigned char>(key)))
                    key = c;
            std::vector<std::uint8_t>& out = files[key];
            out.insert(out.end(), e.begin(), e.end());
        }
        for (const auto& [c, bytes] : files) {
            PathResult p = resolveDosPath(userIndexFileName(n.s.cfg.userFileBase, c));
            if (!p.ok()) continue;
            // Opened so that the file is made when it is missing, which is how a lost index file
            // comes back.
            auto f = SharedFile::open(p.path, Access::ReadWrite, Sharing::DenyNone, true);
            std::vector<std::uint8_t> old;
            if (!f || !readAll(*f, old)) {
                problem(p.path + ": cannot be opened to rebuild the name index");
                continue;
            }
            // A correct file is left untouched, so it gets neither a copy nor a line among the
            // repaired ones.
            if (old == bytes) continue;
            if (f->size() == 0 && bytes.empty()) continue;
            const bool existed = !old.empty();
            // With no old bytes there is nothing to copy or cut, so a plain write is enough, and
            // the message says made instead of rebuilt.
            if (!existed) {
                if (!f->write(0, bytes) || !f->sync()) problem(p.path + ": the new name index cannot be written");
                else result.repaired.push_back(p.path + ": name index made from the user file");
                continue;
            }
            if (rewrite(*f, bytes)) result.repaired.push_back(p.path + ": name index rebuilt from the user file");
        }
    }

    // --- conferences and message bases -----------------------------------------------

    std::vector<ConferenceRecord> conferences() {
        // The position in this vector is the conference number. An empty result means that no
        // message base or list is checked.
        std::vector<ConferenceRecord> out;
        PathResult p = resolveDosPath(n.s.cfg.conferenceFile);
        std::error_code ec;
        if (!p.ok() || !fs::is_regular_file(p.path, ec)) return out;  // config check names it
        auto f = SharedFile::open(p.path, Access::Read, Sharing::DenyNone, false);
        if (!f) {
            problem(p.path + ": cannot be opened");
            return out;
        }
        const std::int64_t size = f->size();
        if (size == 0) problem(p.path + ": no conference (conference 0 is needed)");
        if (size % static_cast<std::int64_t>(kConferenceRecordSize) != 0)
            problem(p.path + ": " + tornEnd(size, kConferenceRecordSize, "record"));
        for (std::int64_t c = 0; c < size / static_cast<std::int64_t>(kConferenceRecordSize); ++c) {
            ConferenceRecordBytes bytes{};
            if (f->read(c * static_cast<std::int64_t>(kConferenceRecordSize), bytes) !=
                static_cast<long>(kConferenceRecordSize)) {
                problem(p.path + ": record " + std::to_string(c) + " cannot be read");
                // Ends the loop instead of skipping the record: a gap would give each later
                // conference the wrong number. Those read before it are still returned and
                // checked.
                break;
            }
            out.push_back(decodeConferenceRecord(bytes));
        }
        return out;
    }

    // The headers from record 1 to nextFreeRecord, each followed by its text:
    // the record of the newest copy of each number. False when the chain
    // breaks (reported).
    bool walkHeaders(MessageBase& base, const std::string& where, std::int64_t records,
                     std::map<std::int32_t, std::int32_t>& newest) {
        const MessageFileHeader& h = base.fileHeader();
        // Record 0 is the file header, so messages start at record 1.
        std::int32_t r = 1;
        // nextFreeRecord is where the next message would be written, so the walk ends in front of
        // it. The second bound keeps it inside the file.
        while (r < h.nextFreeRecord && r < records) {
            std::optional<MessageHeader> m = base.readMessageHeader(r);
            if (!m) {
                problem(where + ": record " + std::to_string(r) + " cannot be read");
                return false;
            }
            // There is no marker that tells a header from a text record, so a message number
            // outside the base's range is taken as a sign that the chain has gone wrong. max
            // raises a low number of 0 to 1, so number 0 is refused as well.
            if (m->number < std::max(h.lowMessageNumber, 1) || m->number > h.highMessageNumber) {
                problem(where + ": record " + std::to_string(r) + " should hold a header but holds no message of " +
                        std::to_string(h.lowMessageNumber) + "-" + std::to_string(h.highMessageNumber) +
                        " (number " + std::to_string(m->number) + ")");
                return false;
            }
            // A header takes one record and its text blocks follow it: a header at record 1 with 3
            // text blocks puts the next header at record 5. The sum is made in 64 bits so that it
            // cannot overflow before it is tested.
            const std::int64_t next = static_cast<std::int64_t>(r) + 1 + m->textBlocks;
            if (next > records) {
                problem(where + ": message " + std::to_string(m->number) + " at record " + std::to_string(r) + ": its " +
                        std::to_string(m->textBlocks) + " text blocks run past the end of the file (" +
                        std::to_string(records) + " records)");
                return false;
            }
            // Assignment replaces an earlier entry, so when a number occurs twice the later record
            // in the file wins.
            newest[m->number] = r;
            r = static_cast<std::int32_t>(next);
        }
        return true;
    }

    // Checks one conference's message base in three steps: the counters in the file header, the
    // chain of headers in the message file, and the index record of each message number. Each step
    // relies on the one before, so wrong counters cause the later two to be skipped. In a repair
    // the results of the walk and the index records read here are handed to rebuildMessageIndex.
    void checkMessageBase(int conference, const ConferenceRecord& c) {
        const std::string label = "conference " + std::to_string(conference) + " (" + c.name + ")";
        PathResult dat = resolveDosPath(c.messageBasePath + ".DAT");
        PathResult ndx = resolveDosPath(c.messageBasePath + ".NDX");
        if (!dat.ok() || !ndx.ok()) {
            problem(label + ": message base " + c.messageBasePath + ": " + (dat.ok() ? ndx.error : dat.error));
            return;
        }
        std::error_code ec;
        if (!fs::exists(dat.path, ec)) {
            problem(dat.path + ": " + label + ": no message file (a node makes an empty one at the first join)");
            return;
        }
        // A plain check ends here, while a repair goes on, because the open below then makes the
        // missing index file and the rebuild fills it.
        if (!repair && !fs::exists(ndx.path, ec)) {
            problem(ndx.path + ": " + label + ": no index file (it can be rebuilt from the message file)");
            return;
        }
        const Access access = repair ? Access::ReadWrite : Access::Read;
        auto mf = SharedFile::open(dat.path, access, Sharing::DenyNone, false);
        auto xf = SharedFile::open(ndx.path, access, Sharing::DenyNone, repair);
        if (!mf || !xf) {
            problem((mf ? ndx.path : dat.path) + ": " + label + ": cannot be opened");
            return;
        }
        SystemClock clock;
        MessageBase base(std::move(mf), std::move(xf), std::make_unique<PlainRetry>(clock));
        // A repair takes the base's lock for the whole check, so that what was read still holds
        // when the index is written. A plain check takes no lock and only waits until the base can
        // be read.
        if (repair) {
            if (!base.lock()) {
                problem(dat.path + ": the message base lock cannot be taken; not repaired");
                return;
            }
        } else {
            base.waitUntilReadable();
        }
        // Marks where this base's problems start; a difference at the end is what triggers the
        // rebuild.
        const std::size_t before = result.problems.size();
        // A copy of the header, so all steps below compare against the same counters.
        const MessageFileHeader h = base.fileHeader();
        const std::int64_t size = base.messageFileSize();
        const std::int64_t records = size / static_cast<std::int64_t>(kMessageRecordSize);
        // Recorded before the counters are tested, so checkLastRead compares with the number as it
        // stands in the file.
        highOfConference[conference] = h.highMessageNumber;
        if (size % static_cast<std::int64_t>(kMessageRecordSize) != 0)
            problem(dat.path + ": " + tornEnd(size, kMessageRecordSize, "record"));
        // A file shorter than one record has no header to check the rest against.
        if (records == 0) {
            problem(dat.path + ": no file header (record 0)");
            return;
        }
        // Turns false when the header's numbers cannot be used. They are the bounds of the walk
        // and of the index loop, so both are left out then.
        bool counters = true;
        // The value may equal the number of records: in a file of 20 records, numbered 0 to 19, a
        // next free record of 20 means that new messages go at the end.
        if (h.nextFreeRecord < 1 || h.nextFreeRecord > records) {
            problem(dat.path + ": the next free record " + std::to_string(h.nextFreeRecord) + " is outside the file's " +
                    std::to_string(records) + " records");
            counters = false;
        }
        // A low number of 0 is accepted only with a high number of 0. An empty base may also have
        // its high number one below the low one: 11 and 10 pass, while 11 and 9 are reported.
        if (h.highMessageNumber < 0 || (h.lowMessageNumber == 0 && h.highMessageNumber != 0) ||
            (h.lowMessageNumber > 0 && h.highMessageNumber < h.lowMessageNumber - 1) || h.lowMessageNumber < 0) {
            problem(dat.path + ": the message numbers " + std::to_string(h.lowMessageNumber) + "-" +
                    std::to_string(h.highMessageNumber) + " cannot be");
            counters = false;
        }
        std::map<std::int32_t, std::int32_t> newest;
        // walkHeaders must not run on bad counters; when it is skipped, walked is false and a
        // rebuild is refused.
        const bool walked = counters && walkHeaders(base, dat.path, records, newest);

        const std::int64_t indexSize = base.indexFileSize();
        if (indexSize % static_cast<std::int64_t>(kIndexRecordSize) != 0)
            problem(ndx.path + ": " + tornEnd(indexSize, kIndexRecordSize, "record"));
        // With a low and high number of 0 this gives 1, so the loop below does not run.
        const std::int32_t first = std::max(h.lowMessageNumber, 1);
        int listed = 0, more = 0;
        // Names the first five damaged records and counts the rest: with 12 damaged ones, five
        // lines follow each other and a last line speaks of 7 more.
        auto bad = [&](std::string line) {
            if (listed++ < kMaxListedRecords) problem(std::move(line));
            else ++more;
        };
        std::vector<IndexRecord> index;  // low..high as they are (a missing one as headerRecord 0)
        if (counters && h.highMessageNumber >= first) {
            for (std::int32_t m = first; m <= h.highMessageNumber; ++m) {
                std::optional<IndexRecord> x = base.readIndexRecord(m);
                const std::string where = ndx.path + ": message " + std::to_string(m);
                if (!x) {
                    bad(where + ": no index record (the index ends before the high message " +
                        std::to_string(h.highMessageNumber) + ")");
                    // Keeps the vector in step with the message numbers, so that the record of
                    // message m is at m - first. rebuildMessageIndex indexes it that way.
                    index.emplace_back();
                    continue;
                }
                // Added before the tests below, so damaged records are kept too and the positions
                // stay right.
                index.push_back(*x);
                if (x->headerRecord == 0) continue;  // a message deleted for good
                // Record 0 is the file header, and the last valid record is records - 1, so the
                // number must lie between 1 and that.
                if (x->headerRecord < 1 || x->headerRecord >= records) {
                    bad(where + ": points at record " + std::to_string(x->headerRecord) + ", past the message file's " +
                        std::to_string(records) + " records");
                    continue;
                }
                // The header that the index leads to must carry the same message number; otherwise
                // a reader asking for m would get another message.
                std::optional<MessageHeader> m2 = base.readMessageHeader(x->headerRecord);
                if (!m2 || m2->number != m) {
                    bad(where + ": points at record " + std::to_string(x->headerRecord) + ", which holds " +
                        (m2 ? "message " + std::to_string(m2->number) : std::string("no header")));
                    continue;
                }
                // The position is right here, but the fields copied from the header into the index
                // no longer match it.
                if (indexFieldsDiffer(*m2, *x)) bad(where + ": the index record disagrees with its header");
            }
        }
        if (more > 0) problem(ndx.path + ": and " + std::to_string(more) + " more damaged index records");
        // Counts damage found in the message file as well, such as a torn end. That alone does not
        // change the index: the rebuild compares the bytes and leaves an equal file untouched.
        const bool damaged = result.problems.size() != before;
        if (damaged && repair) rebuildMessageIndex(base, ndx.path, h, walked, newest, index);
        base.unlock();
    }

    // The index records low..high from the newest header of each number; a
    // number without a header keeps a deleted record.
    void rebuildMessageIndex(MessageBase& base, const std::string& path, const MessageFileHeader& h, bool walked,
                             const std::map<std::int32_t, std::int32_t>& newest, const std::vector<IndexRecord>& old) {
        // A broken chain means that newest is incomplete, and an index made from it would drop
        // messages that are still in the file. walked is true only with good counters, so past
        // this point old has a record for each number from first to the high one.
        if (!walked) {
            problem(path + ": not repaired: the message file's headers cannot be followed to rebuild it");
            return;
        }
        std::vector<std::uint8_t> bytes;
        const std::int32_t first = std::max(h.lowMessageNumber, 1);
        for (std::int32_t m = first; m <= h.highMessageNumber; ++m) {
            IndexRecord x;
            // The record as it was found, or the empty placeholder where the index was too short.
            const IndexRecord& was = old[static_cast<std::size_t>(m - first)];
            const auto at = newest.find(m);
            // A record deleted for good stays deleted; a message no header holds is one.
            const bool keepDeleted = was.headerRecord == 0 && !was.from.empty();
            // Three cases. A message with a header gets a record made from that header, and one
            // deleted for good keeps its old record even if its header is still in the message
            // file, so it does not come back. With neither, x stays an empty record, which holds
            // the place of that number.
            if (at != newest.end() && !keepDeleted) {
                if (std::optional<MessageHeader> hd = base.readMessageHeader(at->second))
                    x = indexRecordFor(*hd, at->second);
            } else if (keepDeleted) {
                x = was;
            }
            // A record is added for each number in turn, even for a missing message, because a
            // record's place in the index is what ties it to its message number.
            const IndexRecordBytes b = encodeIndexRecord(x);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        auto f = SharedFile::open(path, Access::ReadWrite, Sharing::DenyNone, false);
        if (!f) {
            problem(path + ": cannot be opened to rebuild it");
            return;
        }
        std::vector<std::uint8_t> current;
        // The current bytes are needed for the comparison below, so an unreadable index is not
        // overwritten.
        if (!readAll(*f, current)) {
            problem(path + ": cannot be read to rebuild it");
            return;
        }
        // Nothing is copied or written when the index already matches, which happens when the
        // damage was only in the message file.
        if (current == bytes) return;
        // The new content ends at the high message, so a torn end or extra records after it are
        // cut off.
        if (rewrite(*f, bytes))
            result.repaired.push_back(path + ": message index rebuilt from the headers (" +
                                      std::to_string(bytes.size() / kIndexRecordSize) + " records)");
    }

    void checkLastRead() {
        // Resolved only to name the file in the messages; the records come from users.
        PathResult data = resolveDosPath(userDataFileName(n.s.cfg.userFileBase));
        for (std::size_t r = 0; r < users.size(); ++r)
            for (const auto& [conference, high] : highOfConference) {
                const std::int32_t last = users[r].lastReadMessage[static_cast<std::size_t>(conference)];
                // Equal is fine and means that the user has read everything: with a high message
                // of 120, a pointer of 120 passes and 121 is reported.
                if (last > high)
                    problem(data.path + ": record " + std::to_string(r) + " (" + users[r].name + "): the last message read in conference " +
                            std::to_string(conference) + " is " + std::to_string(last) + ", past the base's high message " +
                            std::to_string(high));
            }
    }

    // --- the file base -------------------------------------------------------------

    std::vector<FileRecord> fileRecords;  // the whole records of the file base's data file
    std::vector<bool> usableFileName;     // per record: a name a lookup can find (garbled ones get no entry)

    // The file base's data file and its index files: records cut short or
    // without a usable name, stored files that are gone, index entries that
    // point past the data file, at a record of another name, or sit in the
    // file of another first character, and records no entry reaches. With
    // repair the index files are made again from the data file, under the
    // data file's append lock (no upload takes a number meanwhile) and each
    // index file's own lock.
    void checkFileBase() {
        PathResult data = resolveDosPath(n.s.cfg.fileBaseName + ".DAT");
        if (!data.ok()) {
            problem(n.configPath + ":30: fileBaseName: " + data.error);
            return;
        }
        std::error_code ec;
        if (!fs::exists(data.path, ec)) return;  // a node makes it at its start
        auto file = SharedFile::open(data.path, repair ? Access::ReadWrite : Access::Read, Sharing::DenyNone, false);
        if (!file || !fs::is_regular_file(data.path, ec)) {
            problem(data.path + ": the file base's data file cannot be opened");
            return;
        }
        std::optional<Unlock> unlock;
        if (repair) {
            if (!lockWithRetry(*file, kFileBaseAppendLockOffset, 1)) {
                problem(data.path + ": a node holds the file base's append lock; the index files are not repaired");
                repair = false;
            } else {
                unlock.emplace(Unlock{*file, kFileBaseAppendLockOffset, 1});
            }
        }
        // The whole file is read at once, so all records and the index comparison rest on the same
        // bytes.
        std::vector<std::uint8_t> all;
        if (!readAll(*file, all)) {
            problem(data.path + ": cannot be read");
            return;
        }
        if (all.size() % kFileRecordSize != 0)
            problem(data.path + ": " + tornEnd(static_cast<std::int64_t>(all.size()), kFileRecordSize, "record"));
        fileRecords.clear();
        usableFileName.clear();
        int listed = 0, more = 0;
        auto bad = [&](std::string line) {
            if (listed++ < kMaxListedRecords) problem(std::move(line));
            else ++more;
        };
        // Steps by whole records; a torn end was reported above and is not decoded.
        for (std::size_t at = 0; at + kFileRecordSize <= all.size(); at += kFileRecordSize) {
            const std::span<const std::uint8_t, kFileRecordSize> raw(all.data() + at, kFileRecordSize);
            fileRecords.push_back(decodeFileRecord(raw));
            const FileRecord& r = fileRecords.back();
            const std::string where = data.path + ": record " + std::to_string(at / kFileRecordSize);
            // A name is unusable when it is empty, when byte width - 1 of the record is not zero,
            // or when it holds a control character or 0x7F. The cast to unsigned char lets bytes
            // from 0x80 up pass.
            const bool badName = r.fileName.empty() || raw[filefield::fileName.width - 1] != 0 ||
                                 std::any_of(r.fileName.begin(), r.fileName.end(), [](char c) {
                                     return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                                 });
            // Added for each record before the continue, so this vector stays parallel to
            // fileRecords.
            usableFileName.push_back(!badName);
            if (badName) {
                bad(where + ": no usable file name (a partial or garbled record)");
                continue;
            }
            const PathResult stored = resolveDosPath(r.location);
            // A missing stored file is only reported. The record keeps its index entry in a
            // rebuild, because its name is still usable.
            if (!stored.ok() || !fs::is_regular_file(stored.path, ec))
                bad(where + " (" + r.fileName + "): the stored file " +
                    (r.location.empty() ? std::string("(no location)") : r.location) + " is missing");
        }
        if (more > 0) problem(data.path + ": and " + std::to_string(more) + " more damaged records");
        // Runs after fileRecords and usableFileName are complete, since both the index check and
        // the rebuild work from them.
        if (!checkFileIndexes(data.path) && repair) rebuildFileIndexes();
    }

    // The first record of each name: the one a lookup finds.
    std::map<std::string, std::int32_t> firstRecordOfName() const {
        // emplace leaves an existing key alone, so with records 3 and 7 of the same name the map
        // keeps 3.
        std::map<std::string, std::int32_t> first;
        for (std::size_t r = 0; r < fileRecords.size(); ++r)
            if (usableFileName[r])
                first.emplace(fileRecords[r].fileName, static_cast<std::int32_t>(r));
        return first;
    }

    // True when every index file is right.
    bool checkFileIndexes(const std::string& dataPath) {
        // As in checkNameIndex, the result is whether this method added a problem.
        const std::size_t before = result.problems.size();
        std::vector<bool> reached(fileRecords.size(), false);
        for (const std::string& indexName : findFiles(n.s.cfg.fileBaseName + ".?")) {
            const char key = indexName.back();
            const auto path = indexFilePath(n.s.cfg.fileBaseName, key);
            if (!path) continue;  // no lookup reads it
            std::string bytes, error;
            if (!readWholeFile(*path, bytes, error)) {
                problem(error);
                continue;
            }
            if (bytes.size() % kFileIndexEntrySize != 0)
                problem(*path + ": " + tornEnd(static_cast<std::int64_t>(bytes.size()), kFileIndexEntrySize, "entry"));
            // Counted afresh for each index file, so one badly damaged file does not use up the
            // lines of the next.
            int listed = 0, more = 0;
            auto bad = [&](std::string line) {
                if (listed++ < kMaxListedRecords) problem(std::move(line));
                else ++more;
            };
            std::set<std::string> seen;
            // Only the extension is raised to upper case. The name in the entry is compared as it
            // stands, so an entry that begins with a lower-case letter is reported.
            const char expected = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
            for (std::size_t at = 0; at + kFileIndexEntrySize <= bytes.size(); at += kFileIndexEntrySize) {
                FileIndexEntryBytes raw{};
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kFileIndexEntrySize, raw.begin());
                const FileIndexEntry e = decodeFileIndexEntry(raw);
                const std::string where =
                    *path + ": entry " + std::to_string(at / kFileIndexEntrySize) + " (" + e.fileName + ")";
                if (e.fileName.empty() || e.fileName[0] != expected) {
                    bad(where + ": a name that does not begin with " + std::string(1, expected) +
                        " does not belong in this index");
                    continue;
                }
                // Keeps the indexing of fileRecords below within its bounds.
                if (e.recordNumber < 0 || e.recordNumber >= static_cast<std::int32_t>(fileRecords.size())) {
                    bad(where + ": points at record " + std::to_string(e.recordNumber) + ", past the data file's " +
                        std::to_string(fileRecords.size()) + " records");
                    continue;
                }
                const FileRecord& r = fileRecords[static_cast<std::size_t>(e.recordNumber)];
                if (r.fileName != e.fileName) {
                    bad(where + ": points at record " + std::to_string(e.recordNumber) + ", which holds " +
                        (r.fileName.empty() ? std::string("no name") : r.fileName));
                    continue;
                }
                // A second entry for a name is reported and does not mark its record as reached.
                // The set is filled only by entries that point at a record of the right name, so a
                // damaged entry in front does not make a good one look like a repeat.
                if (!seen.insert(e.fileName).second) {
                    bad(where + ": the name is listed again (the first entry counts)");
                    continue;
                }
                // No continue follows: the entry has stale details but still leads to its record,
                // so the record counts as reached.
                if (indexEntryOf(r, e.recordNumber) != e)
                    bad(where + ": the directory or upload date disagrees with record " +
                        std::to_string(e.recordNumber));
                reached[static_cast<std::size_t>(e.recordNumber)] = true;
            }
            if (more > 0) problem(*path + ": and " + std::to_string(more) + " more damaged entries");
        }
        int listed = 0, more = 0;
        // Only the first record of each name needs an entry. If records 3 and 7 share a name and
        // the index points at 7, record 3 is reported here, although the entry itself passed the
        // tests above.
        for (const auto& [name, r] : firstRecordOfName()) {
            if (reached[static_cast<std::size_t>(r)] || !indexCharacterAllowed(name[0])) continue;
            if (listed++ < kMaxListedRecords)
                problem(dataPath + ": record " + std::to_string(r) + " (" + name + ") has no index entry");
            else
                ++more;
        }
        if (more > 0) problem(dataPath + ": and " + std::to_string(more) + " more records without an index entry");
        return result.problems.size() == before;
    }

    // Every index file again from the data file: an entry for the first
    // record of each name, in record order (the order uploads appended them).
    // Index files no record needs any more are emptied, not removed.
    void rebuildFileIndexes() {
        std::map<char, std::vector<std::uint8_t>> files;
        // Present index files start out empty, so those that get no entry are cut to nothing
        // below. Extensions that no lookup uses are left alone.
        for (const std::string& indexName : findFiles(n.s.cfg.fileBaseName + ".?"))
            if (indexCharacterAllowed(indexName.back())) files[indexName.back()];
        std::set<std::string> done;
        for (std::size_t r = 0; r < fileRecords.size(); ++r) {
            const FileRecord& rec = fileRecords[r];
            // insert is tried last, so a name is marked as done only by a record that gets an
            // entry; later records of that name are then skipped.
            if (!usableFileName[r] || !indexCharacterAllowed(rec.fileName[0]) || !done.insert(rec.fileName).second)
                continue;
            const FileIndexEntryBytes e = encodeFileIndexEntry(indexEntryOf(rec, static_cast<std::int32_t>(r)));
            char key = rec.fileName[0];
            // Uses the file already there for this letter, whatever the case of its extension,
            // instead of starting another.
            for (const auto& [c, bytes] : files)
                if (std::toupper(static_cast<unsigned char>(c)) == static_cast<unsigned char>(key)) key = c;
            std::vector<std::uint8_t>& out = files[key];
            out.insert(out.end(), e.begin(), e.end());
        }
        for (const auto& [c, bytes] : files) {
            const auto path = indexFilePath(n.s.cfg.fileBaseName, c);
            if (!path) continue;
            // The file is made when it is missing, so an index that was lost can be written again.
            auto f = SharedFile::open(*path, Access::ReadWrite, Sharing::DenyNone, true);
            if (!f) {
                problem(*path + ": cannot be opened to rebuild the index");
                continue;
            }
            // The writers of this index file wait while it is rewritten.
            if (!lockWithRetry(*f, kFileIndexAppendLockOffset, 1)) {
                problem(*path + ": a node holds the index file's lock; it is not repaired");
                continue;
            }
            // Declared after f, so it is destroyed first and the range is released while the file
            // is still open. It also covers each continue below.
            const Unlock unlock{*f, kFileIndexAppendLockOffset, 1};
            // Read after the lock is taken, so the comparison sees what the last writer left.
            std::vector<std::uint8_t> old;
            if (!readAll(*f, old)) {
                problem(*path + ": cannot be read to rebuild the index");
                continue;
            }
            if (old == bytes) continue;
            // A new or empty index needs neither a copy nor a truncation, so it is written
            // directly.
            if (old.empty()) {
                if (!f->write(0, bytes) || !f->sync()) problem(*path + ": the new index cannot be written");
                else result.repaired.push_back(*path + ": index made from the file base's data file");
                continue;
            }
            // rewrite reports its own failures, so only success adds a line here. An index left
            // without entries shows as "0 entries".
            if (rewrite(*f, bytes))
            {
                const std::size_t entries = bytes.size() / kFileIndexEntrySize;
                result.repaired.push_back(*path + ": index rebuilt from the file base's data file (" +
                                          std::to_string(entries) + (entries == 1 ? " entry)" : " entries)"));
            }
        }
    }

    // The conferences' lists: an upload directory, a directory list file or
    // a display list the conference names but that is not there.
    void checkConferenceLists(const std::vector<ConferenceRecord>& confs) {
        std::error_code ec;
        for (std::size_t c = 0; c < confs.size(); ++c) {
            const ConferenceRecord& r = confs[c];
            const std::string where = "conference " + std::to_string(c) + " (" + r.name + ")";
            if (!r.uploadDir.empty()) {
                const PathResult p = resolveDosPath(r.uploadDir);
                // An upload directory that is set must exist as a directory; an empty setting
                // passes, as the outer test shows.
                if (!p.ok() || !fs::is_directory(p.path, ec))
                    problem(where + ": the upload directory " + r.uploadDir + " is missing");
            }
            // A list is shown only where there is something to list.
            auto there = [&](const std::string& dos) {
                const PathResult p = resolveDosPath(dos);
                return !dos.empty() && p.ok() && fs::is_regular_file(p.path, ec);
            };
            // The entries refer to the strings in r without copying them, which holds because r
            // outlives the loop below.
            const struct {
                const char* what;
                const std::string& file;
                bool used;
            } lists[] = {
                {"directory list file", r.fileAreaListFile, usableFileAreaCount(r) > 0},
                {"questionnaire list file", r.questionnaireListFile, there(r.questionnaireFile)},
                {"voting booth list file", r.votingListFile, there(r.votingFile)},
            };
            // A list is reported only if it is named, there is something to list, and no display
            // file is found for it. A conference without a voting file, for example, may name a
            // voting list that does not exist.
            for (const auto& l : lists)
                if (l.used && !l.file.empty() && !displayFileExists(n.s, l.file))
                    problem(where + ": the " + l.what + " " + l.file + " is missing");
        }
    }

    // --- the transfer protocols and compression methods --------------------------------

    // The whole records of a file of fixed records (nullopt when it is not
    // there: the node then has none), reporting a torn end.
    std::optional<std::vector<std::uint8_t>> recordFile(const std::string& dosPath, std::size_t unit,
                                                         std::string& path) {
        const PathResult p = resolveDosPath(dosPath);
        std::error_code ec;
        // An empty name, an unresolved path and a missing file all give nullopt without a message,
        // so callers treat the feature as not set up.
        if (dosPath.empty() || !p.ok() || !fs::exists(p.path, ec)) return std::nullopt;
        // Set only once the file is known to exist. Callers use the resolved path in messages and
        // to notice that a file was already checked.
        path = p.path;
        std::string bytes, error;
        if (!fs::is_regular_file(p.path, ec) || !readWholeFile(p.path, bytes, error)) {
            problem(p.path + ": cannot be read");
            return std::nullopt;
        }
        if (bytes.size() % unit != 0)
            problem(p.path + ": " + tornEnd(static_cast<std::int64_t>(bytes.size()), unit, "record"));
        // Drops the torn end, so callers can step through by unit and take spans of fixed size
        // without a bounds test: 1000 bytes in units of 300 give 900 bytes, and the other 100 are
        // reported.
        std::vector<std::uint8_t> out(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(bytes.size() % unit));
        return out;
    }

    void checkProtocolFile() {
        std::string path;
        const auto all = recordFile(n.s.cfg.protocolFile, kProtocolRecordSize, path);
        if (!all) return;
        // Filled only with letters that can be chosen, so a bad letter used twice is reported as
        // bad both times and not as repeated.
        std::set<char> letters;
        for (std::size_t at = 0; at < all->size(); at += kProtocolRecordSize) {
            const ProtocolRecord r =
                decodeProtocolRecord(std::span<const std::uint8_t, kProtocolRecordSize>(all->data() + at, kProtocolRecordSize));
            const std::string where = path + ": record " + std::to_string(at / kProtocolRecordSize);
            const auto u = static_cast<unsigned char>(r.letter);
            // The tests form one chain, so a record gets at most one message, the first that
            // applies. Space, control characters, bytes from 0x7F up and lower-case letters are
            // refused here. The letter is entered in the set before the commands are looked at, so
            // a record without commands still takes its letter.
            if (u <= 0x20 || u >= 0x7F || (r.letter >= 'a' && r.letter <= 'z'))
                problem(where + ": the letter " + std::to_string(u) + " cannot be chosen");
            else if (r.letter == kNoProtocol)
                problem(where + " (" + r.name + "): the letter N means no protocol and cannot be chosen");
            else if (!letters.insert(r.letter).second)
                problem(where + " (" + r.name + "): the letter " + std::string(1, r.letter) +
                        " is listed again (the first record counts)");
            else if (r.uploadCommand.empty() && r.downloadCommand.empty())
                problem(where + " (" + r.name + "): no command to send or receive");
        }
    }

    void checkCompressionFile() {
        std::string path;
        const auto all = recordFile(n.s.cfg.compressionFile, kCompressionMethodRecordSize, path);
        if (!all) return;
        // Holds the extensions in upper case, so zip and ZIP count as the same.
        std::set<std::string> extensions;
        for (std::size_t at = 0; at < all->size(); at += kCompressionMethodRecordSize) {
            const CompressionMethodRecord r = decodeCompressionMethodRecord(
                std::span<const std::uint8_t, kCompressionMethodRecordSize>(all->data() + at, kCompressionMethodRecordSize));
            const std::string where = path + ": record " + std::to_string(at / kCompressionMethodRecordSize);
            // An extension must consist of visible ASCII characters without a dot; a space, a
            // control character or a byte from 0x7F up makes it unusable.
            const bool usable = !r.extension.empty() && std::all_of(r.extension.begin(), r.extension.end(), [](char c) {
                return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F && c != '.';
            });
            if (!usable)
                problem(where + ": no usable extension");
            else if (!extensions.insert(toUpper(r.extension)).second)
                problem(where + " (" + r.extension + "): the extension is listed again (the first record counts)");
            else if (r.listCommand.empty() && r.compressCommand.empty() && r.extractCommand.empty() &&
                     r.testCommand.empty())
                problem(where + " (" + r.extension + "): no command");
        }
    }

    // --- questionnaires, voting booths, the BBS list ---------------------------------

    void checkQuestionnaires(const std::vector<ConferenceRecord>& confs) {
        // Holds the paths already seen, so the records of a file that several conferences share
        // are checked once.
        std::set<std::string> done;
        std::error_code ec;
        for (const ConferenceRecord& c : confs) {
            std::string path;
            const auto all = recordFile(c.questionnaireFile, kQuestionnaireRecordSize, path);
            if (!all || !done.insert(path).second) continue;
            // The messages number questionnaires from 1, so the one at offset 0 is questionnaire
            // 1.
            for (std::size_t at = 0; at < all->size(); at += kQuestionnaireRecordSize) {
                const QuestionnaireRecord q = decodeQuestionnaireRecord(
                    std::span<const std::uint8_t, kQuestionnaireRecordSize>(all->data() + at, kQuestionnaireRecordSize));
                const std::string where =
                    path + ": questionnaire " + std::to_string(at / kQuestionnaireRecordSize + 1) + " (" + q.name + ")";
                const PathResult script = resolveDosPath(q.scriptFile);
                // The script has to exist, because it is what a questionnaire runs from.
                if (q.scriptFile.empty() || !script.ok() || !fs::is_regular_file(script.path, ec))
                    problem(where + ": the script " + q.scriptFile + " is missing");
                const PathResult answers = resolveDosPath(q.answerFile);
                // The answer file is held to less than the script: its path must resolve, but it
                // may be absent. Something that exists there and is not a regular file, such as a
                // directory, is reported.
                if (q.answerFile.empty() || !answers.ok())
                    problem(where + ": the answer file " + q.answerFile + " cannot be used" +
                            (answers.ok() ? std::string() : " (" + answers.error + ")"));
                else if (fs::exists(answers.path, ec) && !fs::is_regular_file(answers.path, ec))
                    problem(where + ": the answer file " + answers.path + " is no file");
            }
        }
    }

    void checkVotingBooths(const std::vector<ConferenceRecord>& confs) {
        // Two sets, because booth files can be shared between conferences and vote files between
        // booths.
        std::set<std::string> done, votesDone;
        for (const ConferenceRecord& c : confs) {
            std::string path;
            const auto all = recordFile(c.votingFile, kVotingBoothRecordSize, path);
            if (!all || !done.insert(path).second) continue;
            for (std::size_t at = 0; at < all->size(); at += kVotingBoothRecordSize) {
                const VotingBoothRecord booth = decodeVotingBoothRecord(
                    std::span<const std::uint8_t, kVotingBoothRecordSize>(all->data() + at, kVotingBoothRecordSize));
                std::string votesPath;
                const auto votes = recordFile(booth.voteFile, kVoteRecordSize, votesPath);
                // A vote file named by several booths is checked against the first of them only. A
                // booth without a vote file is passed over.
                if (!votes || !votesDone.insert(votesPath).second) continue;
                const int choices = booth.choiceCount();
                int listed = 0, more = 0;
                for (std::size_t v = 0; v < votes->size(); v += kVoteRecordSize) {
                    const VoteRecord vote =
                        decodeVoteRecord(std::span<const std::uint8_t, kVoteRecordSize>(votes->data() + v, kVoteRecordSize));
                    // Choices count from 1. In a booth with 4 choices, votes 1 to 4 pass, while 0
                    // and 5 are reported.
                    if (vote.choice >= 1 && vote.choice <= choices) continue;
                    if (listed++ < kMaxListedRecords)
                        problem(votesPath + ": vote " + std::to_string(v / kVoteRecordSize) + " (" + vote.voter +
                                "): choice " + std::to_string(vote.choice) + " is past the booth's " +
                                std::to_string(choices) + " choices (" + booth.topic + ")");
                    else
                        ++more;
                }
                if (more > 0) problem(votesPath + ": and " + std::to_string(more) + " more votes past the booth");
            }
        }
    }

    void checkBbsList() {
        std::string path;
        // The records are not decoded. The call is made for the messages recordFile adds about an
        // unreadable file or a torn end, and its result is dropped.
        recordFile(n.s.cfg.bbsListFile, kBbsListRecordSize, path);
    }

    // --- the node information file and the chat file ---------------------------------

    static bool validStatus(std::uint8_t s) {
        // Accepts 0, the range 1 to 99 and the named status values; any other byte makes the
        // record count as damaged.
        return s == 0 || (s >= 1 && s <= 99) || s == nodeAvailableForChat || s == nodeUnavailableForChat ||
               s == nodeEnteringMessage || s == nodeInDoor || s == nodeInRemoteDos || s == nodeTransferring ||
               s == nodeChatMainChannel || s == nodeWaitingForCalls || s == nodeChattingWithSysop ||
               s == nodeLoggingOn;
    }

    // A text field: printable characters up to a NUL within its width.
    static bool validText(const NodeRecordBytes& b, FieldSpec f) {
        for (std::size_t i = 0; i < f.width; ++i) {
            const std::uint8_t c = b[f.offset + i];
            // The text ends at the first zero byte, and what follows it in the field is not looked
            // at.
            if (c == 0) return true;
            if (c < 0x20 || c == 0x7F) return false;
        }
        // No zero byte within the width: the field has no end, so a reader would run into the next
        // one.
        return false;
    }

    // Reports only. The file is opened for reading even in a repair, as there is no primary data
    // here to rebuild a record from.
    void checkNodeFile() {
        PathResult p = resolveDosPath(n.s.cfg.nodeInfoFile);
        std::error_code ec;
        if (!p.ok() || !fs::exists(p.path, ec)) return;  // config check names a bad path; a node makes it
        auto f = SharedFile::open(p.path, Access::Read, Sharing::DenyNone, false);
        std::vector<std::uint8_t> all;
        if (!f || !readAll(*f, all)) {
            problem(p.path + ": cannot be read");
            return;
        }
        if (all.size() % kNodeRecordSize != 0)
            problem(p.path + ": " + tornEnd(static_cast<std::int64_t>(all.size()), kNodeRecordSize, "record"));
        int listed = 0, more = 0;
        // Node numbers count from 1, so record 0 belongs to node 1. The bound leaves out a torn
        // last record.
        for (std::size_t i = 0; (i + 1) * kNodeRecordSize <= all.size(); ++i) {
            NodeRecordBytes b{};
            std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(i * kNodeRecordSize), kNodeRecordSize, b.begin());
            const NodeRecord r = decodeNodeRecord(b);
            // Takes the first fault found in the record, so each damaged node gets one line. The
            // text fields are tested on the raw bytes, because the decoded strings no longer show
            // whether an end was there.
            std::string what;
            if (!validStatus(r.nodeStatus)) what = "status " + std::to_string(r.nodeStatus) + " is no status";
            else if (r.nodeCommand > nodeCommandLockOut) what = "request " + std::to_string(r.nodeCommand) + " is no request";
            else if (r.pagedToChat > 1 || r.dropRequest < 0 || r.dropRequest > 1 || r.sysopPaged < 0 || r.sysopPaged > 1)
                what = "a flag other than 0 or 1";
            else if (!validText(b, nodefield::userName) || !validText(b, nodefield::doorName) ||
                     !validText(b, nodefield::lastEventDate) || !validText(b, nodefield::lastEventTime))
                what = "a name, door or date field without its end or with control characters";
            if (what.empty()) continue;
            if (listed++ < kMaxListedRecords)
                problem(p.path + ": record of node " + std::to_string(i + 1) + ": " + what);
            else
                ++more;
        }
        if (more > 0) problem(p.path + ": and " + std::to_string(more) + " more damaged records");
    }

    // Like checkNodeFile, reads and reports without changing the file.
    void checkChatFile() {
        PathResult p = resolveDosPath(n.s.cfg.nodeChatFile);
        std::error_code ec;
        if (!p.ok() || !fs::exists(p.path, ec)) return;
        auto f = SharedFile::open(p.path, Access::Read, Sharing::DenyNone, false);
        std::vector<std::uint8_t> all;
        if (!f || !readAll(*f, all)) {
            problem(p.path + ": cannot be read");
            return;
        }
        if (all.size() % kChatRecordSize != 0)
            problem(p.path + ": " + tornEnd(static_cast<std::int64_t>(all.size()), kChatRecordSize, "record"));
        int listed = 0, more = 0;
        for (std::size_t i = 0; (i + 1) * kChatRecordSize <= all.size(); ++i) {
            // A record is three bytes: channel, kind and value. Record 4 is at bytes 12 to 14,
            // which is how the message gives its place.
            const std::uint8_t channel = all[i * 3], kind = all[i * 3 + 1], value = all[i * 3 + 2];
            // A kind of 1 to 99 is accepted with any value. From chatForcedOff up the value must
            // be 1 to 99 instead. Both need a channel of at most 99.
            const bool node = kind >= 1 && kind <= 99;
            const bool notice = kind >= chatForcedOff && value >= 1 && value <= 99;
            if (channel <= 99 && (node || notice)) continue;
            if (listed++ < kMaxListedRecords)
                problem(p.path + ": record " + std::to_string(i) + " (bytes " + std::to_string(i * 3) +
                        "-" + std::to_string(i * 3 + 2) + "): " +
                        (channel > 99 ? "channel " + std::to_string(channel) + " is no channel"
                                      : "no node wrote it (kind " + std::to_string(kind) + ", value " +
                                            std::to_string(value) + ")"));
            else
                ++more;
        }
        if (more > 0) problem(p.path + ": and " + std::to_string(more) + " more torn records");
    }

    // checkUsers and the message base loop must come before checkLastRead, which compares what
    // they gathered. conferences() is read once, and its result also serves the list,
    // questionnaire and voting checks.
    void run() {
        checkUsers();
        const std::vector<ConferenceRecord> confs = conferences();
        for (std::size_t c = 0; c < confs.size(); ++c) checkMessageBase(static_cast<int>(c), confs[c]);
        checkLastRead();
        checkNodeFile();
        checkChatFile();
        checkFileBase();
        checkConferenceLists(confs);
        checkProtocolFile();
        checkCompressionFile();
        checkQuestionnaires(confs);
        checkVotingBooths(confs);
        checkBbsList();
    }
};

// Checks VARN.DAT first, then the files it leads to. Problems are collected and printed together
// on out, while err gets only what stops the command. Exit code 0 means nothing was found or,
// after a repair, nothing is left.
int runCheck(const char* program, const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
    bool repair = false;
    for (const std::string& arg : a) {
        if (arg == "--repair") {
            repair = true;
        } else {
            err << program << ": check: wrong option " << arg << "\n";
            return kSysopUsage;
        }
    }
    NodeSystem n;
    n.configPath = nodeConfigPath();
    std::string bytes, error;
    if (!readWholeFile(n.configPath, bytes, error)) {
        err << program << ": " << error << "\n";
        return kSysopProblem;
    }
    std::vector<std::string> problems;
    // Settings are checked on the raw bytes before they are loaded, so a file too damaged to load
    // still gets its problems listed.
    for (const SettingProblem& p : checkConfigFile(bytes))
        problems.push_back(n.configPath + ":" + std::to_string(p.line) + ": " + p.name + ": " + p.problem);
    struct stat st{};
    if (::stat(n.configPath.c_str(), &st) == 0 && (st.st_mode & S_IROTH)) {
        Config c;
        // The file mode matters only when a quick logon password is set, so the settings are
        // parsed into a separate Config to look.
        if (parseConfiguration(bytes, c) == ConfigReadResult::Ok && !c.quickLogonPassword.empty())
            problems.push_back(n.configPath + ": readable by every user of the machine (it holds the quick logon password)");
    }
    // loadNodeSettings has printed why it failed; what was found so far is still shown before
    // giving up, since without settings no other file can be located.
    if (!loadNodeSettings(n, program, err)) {
        for (const std::string& p : problems) out << p << "\n";
        return kSysopProblem;
    }
    // Read-only even with --repair, so a system without problems is not opened for writing.
    CheckResult found = checkSystem(n, false);
    problems.insert(problems.end(), found.problems.begin(), found.problems.end());
    for (const std::string& p : problems) out << p << "\n";
    if (problems.empty()) {
        out << "no problems found\n";
        return kSysopOk;
    }
    if (!repair) return kSysopProblem;
    // The time is taken once, so every copy kept by this repair has the same stamp in its name.
    CheckResult fixed = checkSystem(n, true, timeStamp(n.clock));
    // Besides the rebuilt files, repaired has the lines that name the kept copies.
    for (const std::string& r : fixed.repaired) out << "repaired: " << r << "\n";
    if (fixed.repaired.empty()) out << "repaired: nothing (nothing found can be rebuilt from the primary data)\n";
    // What is still wrong, as a check sees it now.
    std::vector<std::string> left;
    // The bytes read at the start serve again, as no repair step writes VARN.DAT.
    for (const SettingProblem& p : checkConfigFile(bytes))
        left.push_back(n.configPath + ":" + std::to_string(p.line) + ": " + p.name + ": " + p.problem);
    // A new pass looks at the files themselves, so a repair is believed only if the check now
    // passes. It also shows damage that nodes caused in the meantime.
    const CheckResult after = checkSystem(n, false);
    left.insert(left.end(), after.problems.begin(), after.problems.end());
    for (const std::string& p : left) out << "still: " << p << "\n";
    if (left.empty()) out << "no problems left\n";
    return left.empty() ? kSysopOk : kSysopProblem;
}

}  // namespace

CheckResult checkSystem(NodeSystem& n, bool repair, const std::string& stamp) {
    // The initializers follow the order of Checker's data members, including the two declared
    // further down beside the file base checks. A new member must keep that order in step.
    // Starting from empty containers, a pass carries nothing over from the one before.
    Checker c{n, repair, stamp, {}, {}, {}, {}, {}};
    c.run();
    // A member of a local variable is not moved by itself on return; without std::move the lists
    // of lines would be copied.
    return std::move(c.result);
}

// The empty action name makes check a command of one word, so runSysopTool takes --repair as its
// first argument. At most one argument is allowed. The function keeps the program pointer, not a
// copy of the text, so the string must live as long as the table.
SysopCommands checkCommands(const char* program) {
    return {
        {"", {"check [--repair]",
              "Reads the node's settings, the user file with its name index, the conference\n"
              "file, each conference's message base, the last-read pointers, the node\n"
              "information file, the node chat file, the file base with its index files,\n"
              "each conference's upload directory and list files, the protocol and\n"
              "compression method files, the questionnaires, the voting booths with their\n"
              "votes and the BBS list, and lists what is damaged (exit 1 when anything is);\n"
              "nothing is changed. With --repair it then rebuilds what can be rebuilt from\n"
              "the primary data while nodes run (the name index from the user file, a message\n"
              "index from its headers, the file base's index files from its data file, each\n"
              "under the nodes' lock), keeps a copy of every file it rewrites beside it\n"
              "(.before-repair-DATE-TIME), and lists what it repaired and what is still wrong\n"
              "(exit 0 when nothing is).",
              0, 1,
              [program](const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
                  return runCheck(program, a, out, err);
              }}},
    };
}

}  // namespace varn
