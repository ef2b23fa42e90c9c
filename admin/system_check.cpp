#include "admin/system_check.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <system_error>

#include "admin/atomic_file.h"
#include "admin/settings.h"
#include "messages/conference_record.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "users/user_file.h"
#include "users/user_record.h"

namespace varn {

namespace {

namespace fs = std::filesystem;

void checkUsers(NodeSystem& n, std::vector<std::string>& out) {
    PathResult data = resolveDosPath(userDataFileName(n.s.cfg.userFileBase));
    if (!data.ok()) {
        out.push_back(n.configPath + ":41: userFileBase: " + data.error);
        return;
    }
    std::error_code ec;
    if (!fs::is_regular_file(data.path, ec)) {
        out.push_back(data.path + ": the user file is missing or no file");
        return;
    }
    auto file = SharedFile::open(data.path, Access::Read, Sharing::DenyNone, false);
    if (!file) {
        out.push_back(data.path + ": cannot be opened");
        return;
    }
    struct stat st{};
    if (::stat(data.path.c_str(), &st) == 0 && (st.st_mode & S_IROTH))
        out.push_back(data.path + ": readable by every user of the machine (it holds the passwords)");
    const std::int64_t size = file->size();
    const std::int64_t count = size / static_cast<std::int64_t>(kUserRecordSize);
    if (size % static_cast<std::int64_t>(kUserRecordSize) != 0)
        out.push_back(data.path + ": " + std::to_string(size % kUserRecordSize) +
                      " bytes after the last whole record (a record cut short)");
    std::vector<std::string> names(static_cast<std::size_t>(count));
    for (std::int64_t r = 0; r < count; ++r) {
        UserRecordBytes bytes{};
        if (file->read(r * static_cast<std::int64_t>(kUserRecordSize), bytes) != static_cast<long>(kUserRecordSize)) {
            out.push_back(data.path + ": record " + std::to_string(r) + " cannot be read");
            return;
        }
        names[static_cast<std::size_t>(r)] = decodeUserRecord(bytes).name;
    }

    std::vector<bool> reached(names.size(), false);
    std::map<std::string, int> seen;
    for (const std::string& indexName : findFiles(n.s.cfg.userFileBase + ".?")) {
        PathResult index = resolveDosPath(userIndexFileName(n.s.cfg.userFileBase, indexName.back()));
        if (!index.ok()) continue;
        std::string bytes, error;
        if (!readWholeFile(index.path, bytes, error)) {
            out.push_back(error);
            continue;
        }
        if (bytes.size() % kUserIndexEntrySize != 0)
            out.push_back(index.path + ": " + std::to_string(bytes.size() % kUserIndexEntrySize) +
                          " bytes after the last whole entry (an entry cut short)");
        for (std::size_t at = 0; at + kUserIndexEntrySize <= bytes.size(); at += kUserIndexEntrySize) {
            std::array<std::uint8_t, kUserIndexEntrySize> raw{};
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kUserIndexEntrySize, raw.begin());
            const UserIndexEntry e = decodeUserIndexEntry(raw);
            const std::string where = index.path + ": entry " + std::to_string(at / kUserIndexEntrySize) + " (" +
                                      e.name + ")";
            if (e.name.empty() || std::toupper(static_cast<unsigned char>(e.name[0])) !=
                                      std::toupper(static_cast<unsigned char>(indexName.back()))) {
                out.push_back(where + ": a name that does not belong in this index");
                continue;
            }
            if (e.recordNumber < 0 || e.recordNumber >= count) {
                out.push_back(where + ": points at record " + std::to_string(e.recordNumber) +
                              ", past the user file's " + std::to_string(count) + " records");
                continue;
            }
            const std::string& holder = names[static_cast<std::size_t>(e.recordNumber)];
            if (holder != e.name) {
                out.push_back(where + ": points at record " + std::to_string(e.recordNumber) + ", which holds " +
                              (holder.empty() ? std::string("no name") : holder));
                continue;
            }
            if (++seen[e.name] == 2) out.push_back(where + ": the name is listed again (the first entry counts)");
            reached[static_cast<std::size_t>(e.recordNumber)] = true;
        }
    }
    for (std::size_t r = 0; r < names.size(); ++r)
        if (!reached[r])
            out.push_back(data.path + ": record " + std::to_string(r) + " (" +
                          (names[r].empty() ? std::string("no name") : names[r]) + ") has no name index entry");
}

void checkConferences(NodeSystem& n, std::vector<std::string>& out) {
    PathResult p = resolveDosPath(n.s.cfg.conferenceFile);
    std::error_code ec;
    if (!p.ok() || !fs::is_regular_file(p.path, ec)) return;  // config check names it
    const auto size = static_cast<std::int64_t>(fs::file_size(p.path, ec));
    if (ec) return;
    if (size == 0) out.push_back(p.path + ": no conference (conference 0 is needed)");
    if (size % static_cast<std::int64_t>(kConferenceRecordSize) != 0)
        out.push_back(p.path + ": " + std::to_string(size % static_cast<std::int64_t>(kConferenceRecordSize)) +
                      " bytes after the last whole record (a record cut short)");
}

int runCheck(const char* program, const std::vector<std::string>&, std::ostream& out, std::ostream& err) {
    NodeSystem n;
    n.configPath = nodeConfigPath();
    std::string bytes, error;
    if (!readWholeFile(n.configPath, bytes, error)) {
        err << program << ": " << error << "\n";
        return kSysopProblem;
    }
    std::vector<std::string> problems;
    for (const SettingProblem& p : checkConfigFile(bytes))
        problems.push_back(n.configPath + ":" + std::to_string(p.line) + ": " + p.name + ": " + p.problem);
    if (loadNodeSettings(n, program, err)) {
        checkUsers(n, problems);
        checkConferences(n, problems);
    }
    for (const std::string& p : problems) out << p << "\n";
    if (problems.empty()) out << "no problems found\n";
    return problems.empty() ? kSysopOk : kSysopProblem;
}

}  // namespace

std::vector<std::string> checkSystem(NodeSystem& n) {
    std::vector<std::string> out;
    checkUsers(n, out);
    checkConferences(n, out);
    return out;
}

SysopCommands checkCommands(const char* program) {
    return {
        {"", {"check",
                    "Reads the node's settings, the user file with its name index and the conference\n"
                    "file, and lists what is damaged (exit 1 when anything is); nothing is changed.",
                    0, 0,
                    [program](const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
                        return runCheck(program, a, out, err);
                    }}},
    };
}

}  // namespace varn
