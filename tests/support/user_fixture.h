// Builds user data files and name indexes for tests and benchmarks, through
// the same record and index codecs the node uses, and a session pointed at
// them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "users/user_record.h"

namespace varn::userfix {

// A fresh directory under the system's temporary directory, removed with
// everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A TempDir that is the working directory while it lives (a fatal error's
// VARN.ERR and a node's scratch files land there).
class WorkingDir : public TempDir {
public:
    WorkingDir();
    ~WorkingDir();

private:
    std::filesystem::path previous_;
};

// The n-th generated name with the given first character: "<first>USER 000042".
std::string generatedName(char first, int n);

// A plausible record for the name: level 20, dates, counters from serial, a
// few conferences set.
UserRecord sampleUser(const std::string& name, int serial);

// Writes `userFileBase`.DAT with one record per name (record i = names[i],
// built by sampleUser) and appends each name's index entry to the index of
// its first character, in order. Existing files are replaced. The names must
// have indexable first characters.
void writeUserFiles(const std::string& userFileBase, const std::vector<std::string>& names);

// Bytes of a file (empty when missing), the same as text, and a file written
// from bytes.
std::vector<std::uint8_t> readBytes(const std::string& path);
std::string fileText(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A session with a virtual clock and a headless console whose user file base
// is `userFileBase`, with the user file opened.
struct UserSession {
    explicit UserSession(const std::string& userFileBase);
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
};

}  // namespace varn::userfix
