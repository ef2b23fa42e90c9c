/*
 * Sets up a node as it stands when a caller has connected but not yet logged on, and reads the
 * results back afterwards. The constructor writes the conference and limits files before
 * openSharedFiles runs, then installs the caller's line and starts the call state. A test adds
 * callers, queues their keys on the line and passes the logon code to run, which turns the
 * program's end into a return value. Records and log lines are then read from disk rather than
 * through the session, so they can be checked after the session's files are closed.
 */
#include "support/logon_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "common/program_exit.h"
#include "core/startup.h"
#include "messages/conference_record.h"
#include "support/config_fixture.h"
#include "users/limits_file.h"
#include "users/user_file.h"

namespace varn::logonfix {

LogonSystem::LogonSystem() {
    namespace fs = std::filesystem;
    for (const char* sub : {"DATA", "LOGS", "DISPLAY", "MSGS", "WORK"}) fs::create_directory(dir.file(sub));
    cwd = fs::current_path().string();
    fs::current_path(dir.path());

    s.cfg = testConfig(dir.path());
    s.cfg.noModem = false;
    s.cfg.quickLogonPassword = "QUICKPASS";
    ConferenceRecord main;
    main.name = "Main Board";
    main.messageBasePath = dir.file("MSGS/MAIN");
    ConferenceRecord second;
    second.name = "Second";
    second.messageBasePath = dir.file("MSGS/SECOND");
    second.introFile = dir.file("DISPLAY/INTRO1");
    // Conference 1 is written only if conference 0 succeeded; either failure stops the test here.
    if (!writeConferenceRecord(s.cfg.conferenceFile, 0, main) || !writeConferenceRecord(s.cfg.conferenceFile, 1, second))
        throw std::runtime_error("cannot write the conference file");

    // The first values match levels used elsewhere in the fixtures: 5 is knownCaller's
    // expirationSecurity, 10 the configuration's newUserSecurity and 20 knownCaller's
    // securityLevel.
    const LimitsRecord limits[] = {{5, 60, 0, 0, 0, 5000}, {10, 60, 0, 0, 0, 5000}, {20, 60, 0, 0, 0, 5000}};
    if (!writeLimitsFile(s.cfg.limitsFile, limits)) throw std::runtime_error("cannot write the limits file");

    openSharedFiles(s);
    auto port = std::make_unique<CallerLine>(clock);
    // Taken before the move, since the session owns the line from then on; valid while s.port
    // holds it.
    line = port.get();
    s.port = std::move(port);
    s.call.localLogon = false;
    s.call.connectSpeed = 38400;
    s.call.portSpeed = 38400;
    startCallState(s);
}

LogonSystem::~LogonSystem() {
    // The session's files are let go before the working directory moves back; resetting one that
    // the program has already closed does no harm.
    s.callersLog.reset();
    s.userFile.reset();
    s.nodeChatFile.reset();
    s.fileBase.reset();
    s.nodeFile.reset();
    std::error_code ec;
    std::filesystem::current_path(cwd, ec);
}

std::int32_t LogonSystem::addCaller(const UserRecord& r) {
    const std::string data = userDataFileName(s.cfg.userFileBase);
    std::vector<std::uint8_t> bytes = userfix::readBytes(data);
    // The size before appending gives the new number, counted from 0: a file of three records
    // makes the new caller number 3. The index entry below carries the same number.
    const auto number = static_cast<std::int32_t>(bytes.size() / kUserRecordSize);
    UserRecordBytes rec = encodeUserRecord(r);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
    userfix::writeBytes(data, bytes);
    // The index file is chosen by the first letter of the name, so "JOHN DOE" goes under 'J'; the
    // name must not be empty. Entries are appended in the order of the calls, not sorted.
    const std::string index = userIndexFileName(s.cfg.userFileBase, r.name[0]);
    std::vector<std::uint8_t> entries = userfix::readBytes(index);
    UserIndexEntryBytes entry = encodeUserIndexEntry(UserIndexEntry{r.name, number});
    entries.insert(entries.end(), entry.begin(), entry.end());
    userfix::writeBytes(index, entries);
    return number;
}

UserRecord LogonSystem::knownCaller(const std::string& name, const std::string& password) const {
    UserRecord r = userfix::sampleUser(name, 3);
    r.password = password;
    r.securityLevel = 20;
    r.lastDateOn = "12/22/26";
    r.lastTimeOn = "18:30";
    r.birthDate = "05/17/70";
    // Clears what sampleUser set before choosing the bits: 0x03 sets bits 0 and 1 for conferences
    // 0 and 1, and 0x01 below sets bit 0.
    r.registeredConferences = {};
    r.registeredConferences[0] = 0x03;
    r.expiredConferences = {};
    r.expiredConferences[0] = 0x01;
    r.expirationSecurity = 5;
    r.minutesUsedToday = 7;
    r.downloadKToday = 300;
    r.timesOn = 41;
    return r;
}

// Read from the file itself: the program's end closes the session's files.
UserRecord LogonSystem::record(std::int32_t number) {
    const std::vector<std::uint8_t> bytes = userfix::readBytes(userDataFileName(s.cfg.userFileBase));
    const std::size_t at = static_cast<std::size_t>(number) * kUserRecordSize;
    // A negative number wraps to a huge offset in the line above, so it is refused here before the
    // offset is used. Number 2 needs at least three whole records in the file.
    if (number < 0 || at + kUserRecordSize > bytes.size()) throw std::runtime_error("no record " + std::to_string(number));
    return decodeUserRecord(std::span<const std::uint8_t, kUserRecordSize>(bytes.data() + at, kUserRecordSize));
}

std::int32_t LogonSystem::recordCount() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(userDataFileName(s.cfg.userFileBase), ec);
    // A missing data file counts as no records instead of failing.
    return ec ? 0 : static_cast<std::int32_t>(size / kUserRecordSize);
}

int LogonSystem::run(const std::function<void()>& f) {
    try {
        f();
    } catch (const ProgramExit& e) {
        return e.code;
    }
    return -1;
}

std::vector<std::string> LogonSystem::logLines() {
    std::vector<std::uint8_t> bytes = userfix::readBytes(s.cfg.callersLogName);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at + 79 <= bytes.size(); at += 79) {
        // Takes 77 of the 79 bytes and leaves the last two out, so the second line's text starts
        // at byte 79. A blank text becomes empty, because npos + 1 is 0.
        std::string text(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 77);
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(text);
    }
    return lines;
}

std::string LogonSystem::seen() const {
    // Matches sequences ending in m, D, C or K, so "ESC[1;31mHi" becomes "Hi"; one with another
    // ending, such as "ESC[2J", stays in the text.
    static const std::regex sgr("\x1b\\[[0-9;]*[mDCK]");
    return std::regex_replace(line->output, sgr, "");
}

void LogonSystem::writeText(const std::string& name, const std::string& text) {
    // Replaces an earlier file of that name. The text goes out as given, so the test supplies its
    // own line ends.
    std::ofstream out(dir.file(name), std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace varn::logonfix
