/*
 * Lists, shows, changes and adds user records by working directly on the system's user file and
 * its name index. Each handler checks its option words first, opens the system through openSystem,
 * and only then reads or writes records. The handlers pass data to the user file functions through
 * the shared node state in UserSystem: a lookup leaves its record number there, and an add takes
 * its record, name and conferences from there. Results go to out and reasons to err; a wrong
 * option, a missing value or an unknown field returns kSysopUsage, other failures kSysopProblem.
 * The table at the end ties the handlers to their command words and argument counts.
 */
#include "admin/user_admin.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "admin/node_system.h"
#include "common/dates.h"
#include "common/names.h"
#include "core/config_reader.h"
#include "core/session.h"
#include "files/protocol_file.h"
#include "nodes/node_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "setup/system_setup.h"
#include "users/user_edit_rules.h"
#include "users/user_file.h"

namespace varn {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Serves both as the limit for a new name and as the width of the name column in the list.
constexpr std::size_t kMaxNameLength = kUserNameLength;

// The system as the node sees it: the node's settings and the user file.
struct UserSystem : NodeSystem {
    // Used for messages here; the records themselves are reached through u.s. It stays empty until
    // openSystem has worked out the path.
    std::string userDataPath;
};

// Reads the node's settings and opens the user file; without create, a user
// file that is not there is a problem (nothing is made).
bool openSystem(UserSystem& u, const char* program, bool create, std::ostream& err) {
    // The settings must be loaded first: the path below is built from u.s.cfg.
    if (!loadNodeSettings(u, program, err)) return false;
    std::string path;
    if (!settingPath(u, program, 41, userDataFileName(u.s.cfg.userFileBase), path, err)) return false;
    u.userDataPath = path;
    // With ec passed, a file system error makes the tests below return false instead of throwing.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        err << program << ": " << path << ": is a directory, not the user file\n";
        return false;
    }
    // Tested before openUserFile, so that list, show and set stop here when there is no file. Only
    // usersAdd passes create as true and goes on.
    if (!create && !fs::exists(path, ec)) {
        err << program << ": " << path << ": the user file does not exist\n";
        return false;
    }
    if (!openUserFile(u.s)) {
        err << program << ": " << path << ": cannot open the user file\n";
        return false;
    }
    return true;
}

// The record number of the name (upper case), or nothing with the reason told.
std::optional<std::int32_t> findByName(UserSystem& u, const char* program, const std::string& name,
                                       std::ostream& err) {
    // The key is in upper case because usersAdd stores names that way, so the name may be typed in
    // any case.
    const std::string key = toUpper(name);
    if (!findUser(u.s, key)) {
        err << program << ": " << u.userDataPath << ": no user " << key
            << " (not in the name index, or the user file does not hold its record whole)\n";
        return std::nullopt;
    }
    // findUser leaves the number in the call state, so it is read only after the lookup has
    // succeeded.
    return u.s.call.userRecordNumber;
}

// Whether the user is on line at a node of the system (as the node
// information file says).
bool onLine(UserSystem& u, const std::string& name) {
    // The answer is also false when the node information file cannot be resolved or opened; the
    // caller then treats the user as not on line.
    PathResult p = resolveDosPath(u.s.cfg.nodeInfoFile);
    if (!p.ok()) return false;
    u.s.nodeFile = SharedFile::open(p.path, Access::Read, Sharing::DenyNone, /*create=*/false);
    if (!u.s.nodeFile) return false;
    // No node is skipped, since this program is not itself a node on the list; a result of 0 or
    // more is the index of the node found.
    const bool found = nodeOfUserOnLine(u.s, name, /*skipIndex=*/-1) >= 0;
    u.s.nodeFile.reset();
    return found;
}

// Puts a dash for an empty field, so that each label or column still has something after it.
std::string text(std::string_view value) { return value.empty() ? std::string("-") : std::string(value); }

// The password is only told as set or not set, never printed. An expiry date of 00/00/00 means
// that the user does not expire, and is shown as "never".
void showRecord(std::int32_t number, const UserRecord& r, std::ostream& out) {
    out << "record:         " << number << "\n"
        << "name:           " << r.name << "\n"
        << "security:       " << r.securityLevel << "\n"
        << "password:       " << (r.password.empty() ? "(none)" : "(set)") << "\n"
        << "city/state:     " << text(r.cityState) << "\n"
        << "last on:        " << text(r.lastDateOn) << " " << text(r.lastTimeOn) << "\n"
        << "times on:       " << r.timesOn << "\n"
        << "minutes today:  " << r.minutesUsedToday << "\n"
        << "time bank:      " << r.timeBankMinutes << "\n"
        << "expiry:         " << (r.expirationDate == "00/00/00" ? std::string("never") : text(r.expirationDate))
        << "\n"
        << "expiry security:" << " " << r.expirationSecurity << "\n"
        << "conferences:    " << conferenceList(r.registeredConferences) << "\n"
        << "expired confs:  " << conferenceList(r.expiredConferences) << "\n"
        << "voice phone:    " << text(r.voicePhone) << "\n"
        << "data phone:     " << text(r.dataPhone) << "\n"
        << "birth date:     " << text(r.birthDate) << "\n"
        << "messages:       " << r.messagesEntered << "\n"
        << "uploads:        " << r.uploads << " (" << static_cast<long long>(r.uploadK) << "K)\n"
        << "downloads:      " << r.downloads << " (" << static_cast<long long>(r.downloadK) << "K)\n"
        << "delete flag:    " << (r.deleteFlag ? "Y" : "N") << "\n"
        << "comment:        " << text(r.sysopComment) << "\n";
}

int usersList(const char* program, const Args& a, std::ostream& out, std::ostream& err) {
    std::optional<long> security;
    std::string pattern;
    // Options come in pairs of word and value, hence the step of two. If an option is given twice,
    // the later value wins.
    for (std::size_t i = 0; i < a.size(); i += 2) {
        long v = 0;
        // Must come before the tests below, which read a[i + 1].
        if (i + 1 >= a.size()) {
            err << program << ": " << a[i] << " needs a value\n";
            return kSysopUsage;
        }
        // A value that is no number or is out of range fails this test and ends in the last
        // branch, reported as a wrong option together with its value.
        if (a[i] == "--security" && strictNumber(a[i + 1], 0, 32767, v)) {
            security = v;
        } else if (a[i] == "--name") {
            pattern = toUpper(a[i + 1]);
        } else {
            err << program << ": users list: wrong option " << a[i] << " " << a[i + 1] << "\n";
            return kSysopUsage;
        }
    }
    UserSystem u;
    if (!openSystem(u, program, false, err)) return kSysopProblem;
    // The count is taken once, so users added by a node while the list runs are not shown.
    const std::int32_t count = userRecordCount(u.s);
    for (std::int32_t n = 0; n < count; ++n) {
        UserRecord r;
        // The first record that cannot be read ends the command with a problem; the lines already
        // written stay.
        if (!readUserRecord(u.s, n, r)) {
            err << program << ": " << u.userDataPath << ": record " << n << " cannot be read\n";
            return kSysopProblem;
        }
        if (security && r.securityLevel != *security) continue;
        // The pattern was put in upper case above, which is what lets it match stored names
        // whatever case it was typed in.
        if (!pattern.empty() && !wildcardMatch(pattern, r.name)) continue;
        std::string name = r.name;
        // Pads a short name with blanks to the column width; taking the larger size means that a
        // longer name is never cut.
        name.resize(std::max<std::size_t>(name.size(), kMaxNameLength), ' ');
        out << n << "\t" << name << "  sec " << r.securityLevel << "  last on " << text(r.lastDateOn)
            << "  calls " << r.timesOn << "\n";
    }
    return kSysopOk;
}

int usersShow(const char* program, const Args& a, std::ostream& out, std::ostream& err) {
    UserSystem u;
    if (!openSystem(u, program, false, err)) return kSysopProblem;
    std::optional<std::int32_t> n = findByName(u, program, a[0], err);
    if (!n) return kSysopProblem;
    UserRecord r;
    // The number comes from the name index and the record from the user file, so the second read
    // can still fail after the lookup succeeded.
    if (!readUserRecord(u.s, *n, r)) {
        err << program << ": " << u.userDataPath << ": the index names record " << *n
            << ", which the user file does not hold\n";
        return kSysopProblem;
    }
    showRecord(*n, r, out);
    return kSysopOk;
}

int usersSet(const char* program, const Args& a, std::ostream& out, std::ostream& err) {
    // Only the password may go without a value, because setUserField then makes one. Reading a[1]
    // relies on the minimum of two arguments in the command table.
    if (a.size() < 3 && toUpper(a[1]) != "PASSWORD") {
        err << program << ": users set " << a[1] << " needs a value\n";
        return kSysopUsage;
    }
    UserSystem u;
    if (!openSystem(u, program, false, err)) return kSysopProblem;
    std::optional<std::int32_t> n = findByName(u, program, a[0], err);
    if (!n) return kSysopProblem;
    UserRecord r;
    if (!readUserRecord(u.s, *n, r)) {
        err << program << ": " << u.userDataPath << ": the index names record " << *n
            << ", which the user file does not hold\n";
        return kSysopProblem;
    }
    // Asks with the name held in the record rather than the one typed, and before anything is
    // changed.
    if (onLine(u, r.name)) {
        err << program << ": " << r.name << " is on line at a node; change the record after the call\n";
        return kSysopProblem;
    }
    std::string password;
    // Changes only the copy in r; the file is untouched until writeUserRecord, so a refused value
    // leaves the stored record as it was.
    const std::string problem = setUserField(r, a[1], a.size() > 2 ? a[2] : std::string(), password);
    if (!problem.empty()) {
        err << program << ": " << u.userDataPath << ": " << r.name << ": refused: " << problem << "\n";
        // The exit code depends on the opening words of the text that setUserField returns for an
        // unknown field; changing that wording there means changing it here too.
        return problem.rfind("no field", 0) == 0 ? kSysopUsage : kSysopProblem;
    }
    if (!writeUserRecord(u.s, *n, r)) {
        err << program << ": " << u.userDataPath << ": record " << *n << " cannot be written\n";
        return kSysopProblem;
    }
    out << r.name << ": " << a[1] << " set";
    // Filled only when a password was generated; one given on the command line is not repeated.
    if (!password.empty()) out << "; the new password is " << password;
    out << "\n";
    return kSysopOk;
}

int usersAdd(const char* program, const Args& a, std::ostream& out, std::ostream& err) {
    std::string password;
    std::optional<long> security;
    // Starts at 1 because a[0] is the name. A last option without a value fails both tests and is
    // reported as wrong.
    for (std::size_t i = 1; i < a.size(); i += 2) {
        long v = 0;
        if (i + 1 < a.size() && a[i] == "--password") {
            password = a[i + 1];
        } else if (i + 1 < a.size() && a[i] == "--security" && strictNumber(a[i + 1], 0, 255, v)) {
            security = v;
        } else {
            err << program << ": users add: wrong option " << a[i] << "\n";
            return kSysopUsage;
        }
    }
    std::string name = a[0];
    // Semicolons become blanks before the trimming, so one at either end disappears as well:
    // ";ann;lee" becomes "ANN LEE".
    std::replace(name.begin(), name.end(), ';', ' ');
    name = toUpper(trimBlanks(name));
    // The empty test must stand first, since the last test reads name[0].
    if (name.empty() || name.size() > kMaxNameLength || !printableText(name) || !isIndexableFirstCharacter(name[0])) {
        err << program << ": users add: the name must be 1-" << kMaxNameLength
            << " printable characters and begin with a letter, digit or sign\n";
        return kSysopProblem;
    }
    UserSystem u;
    if (!openSystem(u, program, true, err)) return kSysopProblem;
    const Config& cfg = u.s.cfg;
    UserRecord r;
    std::string generated;
    // The level given with --security wins; without it the new-user level of the node's settings
    // is used.
    r.securityLevel = static_cast<std::int16_t>(security.value_or(cfg.newUserSecurity));
    r.lastDateOn = "00/00/00";
    r.lastTimeOn = "00:00";
    r.lastFileCheckDate = "00/00/00";
    r.pageLength = 24;
    r.defaultProtocol = kNoProtocol;
    r.expirationDate = "00/00/00";
    // Both levels start equal, so the expiry level makes no difference until one of them is
    // changed.
    r.expirationSecurity = r.securityLevel;
    r.autoPage = AutoPage::Off;
    r.clearScreen = 1;
    // Without --password the value is empty and setUserField makes one, left in generated. A
    // refusal here comes before addUser, so no record has been added.
    if (std::string problem = setUserField(r, "password", password, generated); !problem.empty()) {
        err << program << ": users add: refused: " << problem << "\n";
        return kSysopProblem;
    }
    ConferenceFlags conferences = emptyConferenceFlags();
    // Only an 'X' in the setting is taken over; any other character leaves the flag as
    // emptyConferenceFlags made it.
    for (std::size_t i = 0; i < conferences.size(); ++i)
        if (cfg.newUserConferences[i] == 'X') conferences[i] = 'X';
    // addUser is given nothing but u.s, so everything it needs must be in place before the call.
    // The name travels in callerName, as r.name is not set here. One set of flags serves as
    // access, scan selection and expired access.
    u.s.user.record = r;
    u.s.call.callerName = name;
    u.s.user.conferenceAccess = conferences;
    u.s.user.scanSelection = conferences;
    u.s.user.expiredAccess = conferences;
    // Each result but Added returns from within the switch, so the success message is reached only
    // for a user who was added.
    switch (addUser(u.s)) {
        case AddUserResult::Added: break;
        case AddUserResult::NameTaken:
            err << program << ": " << u.userDataPath << ": " << name << " is already a user\n";
            return kSysopProblem;
        case AddUserResult::FileFull:
            err << program << ": " << u.userDataPath << ": the user file is full\n";
            return kSysopProblem;
        case AddUserResult::UnsafeName:
            err << program << ": " << name << ": a name that cannot have an index file\n";
            return kSysopProblem;
        case AddUserResult::Busy:
            err << program << ": " << u.userDataPath << ": another node's append held the lock; try again\n";
            return kSysopProblem;
        case AddUserResult::WriteFailed:
            err << program << ": " << u.userDataPath << ": cannot write the user file or its index\n";
            return kSysopProblem;
    }
    out << name << ": added as record " << u.s.call.userRecordNumber << " with security " << r.securityLevel;
    // This is the time to note a generated password, since users show does not print it.
    if (!generated.empty()) out << "; the password is " << generated;
    out << "\n";
    return kSysopOk;
}

}  // namespace

// Works on a local set and assigns out only at the end, so a refused list leaves the caller's
// flags unchanged.
bool parseConferenceList(std::string_view text, ConferenceFlags& out) {
    ConferenceFlags flags = emptyConferenceFlags();
    const std::string t = toUpper(text);
    if (t == "ALL") {
        flags.fill('X');
    } else if (t != "NONE") {
        std::size_t pos = 0;
        // The test is <= so that what follows a trailing comma, or an empty text, is also put to
        // strictNumber as an empty item. For "0,2,5-9" the items start at 0, 2 and 4; the last
        // sets pos to 8, past the size of 7, and the loop ends.
        while (pos <= t.size()) {
            std::size_t comma = t.find(',', pos);
            if (comma == std::string::npos) comma = t.size();
            const std::string item = t.substr(pos, comma - pos);
            const std::size_t dash = item.find('-');
            long lo = 0, hi = 0;
            // "7" gives a range of one, 7 to 7, while "5-9" is split at the dash into 5 and 9. The
            // tests run from left to right, so lo and hi are both read before they are compared,
            // and "9-5" is refused.
            if (dash == std::string::npos) {
                if (!strictNumber(item, 0, kConferenceCount - 1, lo)) return false;
                hi = lo;
            } else if (!strictNumber(item.substr(0, dash), 0, kConferenceCount - 1, lo) ||
                       !strictNumber(item.substr(dash + 1), 0, kConferenceCount - 1, hi) || hi < lo) {
                return false;
            }
            for (long c = lo; c <= hi; ++c) flags[static_cast<std::size_t>(c)] = 'X';
            pos = comma + 1;
        }
    }
    out = flags;
    return true;
}

// The reverse of parseConferenceList: flags 0, 2 and 5 to 9 come out as "0,2,5-9", which that
// function reads back to the same set.
std::string conferenceList(const ConferenceSetBits& bits) {
    const ConferenceFlags flags = expandConferenceSet(bits);
    std::string out;
    for (int c = 0; c < kConferenceCount;) {
        if (flags[static_cast<std::size_t>(c)] != 'X') {
            ++c;
            continue;
        }
        // Stretches end to the last flag of the run. The bound is tested first, so a run up to the
        // highest conference does not read past the flags.
        int end = c;
        while (end + 1 < kConferenceCount && flags[static_cast<std::size_t>(end + 1)] == 'X') ++end;
        if (!out.empty()) out += ',';
        out += std::to_string(c);
        if (end > c) out += "-" + std::to_string(end);
        c = end + 1;
    }
    // With every conference set the result is the full range, not the word "all";
    // parseConferenceList takes either.
    return out.empty() ? "none" : out;
}

// Returns an empty string on success, otherwise the reason for the refusal. newPassword is written
// only when a password was generated and accepted, so callers start with an empty one and test it
// afterwards.
std::string setUserField(UserRecord& r, std::string_view fieldName, std::string_view value,
                         std::string& newPassword) {
    const std::string field = toUpper(fieldName);
    // Handled apart from the table below because the list is parsed and packed here and not by
    // editUserField. Only the registered conferences change; the expired ones stay.
    if (field == "CONFERENCES") {
        ConferenceFlags flags;
        if (!parseConferenceList(value, flags))
            return "\"" + std::string(value) + "\" is not a conference list such as 0,2,5-9, all or none";
        packConferenceSet(flags, r.registeredConferences);
        return {};
    }
    // The generated password goes through the same editUserField call as a typed one. A password
    // with a value falls through to the table.
    if (field == "PASSWORD" && value.empty()) {
        const std::string generated = generatePassword();
        std::string problem = editUserField(r, UserField::Password, generated);
        if (problem.empty()) newPassword = generated;
        return problem;
    }
    // Field words are compared whole, so EXPIRY and EXPIRYSECURITY cannot be mistaken for each
    // other, whatever their order. A field added here also belongs in the message below and in the
    // help text of users set.
    static constexpr std::pair<std::string_view, UserField> kFields[] = {
        {"SECURITY", UserField::Security},       {"EXPIRYSECURITY", UserField::ExpirationSecurity},
        {"EXPIRY", UserField::ExpirationDate},   {"MINUTES", UserField::MinutesUsedToday},
        {"PASSWORD", UserField::Password},       {"COMMENT", UserField::SysopComment},
    };
    for (const auto& [name, f] : kFields)
        if (field == name) return editUserField(r, f, value);
    // usersSet recognises this case by the words "no field" at the start.
    return "no field " + std::string(fieldName) +
           " (security, expiry, expirysecurity, minutes, conferences, password, comment)";
}

SysopCommands userCommands(const char* program) {
    // Gives each handler the program name. Both lambdas hold the pointer and not the text, so the
    // string must live as long as the returned commands.
    auto bind = [program](int (*f)(const char*, const Args&, std::ostream&, std::ostream&)) {
        return [program, f](const Args& a, std::ostream& out, std::ostream& err) { return f(program, a, out, err); };
    };
    // The two numbers in each entry are the least and most arguments. The handlers index a[0] and
    // a[1] without testing, so the minimum must not be lowered; the maximum of 5 for add is the
    // name and two option pairs.
    return {
        {"list", {"users list [--security N] [--name PATTERN]",
                  "Every user record: its number, name, security, last logon and calls; only\n"
                  "those of security N, or whose name matches PATTERN (* and ?, any case).",
                  0, 4, bind(usersList)}},
        {"show", {"users show NAME", "The user's record, found through the name index.", 1, 1, bind(usersShow)}},
        {"set", {"users set NAME FIELD [VALUE]",
                 "Changes one field of a user who is not on line:\n"
                 "  security N        security level 0-255\n"
                 "  expiry DATE       expiration date MM/DD/YY, or never\n"
                 "  expirysecurity N  the security level the user gets on expiry\n"
                 "  minutes N         minutes used today\n"
                 "  conferences LIST  the conferences the user may join: 0,2,5-9, all or none\n"
                 "  password [PW]     a new password; without PW one is made and printed\n"
                 "  comment TEXT      the SysOp's comment on the user",
                 2, 3, bind(usersSet)}},
        {"add", {"users add NAME [--password PW] [--security N]",
                 "Adds a user as registration does (the new-user security and conferences of the\n"
                 "node's settings), under the user file's append lock; without --password one is\n"
                 "made and printed.",
                 1, 5, bind(usersAdd)}},
    };
}

}  // namespace varn
