/*
 * Encodes user records and name index entries into the on-disk format and manages the temporary
 * directories that tests keep them in. writeUserFiles builds one sampleUser record and one index
 * entry per name in memory, then hands the finished buffers to writeBytes. UserSession opens the
 * data file under the same base name. Setup and writing report failure by throwing, while
 * readBytes and fileText give an empty result for a file that cannot be opened.
 */
#include "tests/support/user_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "users/user_file.h"

namespace varn::userfix {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varn-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so tmpl must be writable and path_ is taken
    // from it only afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// The TempDir base is complete first, so path() already names a real directory, and previous_ is
// read before the change. At destruction the body leaves the directory before ~TempDir removes it.
WorkingDir::WorkingDir() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(path()); }

WorkingDir::~WorkingDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

std::string generatedName(char first, int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", n);
    return std::string(1, first) + "USER " + digits;
}

UserRecord sampleUser(const std::string& name, int serial) {
    UserRecord r;
    r.name = name;
    r.password = "SECRET" + std::to_string(serial % 1000);
    r.securityLevel = 20;
    r.cityState = "SPRINGFIELD, IL";
    r.lastDateOn = "12/22/26";
    r.lastTimeOn = "18:30";
    r.lastFileCheckDate = "12/01/26";
    // The modulo keeps the count within 16 bits: serial 30001 gives 1.
    r.timesOn = static_cast<std::int16_t>(serial % 30000);
    r.pageLength = 23;
    r.defaultProtocol = 'N';
    r.expirationDate = "00/00/00";
    r.autoPage = AutoPage::Off;
    r.registeredConferences[0] = 0x07;
    r.scanConferences[0] = 0x01;
    r.lastReadMessage[0] = serial;
    r.downloadK = serial * 2.0;
    r.uploadK = serial;
    return r;
}

void writeUserFiles(const std::string& userFileBase, const std::vector<std::string>& names) {
    std::vector<std::uint8_t> data;
    data.reserve(names.size() * kUserRecordSize);
    std::map<char, std::vector<std::uint8_t>> indexes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // Thrown before the first write, so a bad name anywhere in the list leaves the files as
        // they were.
        if (name.empty() || !isIndexableFirstCharacter(name[0])) throw std::invalid_argument("fixture name: " + name);
        UserRecordBytes rec = encodeUserRecord(sampleUser(name, static_cast<int>(i)));
        data.insert(data.end(), rec.begin(), rec.end());
        UserIndexEntryBytes entry = encodeUserIndexEntry(UserIndexEntry{name, static_cast<std::int32_t>(i)});
        auto& index = indexes[name[0]];
        index.insert(index.end(), entry.begin(), entry.end());
    }
    writeBytes(userDataFileName(userFileBase), data);
    // Only first characters that occur in names get a file; an index that an earlier call wrote
    // for another character stays.
    for (const auto& [first, bytes] : indexes) writeBytes(userIndexFileName(userFileBase, first), bytes);
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fileText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

UserSession::UserSession(const std::string& userFileBase) {
    s.cfg.userFileBase = userFileBase;
    if (!openUserFile(s)) throw std::runtime_error("cannot open the user file of " + userFileBase);
}

}  // namespace varn::userfix
