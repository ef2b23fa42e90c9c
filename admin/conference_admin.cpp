/*
 * Lists the records of the conference file and appends new ones. The file is handled as an array
 * of records of kConferenceRecordSize bytes, and a record's index is its conference number. Both
 * commands start in openConferences, which loads the settings and opens the file. Adding keeps a
 * strict order: take the append lock, check the file's end, the count and the names, make the
 * message base, and only then write and sync the record.
 */
#include "admin/conference_admin.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "admin/node_system.h"
#include "common/names.h"
#include "messages/conference_record.h"
#include "messages/message_base_state.h"
#include "platform/shared_file.h"

namespace varn {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr std::size_t kMaxConferenceName = 40;  // the field holds 41 with its NUL
constexpr std::size_t kMaxBasePath = 40;

// Deriving from NodeSystem lets loadNodeSettings and settingPath work on this object directly. The
// open file belongs to it and closes with it.
struct ConferenceSystem : NodeSystem {
    std::string confPath;
    std::unique_ptr<SharedFile> file;
};

bool openConferences(ConferenceSystem& c, const char* program, bool write, std::ostream& err) {
    if (!loadNodeSettings(c, program, err)) return false;
    if (!settingPath(c, program, 32, c.s.cfg.conferenceFile, c.confPath, err)) return false;
    std::error_code ec;
    if (fs::is_directory(c.confPath, ec)) {
        err << program << ": " << c.confPath << ": is a directory, not the conference file\n";
        return false;
    }
    // DenyNone leaves running nodes free to use the file meanwhile; write access is asked for only
    // when adding.
    c.file = SharedFile::open(c.confPath, write ? Access::ReadWrite : Access::Read, Sharing::DenyNone, false);
    if (!c.file) {
        err << program << ": " << c.confPath << ": cannot open the conference file\n";
        return false;
    }
    return true;
}

// n counts from 0 and is widened before the multiplication, so the offset is not worked out in
// int. On a short read out is left as it was.
bool readRecord(ConferenceSystem& c, int n, ConferenceRecord& out) {
    ConferenceRecordBytes bytes{};
    if (c.file->read(static_cast<std::int64_t>(n) * kConferenceRecordSize, bytes) !=
        static_cast<long>(kConferenceRecordSize))
        return false;
    out = decodeConferenceRecord(bytes);
    return true;
}

// A record's bytes past the last whole one: a damaged conference file.
bool reportTornEnd(const ConferenceSystem& c, const char* program, std::ostream& err) {
    // Unlike the other helpers, true means trouble here: three whole records followed by 10 bytes
    // give extra 10, a message and true.
    const std::int64_t extra = c.file->size() % static_cast<std::int64_t>(kConferenceRecordSize);
    if (extra == 0) return false;
    err << program << ": " << c.confPath << ": " << extra << " bytes after the last whole record (a record cut short)\n";
    return true;
}

int conferencesList(const char* program, const Args&, std::ostream& out, std::ostream& err) {
    ConferenceSystem c;
    if (!openConferences(c, program, false, err)) return kSysopProblem;
    // The count is taken once, so a conference appended during the listing is not shown.
    const int count = static_cast<int>(c.file->size() / static_cast<std::int64_t>(kConferenceRecordSize));
    for (int n = 0; n < count; ++n) {
        ConferenceRecord r;
        if (!readRecord(c, n, r)) {
            err << program << ": " << c.confPath << ": record " << n << " cannot be read\n";
            return kSysopProblem;
        }
        std::string name = r.name;
        // Pads to the column width but does not shorten: the new size is the larger of the name's
        // own and 40.
        name.resize(std::max<std::size_t>(name.size(), kMaxConferenceName), ' ');
        out << n << "\t" << name << "  " << r.messageBasePath << (r.echoConference ? "  (echo)" : "") << "\n";
    }
    // The torn end is looked at last, so the whole records are listed even when the exit code
    // reports damage.
    return reportTornEnd(c, program, err) ? kSysopProblem : kSysopOk;
}

// The base of conference n beside conference 0's: C:\MSGS\MAIN gives C:\MSGS\CONF<n>.
std::string basePathBeside(const std::string& first, int n) {
    // A drive colon counts as a separator: C:MAIN gives C:CONF3 for n 3, and a bare MAIN gives
    // CONF3.
    const std::size_t cut = first.find_last_of("\\/:");
    return (cut == std::string::npos ? std::string() : first.substr(0, cut + 1)) + "CONF" + std::to_string(n);
}

int conferencesAdd(const char* program, const Args& a, std::ostream& out, std::ostream& err) {
    std::string path;
    // Options are read in pairs after the name. A --path without a value fails the length test and
    // is refused as a wrong option; when it is given twice the last one counts.
    for (std::size_t i = 1; i < a.size(); i += 2) {
        if (i + 1 < a.size() && a[i] == "--path") {
            path = a[i + 1];
        } else {
            err << program << ": conferences add: wrong option " << a[i] << "\n";
            return kSysopUsage;
        }
    }
    const std::string name = trimBlanks(a[0]);
    if (name.empty() || name.size() > kMaxConferenceName || !printableText(name)) {
        err << program << ": conferences add: a name is 1-" << kMaxConferenceName << " printable characters\n";
        return kSysopProblem;
    }
    if (!path.empty() && (path.size() > kMaxBasePath || !printableText(path))) {
        err << program << ": conferences add: a message base path is 1-" << kMaxBasePath
            << " printable characters (without extension)\n";
        return kSysopProblem;
    }
    ConferenceSystem c;
    if (!openConferences(c, program, true, err)) return kSysopProblem;
    // The number comes from the file's size, so the lock must be held before counting: two tools
    // that both saw 5 records would both write record 5. The locked byte lies far beyond the
    // records, so it does not cover any of them.
    if (!lockWithRetry(*c.file, kConferenceAppendLockOffset, 1)) {
        err << program << ": " << c.confPath << ": another tool holds the conference file's lock; try again\n";
        return kSysopProblem;
    }
    // Declared after c, so it is destroyed before c closes the file, and each return below gives
    // the lock back.
    struct Unlock {
        SharedFile& f;
        ~Unlock() { f.unlock(kConferenceAppendLockOffset, 1); }
    } unlock{*c.file};

    // n is rounded down, so writing at record n would overwrite the partial record. The command
    // stops instead.
    if (reportTornEnd(c, program, err)) return kSysopProblem;
    const int n = static_cast<int>(c.file->size() / static_cast<std::int64_t>(kConferenceRecordSize));
    ConferenceRecord first;
    if (n == 0 || !readRecord(c, 0, first)) {
        err << program << ": " << c.confPath << ": no conference 0 to copy\n";
        return kSysopProblem;
    }
    if (n >= kConferenceCount) {
        err << program << ": " << c.confPath << ": already " << kConferenceCount << " conferences\n";
        return kSysopProblem;
    }
    // Names are compared without case, so Main and MAIN clash. A record that cannot be read is
    // passed over.
    for (int k = 0; k < n; ++k) {
        ConferenceRecord r;
        if (readRecord(c, k, r) && toUpper(r.name) == toUpper(name)) {
            err << program << ": " << c.confPath << ": conference " << k << " is already named " << r.name << "\n";
            return kSysopProblem;
        }
    }
    // Fields not set below, such as the echo flag, carry over from conference 0.
    ConferenceRecord r = first;
    r.name = name;
    r.introFile.clear();
    r.messageBasePath = path.empty() ? basePathBeside(first.messageBasePath, n) : path;
    // Only a path given by the caller was measured above; the derived one can be too long as well.
    // A 36-character directory part plus CONF12 makes 42, over the limit of 40.
    if (r.messageBasePath.size() > kMaxBasePath) {
        err << program << ": conferences add: the message base path " << r.messageBasePath
            << " is too long; give one with --path\n";
        return kSysopProblem;
    }
    // The base first, as a node makes it on the first join: a record never
    // names a base that cannot be made.
    const MessageBaseOpen opened =
        openMessageBaseFiles(c.s, n, r.name, r.messageBasePath, r.echoConference != 0);
    // Only the files are wanted, so the base is closed again at once, whatever the outcome of
    // opening it.
    closeMessageBase(c.s);
    if (opened != MessageBaseOpen::Ok) {
        err << program << ": " << r.messageBasePath << ": cannot make the message "
            << (opened == MessageBaseOpen::CannotOpenIndexFile ? "index file" : "file") << "\n";
        return kSysopProblem;
    }
    const ConferenceRecordBytes bytes = encodeConferenceRecord(r);
    // Record n starts at the old end of the file, so no existing record is touched, and truncating
    // to that same offset takes a failed append away again.
    if (!c.file->write(static_cast<std::int64_t>(n) * kConferenceRecordSize, bytes) || !c.file->sync()) {
        (void)c.file->truncate(static_cast<std::int64_t>(n) * kConferenceRecordSize);  // undo as far as the file lets us
        err << program << ": " << c.confPath << ": cannot write the new record\n";
        return kSysopProblem;
    }
    out << "conference " << n << ": " << r.name << ", message base " << r.messageBasePath << "\n";
    return kSysopOk;
}

}  // namespace

SysopCommands conferenceCommands(const char* program) {
    // Wraps a command function that wants program first into the three-argument form the table
    // calls. program is captured as a pointer and must outlive the table.
    auto bind = [program](int (*f)(const char*, const Args&, std::ostream&, std::ostream&)) {
        return [program, f](const Args& a, std::ostream& out, std::ostream& err) { return f(program, a, out, err); };
    };
    return {
        {"list", {"conferences list", "Every conference: its number, name and message base.", 0, 0,
                  bind(conferencesList)}},
        {"add", {"conferences add NAME [--path BASE]",
                 "Appends a conference, a copy of conference 0 with this name, no intro file and\n"
                 "its own message base (BASE, a DOS path without extension; by default CONF<n>\n"
                 "beside conference 0's), which is made empty. Callers join it once their\n"
                 "conferences include it (users set NAME conferences ...).",
                 1, 3, bind(conferencesAdd)}},
    };
}

}  // namespace varn
