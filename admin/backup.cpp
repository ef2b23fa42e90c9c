/*
 * Copies the system's directory tree while other processes may be writing to it. learnFiles turns
 * the settings into a map from canonical path to copying rule, findRoot works out the top of the
 * tree from the current directory and those paths, and run walks the tree, handing regular files
 * to copyFile, which looks them up in the map. The map therefore has to be filled before the root
 * is sought. Troubles are gathered in two lists and printed after the walk: notes leave the exit
 * code alone, while a problem changes it.
 */
#include "admin/backup.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "admin/conference_admin.h"
#include "admin/node_system.h"
#include "chat/node_chat.h"
#include "messages/conference_record.h"
#include "messages/message_header.h"
#include "nodes/node_record.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "users/user_file.h"
#include "users/user_record.h"

namespace varn {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr int kReadTries = 5;    // reads of an unlocked file until two agree
constexpr std::size_t kCallersLogLine = 79;

// How a file is copied.
struct Rule {
    // Plain reads once. Locked reads under a range lock and then rereads until stable. Settled
    // rereads without a lock. WholeRecords reads once and drops a partial tail.
    enum Kind { Plain, Locked, Settled, WholeRecords } kind = Plain;
    std::string lockFile;  // Locked: the file whose range is locked (itself or its data file)
    std::int64_t lockOffset = 0, lockLength = 0;
    std::size_t record = 1;  // WholeRecords: the record size
    const char* what = "";   // for the report
};

// The map's keys and copyFile's lookups both go through here, so two spellings of one file, say by
// way of a link or a .. step, meet at one entry. weakly_canonical accepts a path whose tail does
// not exist yet; on an error the path is used as given.
std::string canonicalOf(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

// The state of one run. runBackup fills the members by position, so a member added or moved here
// must be matched in its initialiser.
struct Backup {
    const char* program;
    NodeSystem n;
    std::string root;                          // the system directory
    std::map<std::string, Rule> rules;         // canonical path -> how it is copied
    std::vector<std::string> notes, problems;  // what the SysOp must know
    std::int64_t files = 0, bytes = 0;

    // A path that does not resolve gets no rule. A later rule for the same file replaces the
    // earlier one.
    void add(const std::string& dosPath, Rule r) {
        PathResult p = resolveDosPath(dosPath);
        if (p.ok()) rules[canonicalOf(p.path)] = r;
    }

    // The shared files and how the nodes lock them.
    void learnFiles() {
        const Config& c = n.s.cfg;
        PathResult users = resolveDosPath(userDataFileName(c.userFileBase));
        if (users.ok()) {
            const std::string data = canonicalOf(users.path);
            // One byte at the append offset of the data file is the lock. The index rules below
            // name the same file and byte, so reading an index also waits for whoever holds the
            // user file's append lock.
            rules[data] = {Rule::Locked, data, kUserAppendLockOffset, 1, 1, "user file"};
            // The pattern asks for names with a one-character extension, and name.back() passes
            // that character on to build the index file's name.
            for (const std::string& name : findFiles(c.userFileBase + ".?")) {
                PathResult x = resolveDosPath(userIndexFileName(c.userFileBase, name.back()));
                if (x.ok()) rules[canonicalOf(x.path)] = {Rule::Locked, data, kUserAppendLockOffset, 1, 1, "name index"};
            }
        }
        PathResult confs = resolveDosPath(c.conferenceFile);
        if (confs.ok()) {
            const std::string path = canonicalOf(confs.path);
            rules[path] = {Rule::Locked, path, kConferenceAppendLockOffset, 1, 1, "conference file"};
            auto f = SharedFile::open(path, Access::Read, Sharing::DenyNone, false);
            // The division leaves out a partial last record, and a conference file that cannot be
            // opened counts as 0 records, which gives no message base rules.
            const std::int64_t count = f ? f->size() / static_cast<std::int64_t>(kConferenceRecordSize) : 0;
            for (std::int64_t k = 0; k < count; ++k) {
                ConferenceRecordBytes b{};
                if (f->read(k * static_cast<std::int64_t>(kConferenceRecordSize), b) != static_cast<long>(b.size()))
                    break;
                const ConferenceRecord r = decodeConferenceRecord(b);
                PathResult dat = resolveDosPath(r.messageBasePath + ".DAT");
                if (!dat.ok()) continue;
                const std::string d = canonicalOf(dat.path);
                // The message file and its index share one lock: the first kMessageRecordSize
                // bytes of the .DAT file. Conferences that share a base simply set the same entry
                // again.
                rules[d] = {Rule::Locked, d, 0, static_cast<std::int64_t>(kMessageRecordSize), 1, "message base"};
                add(r.messageBasePath + ".NDX",
                    {Rule::Locked, d, 0, static_cast<std::int64_t>(kMessageRecordSize), 1, "message base"});
            }
        }
        PathResult counter = resolveDosPath(c.callerNumberFile);
        if (counter.ok()) {
            const std::string path = canonicalOf(counter.path);
            rules[path] = {Rule::Locked, path, 0, 4, 1, "caller counter"};
        }
        add(c.nodeInfoFile, {Rule::Settled, {}, 0, 0, 1, "node information file"});
        add(c.nodeChatFile, {Rule::WholeRecords, {}, 0, 0, kChatRecordSize, "node chat file"});
        // Rules are made for all 99 numbers whether or not such a log exists. findRoot and the
        // last check in run therefore test for existence before they use one.
        for (int k = 1; k <= 99; ++k)
            add(c.callersLogBase + std::to_string(k), {Rule::WholeRecords, {}, 0, 0, kCallersLogLine, "callers log"});
    }

    // The system directory: the one above the node directory, widened until
    // it holds every shared file; a file outside the filesystem root's
    // reach is named.
    void findRoot() {
        std::error_code ec;
        // The command counts on being run in a node directory, whose parent is the first guess for
        // the root.
        fs::path r = fs::current_path(ec).parent_path();
        for (const auto& [path, rule] : rules) {
            // Logs of unused node numbers, and a chat file not made yet, must not widen the root.
            if (rule.kind == Rule::WholeRecords && !fs::exists(path, ec)) continue;
            fs::path p(path);
            // mismatch reaches r.end() only when every component of r also begins p. With r
            // /srv/varn/nodes and p /srv/varn/data/USERS the last component of r differs, so r
            // shrinks to /srv/varn, which holds p. Comparing components instead of characters
            // keeps /srv/var from passing as a parent of /srv/varn. The loop gives up at the
            // filesystem root.
            while (!r.empty() && r != r.root_path() && std::mismatch(r.begin(), r.end(), p.begin(), p.end()).first != r.end())
                r = r.parent_path();
        }
        root = r.string();
    }

    // The size is taken once, so bytes appended after that are left out, and any count other than
    // that size is a failure. An empty file succeeds without a read.
    static bool readFile(const std::string& path, std::vector<std::uint8_t>& out) {
        auto f = SharedFile::open(path, Access::Read, Sharing::DenyNone, false);
        if (!f) return false;
        out.assign(static_cast<std::size_t>(std::max<std::int64_t>(f->size(), 0)), 0);
        return out.empty() || f->read(0, out) == static_cast<long>(out.size());
    }

    // The counters rise only once the data has been synced. The mode is set again by chmod because
    // the umask can clear bits when a file is created. An empty source still makes an empty copy.
    bool writeCopy(const std::string& to, const std::vector<std::uint8_t>& data, mode_t mode) {
        std::error_code ec;
        fs::create_directories(fs::path(to).parent_path(), ec);
        auto f = SharedFile::open(to, Access::ReadWrite, Sharing::DenyNone, true, nullptr, mode);
        if (!f || !f->truncate(0) || (!data.empty() && !f->write(0, data)) || !f->sync()) {
            problems.push_back(to + ": cannot be written");
            return false;
        }
        (void)::chmod(to.c_str(), mode);
        ++files;
        bytes += static_cast<std::int64_t>(data.size());
        return true;
    }

    // Picks the way of reading by the file's rule, then writes through the single writeCopy at the
    // end. Each early return comes before that call, so nothing is created at the target for a
    // file that could not be read.
    void copyFile(const std::string& from, const std::string& to, mode_t mode) {
        const auto at = rules.find(canonicalOf(from));
        const Rule rule = at == rules.end() ? Rule{} : at->second;
        std::vector<std::uint8_t> data;
        switch (rule.kind) {
            case Rule::Plain:
                if (!readFile(from, data)) {
                    problems.push_back(from + ": cannot be read; not copied");
                    return;
                }
                break;
            case Rule::Locked: {
                // The lock may belong to another file than the one being read: for an index it
                // lies on the data file. Hence the separate handle.
                auto lockHolder = SharedFile::open(rule.lockFile, Access::ReadWrite, Sharing::DenyNone, false);
                if (!lockHolder || !lockWithRetry(*lockHolder, rule.lockOffset, rule.lockLength)) {
                    problems.push_back(from + ": the " + rule.what + "'s lock cannot be taken; not copied");
                    return;
                }
                // The result is kept and the lock released before it is tested, so a failed read
                // does not go on holding up the nodes.
                const bool read = readFile(from, data);
                lockHolder->unlock(rule.lockOffset, rule.lockLength);
                if (!read) {
                    problems.push_back(from + ": cannot be read; not copied");
                    return;
                }
                // Records the nodes rewrite in place without the lock (user
                // records, message headers) are read again until two reads agree.
                if (!settle(from, data)) return;
                break;
            }
            case Rule::Settled:
                if (!readFile(from, data) || !settle(from, data)) return;
                break;
            case Rule::WholeRecords:
                if (!readFile(from, data)) {
                    problems.push_back(from + ": cannot be read; not copied");
                    return;
                }
                // Integer division cuts the tail: a log of 200 bytes with records of 79 keeps 200
                // / 79 * 79 = 158 bytes, and the 42 bytes of an unfinished line are dropped.
                data.resize(data.size() / rule.record * rule.record);
                break;
        }
        (void)writeCopy(to, data, mode);
    }

    // Reads again until two reads agree; a file that keeps changing is
    // copied as last read and named.
    bool settle(const std::string& from, std::vector<std::uint8_t>& data) {
        // On entry data holds the caller's read, so up to kReadTries further reads are each
        // compared with the one before. Reads A, B, B agree on the second pass and B is copied. If
        // no two neighbours match, data holds the newest read, and the result is still true so
        // that it gets copied.
        for (int i = 0; i < kReadTries; ++i) {
            std::vector<std::uint8_t> again;
            if (!readFile(from, again)) {
                problems.push_back(from + ": cannot be read; not copied");
                return false;
            }
            if (again == data) return true;
            data = std::move(again);
        }
        notes.push_back(from + ": kept changing while it was copied; the copy may hold a record half written");
        return true;
    }

    int run(const std::string& target, std::ostream& out, std::ostream& err) {
        learnFiles();
        findRoot();
        std::error_code ec;
        // Links and .. steps in the target are resolved first, since the test below compares plain
        // text with the root.
        const std::string dest = fs::weakly_canonical(fs::absolute(target, ec), ec).string();
        // The added slash makes the prefix end at a component: with root /srv/varn, /srv/varn/copy
        // is refused and /srv/varn-copy is accepted. A target inside the tree would be met by the
        // walk and copied into itself.
        if (dest.rfind(root + "/", 0) == 0 || dest == root) {
            err << program << ": backup: " << dest << " is inside the system " << root << "; choose another place\n";
            return kSysopUsage;
        }
        if (fs::exists(dest, ec) && !fs::is_empty(dest, ec)) {
            err << program << ": backup: " << dest << " is not empty; nothing copied\n";
            return kSysopProblem;
        }
        fs::create_directories(dest, ec);
        // ec is tested and not the return value, because create_directories also returns false
        // when the directory is already there.
        if (ec) {
            err << program << ": backup: " << dest << ": cannot be made (" << ec.message() << ")\n";
            return kSysopProblem;
        }
        // Message bases, the user file and the conference file first, then
        // everything else of the system directory.
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& e = *it;
            const fs::path rel = fs::relative(e.path(), root, ec);
            const fs::path to = fs::path(dest) / rel;
            struct stat st{};
            // lstat looks at the link itself, so a link is copied as a link and not followed. An
            // entry that has gone since it was listed is passed over.
            if (::lstat(e.path().c_str(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                fs::copy_symlink(e.path(), to, ec);
                if (ec) problems.push_back(e.path().string() + ": the link cannot be copied");
                ec.clear();
            } else if (S_ISDIR(st.st_mode)) {
                fs::create_directories(to, ec);
                (void)::chmod(to.c_str(), st.st_mode & 07777);
                ec.clear();
            } else if (S_ISREG(st.st_mode)) {
                copyFile(e.path().string(), to.string(), st.st_mode & 07777);
            } else {
                notes.push_back(e.path().string() + ": not a file or directory; not copied");
            }
        }
        if (ec) problems.push_back(root + ": cannot be read whole (" + ec.message() + ")");
        // The walk sees only what lies under root, so a shared file elsewhere has not been copied
        // and is named here. Rules whose file does not exist are left out.
        for (const auto& [path, rule] : rules)
            if (fs::exists(path, ec) && path.rfind(root + "/", 0) != 0)
                problems.push_back(path + ": the " + std::string(rule.what) + " is outside " + root + "; not copied");
        out << "copied " << files << " files (" << bytes << " bytes) of " << root << " to " << dest << "\n";
        for (const std::string& note : notes) out << "note: " << note << "\n";
        for (const std::string& p : problems) err << program << ": backup: " << p << "\n";
        return problems.empty() ? kSysopOk : kSysopProblem;
    }
};

int runBackup(const char* program, const Args& a, std::ostream& out, std::ostream& err) {
    // The settings must be loaded before run, because learnFiles reads every path from b.n. a[0]
    // is used without a length check, so the caller has to pass an argument.
    Backup b{program, {}, {}, {}, {}, {}, 0, 0};
    if (!loadNodeSettings(b.n, program, err)) return kSysopProblem;
    return b.run(a[0], out, err);
}

}  // namespace

// The lambda keeps the pointer and not the text, so program must outlive the returned table.
SysopCommands backupCommands(const char* program) {
    return {
        {"", {"backup DIR",
              "Copies the whole system (the directory holding the node directories and the\n"
              "shared files) into DIR, new or empty, while nodes run: each shared file under\n"
              "the lock its nodes take (message bases, the user file and its index, the\n"
              "conference file, the caller counter), the files nodes write without a lock read\n"
              "until two reads agree, logs and the chat file up to their last whole record.\n"
              "Whatever could not be copied consistently is named (exit 1 when a file was not\n"
              "copied).",
              1, 1,
              [program](const Args& a, std::ostream& out, std::ostream& err) { return runBackup(program, a, out, err); },
              /*firstArgIsLocalPath=*/true}},
    };
}

}  // namespace varn
