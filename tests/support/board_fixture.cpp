/*
 * Builds a throwaway board on disk and a session already past logon, so a test can start giving
 * commands at once. The configuration is set before the callers log and the node file are opened
 * through the session, and the call and user state follow. A test reads results back two ways:
 * from the fake port, and from the callers log, which is read again from disk on each request.
 */
#include "support/board_fixture.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "support/config_fixture.h"

namespace varn::boardfix {

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

Board::Board() {
    for (const char* sub : {"DATA", "DISPLAY", "HELP", "LOGS", "MSGS"})
        std::filesystem::create_directories(dir.file(sub));
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());

    s.cfg = testConfig(dir.path());
    s.cfg.noModem = false;  // a remote caller on the fake line
    auto p = std::make_unique<FakePort>();
    // The next line hands the port to the session, so the plain pointer is taken first; it stays
    // good while s.port holds this port.
    port = p.get();
    s.port = std::move(p);
    openCallersLog(s);
    openNodeFile(s);

    s.call.callActive = true;
    s.call.callStart = clock.epochSeconds();
    s.call.allowedToday = 3600;
    s.call.callerName = "JOHN DOE";
    // Starts at 1, so slot 0 keeps the value the session gave it.
    for (std::size_t i = 1; i < s.call.conferenceIntroShown.size(); ++i) s.call.conferenceIntroShown[i] = ' ';
    s.guards.loggedOn = true;
    s.user.record.securityLevel = 20;
    s.user.record.defaultProtocol = 'N';
    for (int n = 0; n < 10; ++n) s.user.conferenceAccess[static_cast<std::size_t>(n)] = 'X';
}

Board::~Board() {
    // The error_code form keeps a failed change of directory from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::current_path(previousDirectory, ec);
}

ConferenceRecord Board::writeConference(int n, const std::string& name) {
    ConferenceRecord r;
    r.name = name;
    const std::string number = std::to_string(n);
    r.messageBasePath = dir.file("MSGS/CONF" + number);
    r.menuFile = dir.file("DISPLAY/MENU" + number);
    r.sysopMenuFile = dir.file("DISPLAY/SYSMENU" + number);
    r.introFile = dir.file("DISPLAY/INTRO" + number);
    if (!writeConferenceRecord(s.cfg.conferenceFile, n, r))
        throw std::runtime_error("cannot write conference " + number);
    return r;
}

void Board::display(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(dir.file("DISPLAY/" + name), std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\r\n";
}

std::vector<std::string> Board::logTexts() const {
    const std::string all = fileText(s.cfg.callersLogName);
    std::vector<std::string> texts;
    // Steps by whole fixed-size lines, so an incomplete line at the end of the file is left out.
    for (std::size_t at = 0; at + kCallersLogLineSize <= all.size(); at += kCallersLogLineSize) {
        std::string text = all.substr(at + kCallersLogMainText, kCallersLogTextEnd - kCallersLogMainText);
        // For a blank text the search gives npos, and npos + 1 wraps to 0, so everything is
        // erased; the next line then clamps npos to the size.
        text.erase(text.find_last_not_of(' ') + 1);
        text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
        texts.push_back(text);
    }
    return texts;
}

}  // namespace varn::boardfix
