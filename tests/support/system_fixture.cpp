/*
 * Builds a system directory with its shared files and runs nodes on it, each a session with its
 * own virtual clock. System writes and reads the files by path, apart from the sessions' own
 * handles, so a test can compare what a node holds with what is on disk. Node comes in two steps:
 * the protected constructor only configures the session and its port, and the public one goes on
 * to open files and log a caller on. The combined fixtures at the end derive from System first and
 * Node second, so the directory exists before the node asks for its configuration.
 */
#include "support/system_fixture.h"

#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>

#include "call/call_guards.h"
#include "call/callers_log.h"
#include "call/node_signals.h"
#include "chat/node_chat.h"
#include "core/startup.h"
#include "line/ansi_interpreter.h"
#include "support/config_fixture.h"
#include "users/limits_file.h"
#include "users/user_file.h"

namespace varn::sysfix {

std::vector<int> ScriptedConsole::notes() const {
    std::vector<int> on;
    for (int hz : tones)
        if (hz != 0) on.push_back(hz);
    return on;
}

std::string callerOf(int node) { return "CALLER " + std::to_string(node); }

// ---- the system

System::System(int nodeCount, int callers) : nodeCount(nodeCount) {
    for (const char* sub : {"DATA", "DISPLAY", "HELP", "LOGS", "MSGS", "WORK"})
        std::filesystem::create_directories(dir.file(sub));
    // With no callers the user files are not written at all, and userRecordCount() then gives 0.
    if (callers == 0) return;
    std::vector<std::string> names;
    for (int n = 1; n <= callers; ++n) names.push_back(callerOf(n));
    userfix::writeUserFiles(config(1).userFileBase, names);
}

// Built anew on each call and not kept, so changing the result affects just that copy. Node 2's
// callers log is the base name with "2" appended; the paths of the shared files do not depend on
// the node.
Config System::config(int node) const {
    Config c = testConfig(dir.path());
    c.nodeNumber = static_cast<std::int16_t>(node);
    c.nodeNumberText = std::to_string(node);
    c.callersLogName = c.callersLogBase + c.nodeNumberText;
    c.nodeCount = static_cast<std::int16_t>(nodeCount);
    c.noModem = false;
    c.comPort = 1;
    return c;
}

// Returns the record as written, so a test can take the file paths from it.
ConferenceRecord System::writeConference(int n, const std::string& name) const {
    ConferenceRecord r;
    r.name = name;
    const std::string number = std::to_string(n);
    r.messageBasePath = dir.file("MSGS/CONF" + number);
    r.menuFile = dir.file("DISPLAY/MENU" + number);
    r.sysopMenuFile = dir.file("DISPLAY/SYSMENU" + number);
    r.introFile = dir.file("DISPLAY/INTRO" + number);
    if (!writeConferenceRecord(config(1).conferenceFile, n, r))
        throw std::runtime_error("cannot write conference " + number);
    return r;
}

void System::display(const std::string& name, const std::vector<std::string>& lines) const {
    // Binary mode keeps the CR LF pairs as they are given on every platform, and trunc replaces an
    // earlier file of the same name.
    std::ofstream out(dir.file("DISPLAY/" + name), std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\r\n";
}

void System::writeText(const std::string& name, const std::string& text) const {
    std::ofstream out(dir.file(name), std::ios::binary | std::ios::trunc);
    out << text;
}

// Reads both files whole, appends in memory and writes them back. It does not look for an existing
// caller of the same name, and the index entry goes at the end without sorting.
std::int32_t System::addCaller(const UserRecord& r) const {
    const std::string base = config(1).userFileBase;
    const std::string data = userDataFileName(base);
    std::vector<std::uint8_t> bytes = userfix::readBytes(data);
    // Counted before the append, so it is the new record's number: with 99 records, 0 to 98, the
    // new one is 99.
    const auto number = static_cast<std::int32_t>(bytes.size() / kUserRecordSize);
    UserRecordBytes rec = encodeUserRecord(r);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
    userfix::writeBytes(data, bytes);
    // The name's first character decides which index file gets the entry, and the entry ties the
    // name to the record number.
    const std::string index = userIndexFileName(base, r.name[0]);
    std::vector<std::uint8_t> entries = userfix::readBytes(index);
    UserIndexEntryBytes entry = encodeUserIndexEntry(UserIndexEntry{r.name, number});
    entries.insert(entries.end(), entry.begin(), entry.end());
    userfix::writeBytes(index, entries);
    return number;
}

namespace {

// Overlays the file's bytes on an encoded default record, so a node beyond the end of the file
// reads as a default record and not as an error. Node 1 is at offset 0, node 2 one record size
// further.
NodeRecordBytes nodeRecordIn(const std::string& nodeFile, int node) {
    const std::vector<std::uint8_t> all = userfix::readBytes(nodeFile);
    NodeRecordBytes b = encodeNodeRecord(NodeRecord{});
    const std::size_t at = static_cast<std::size_t>(node - 1) * kNodeRecordSize;
    for (std::size_t i = 0; i < kNodeRecordSize && at + i < all.size(); ++i) b[i] = all[at + i];
    return b;
}

}  // namespace

NodeRecordBytes System::recordBytes(int node) const { return nodeRecordIn(config(1).nodeInfoFile, node); }

void System::writeRecord(int node, const NodeRecord& r) const {
    // In and out together leave the other records in place and do not create a file, so the node
    // file must exist before this is called.
    std::fstream f(config(1).nodeInfoFile, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(node - 1) * static_cast<std::streamoff>(kNodeRecordSize));
    const NodeRecordBytes b = encodeNodeRecord(r);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::uint8_t> System::chatBytes() const { return userfix::readBytes(config(1).nodeChatFile); }

void System::appendChatBytes(const std::vector<std::uint8_t>& bytes) const {
    // Append mode creates the chat file when there is none and puts the bytes after what is there.
    std::ofstream out(config(1).nodeChatFile, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Read from the file itself: the program's end closes the session's files.
UserRecord System::userRecord(std::int32_t number) const {
    const std::vector<std::uint8_t> bytes = userfix::readBytes(userDataFileName(config(1).userFileBase));
    const std::size_t at = static_cast<std::size_t>(number) * kUserRecordSize;
    // Checked before the span is made, since a span does no bounds check of its own here. With 99
    // records, number 98 passes and 99 throws; a negative number is caught by the first test,
    // before its wrapped offset matters.
    if (number < 0 || at + kUserRecordSize > bytes.size()) throw std::runtime_error("no record " + std::to_string(number));
    return decodeUserRecord(std::span<const std::uint8_t, kUserRecordSize>(bytes.data() + at, kUserRecordSize));
}

// A file that is missing or cannot be read counts as 0 records, and a partial record at the end is
// not counted.
std::int32_t System::userRecordCount() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(userDataFileName(config(1).userFileBase), ec);
    return ec ? 0 : static_cast<std::int32_t>(size / kUserRecordSize);
}

// ---- a node

Node::Node(System& sys, int number, TimeOfDay start) : sys(sys), number(number), clock(start) {
    s.cfg = sys.config(number);
    auto p = std::make_unique<FakePort>();
    // Kept before the move, because p is empty afterwards; the session owns the port from then on.
    port = p.get();
    s.port = std::move(p);
}

// The files are opened before the user is loaded, and the node record is written last, when the
// caller's name is known. A system made with fewer callers than this node's number has no record
// for it, and the constructor throws.
Node::Node(System& sys, int number, TerminalMode terminalMode) : Node(sys, number, kCallDay) {
    s.display.terminalMode = terminalMode;
    openLogAndNodeFile();
    if (!openUserFile(s)) throw std::runtime_error("cannot open the user file");
    s.nodeChatFile = SharedFile::open(s.cfg.nodeChatFile, Access::ReadWrite, Sharing::DenyNone, /*create=*/true);
    installNodeSignals(s);
    installNodeChat(s);

    s.call.userRecordNumber = number - 1;
    if (!loadUser(s)) throw std::runtime_error("no user record for node " + std::to_string(number));
    logOn(3 * 3600);
    s.node.own.userName = s.call.callerName;
    writeOwnNodeRecord(s, /*whole=*/true);
}

void Node::openLogAndNodeFile() {
    openCallersLog(s);
    openNodeFile(s);
}

// The start is taken from the node's virtual clock, so time counts against the caller only as the
// test moves that clock on.
void Node::logOn(int allowedSeconds) {
    s.call.callActive = true;
    s.call.callStart = clock.epochSeconds();
    s.call.allowedToday = allowedSeconds;
    s.guards.loggedOn = true;
}

// Assigning s.port destroys the FakePort, so port is cleared and must not be used afterwards. From
// then on type(), sent() and clearSent() choose the line because it is set. The line shares the
// node's clock, so its one-second wait runs on virtual time.
void Node::useCallerLine() {
    auto l = std::make_unique<CallerLine>(clock);
    line = l.get();
    port = nullptr;
    s.port = std::move(l);
}

void Node::type(const std::string& keys) {
    if (line)
        line->type(keys);
    else
        port->type(keys);
}

std::string Node::sent() const { return line ? line->output : port->sent(); }

void Node::clearSent() {
    if (line)
        line->output.clear();
    else
        port->clearSent();
}

// Copies the output before clearing it; seen() and remoteScreen() then start from what is sent
// later.
std::string Node::take() {
    std::string t = sent();
    clearSent();
    return t;
}

// Removes ESC [, digits and semicolons, and a final m, D, C or K: ESC[1;31mHi becomes Hi. Other
// sequences, such as ESC[2J, stay in the text. The pattern is static so that it is compiled once.
std::string Node::seen() const {
    static const std::regex sgr("\x1b\\[[0-9;]*[mDCK]");
    return std::regex_replace(sent(), sgr, "");
}

// Draws all output since the last clear on a blank screen with a fresh ANSI state, so after take()
// the earlier picture is gone.
LocalScreen Node::remoteScreen() const {
    LocalScreen screen;
    screen.clear();
    AnsiState state;
    interpretAnsi(screen, state, sent());
    return screen;
}

std::string Node::rowText(const LocalScreen& screen, int row) {
    std::string text;
    for (int col = 0; col < LocalScreen::kColumns; ++col) text += static_cast<char>(screen.at(row - 1, col).ch);
    // A row of blanks gives npos, and npos + 1 wraps to 0, so the row becomes an empty string.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::vector<std::string> Node::logLines() const {
    const std::string all = userfix::fileText(s.cfg.callersLogName);
    std::vector<std::string> lines;
    // Steps by whole lines, so an unfinished line at the end is left out. What follows
    // kCallersLogTextEnd in a line is not part of the text.
    for (std::size_t at = 0; at + kCallersLogLineSize <= all.size(); at += kCallersLogLineSize) {
        std::string text = all.substr(at, kCallersLogTextEnd);
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(text);
    }
    return lines;
}

std::vector<std::string> Node::logTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : logLines()) {
        // The trailing blanks are already gone, so a line can be shorter than the time prefix; the
        // min keeps substr from throwing and gives an empty text instead.
        std::string text = line.substr(std::min(line.size(), kCallersLogMainText));
        // One level of indentation goes: "12:00    Text" has become "   Text" by now and ends as
        // "Text".
        if (text.rfind("   ", 0) == 0) text.erase(0, 3);
        texts.push_back(text);
    }
    return texts;
}

NodeRecord Node::ownRecordOnDisk() const {
    return decodeNodeRecord(nodeRecordIn(s.cfg.nodeInfoFile, s.cfg.nodeNumber));
}

// The stored figure is brought up to date first, which changes the session; that is why this
// reader is not const.
int Node::secondsUsed() {
    updateTimeUsed(s);
    return s.guards.secondsUsed;
}

// ---- systems of one node

Board::Board() : System(2, 0), Node(*this, 1, TimeOfDay{2026, 3, 2, 12, 0, 0, 1}) {
    // There is no user file to load from, so the caller's name, level and access are set by hand.
    // The node record on disk is not written here.
    openLogAndNodeFile();
    s.call.callerName = "JOHN DOE";
    logOn(3600);
    // Starts at 1, so conference 0 keeps the mark the session began with.
    for (std::size_t i = 1; i < s.call.conferenceIntroShown.size(); ++i) s.call.conferenceIntroShown[i] = ' ';
    s.user.record.securityLevel = 20;
    s.user.record.defaultProtocol = 'N';
    for (int n = 0; n < 10; ++n) s.user.conferenceAccess[static_cast<std::size_t>(n)] = 'X';
}

SysopCall::SysopCall() : System(4, 0), Node(*this, 2, kCallDay) {
    s.cfg.modemExitString = "ATM0";
    openLogAndNodeFile();
    // Status and name go into the node's own record before it is written, so the file shows them
    // from the start.
    s.node.own.nodeStatus = nodeUnavailableForChat;
    s.node.own.userName = "JOHN DOE";
    writeOwnNodeRecord(s, /*whole=*/true);
    s.call.callerName = "JOHN DOE";
    s.call.callerNameMixed = "John Doe";
    s.call.sysopNameMixed = "Jane Sysop";
    s.call.connectSpeed = 2400;
    logOn(3600);
    s.display.terminalMode = TerminalMode::ColorAnsi;
    s.user.record.securityLevel = 50;
    // With no user file there is nowhere to save the caller, so the hook does nothing.
    s.guards.hooks.saveCallerRecord = [](auto&, int) {};
}

LogonSystem::LogonSystem() : System(2, 0), Node(*this, 1, kCallDay) {
    s.cfg.quickLogonPassword = "QUICKPASS";
    ConferenceRecord main;
    main.name = "Main Board";
    main.messageBasePath = dir.file("MSGS/MAIN");
    ConferenceRecord second;
    second.name = "Second";
    second.messageBasePath = dir.file("MSGS/SECOND");
    second.introFile = dir.file("DISPLAY/INTRO1");
    // Both records, and the limits file below, are on disk before openSharedFiles() runs; a failed
    // write stops the test here, not later in the logon.
    if (!writeConferenceRecord(s.cfg.conferenceFile, 0, main) || !writeConferenceRecord(s.cfg.conferenceFile, 1, second))
        throw std::runtime_error("cannot write the conference file");

    const LimitsRecord limits[] = {{5, 60, 0, 0, 0, 5000}, {10, 60, 0, 0, 0, 5000}, {20, 60, 0, 0, 0, 5000}};
    if (!writeLimitsFile(s.cfg.limitsFile, limits)) throw std::runtime_error("cannot write the limits file");

    openSharedFiles(s);
    // The line replaces the fake port before the call state is started. Its wait counts from clock
    // reading 0 until keys are typed, so a test should type its answers before time moves on.
    useCallerLine();
    s.call.localLogon = false;
    s.call.connectSpeed = 38400;
    s.call.portSpeed = 38400;
    startCallState(s);
}

// Only builds the record; it must go through addCaller() before a logon can find it. The level,
// 20, and the level after expiry, 5, both have a row in the limits file written by the
// constructor.
UserRecord LogonSystem::knownCaller(const std::string& name, const std::string& password) const {
    UserRecord r = userfix::sampleUser(name, 3);
    r.password = password;
    r.securityLevel = 20;
    // The day before kCallDay, 12/23/26, so the minutes and kilobytes used "today" below belong to
    // an earlier day than the call.
    r.lastDateOn = "12/22/26";
    r.lastTimeOn = "18:30";
    r.birthDate = "05/17/70";
    r.registeredConferences = {};
    // One bit per conference from the lowest up: 0x03 sets bits 0 and 1, conferences 0 and 1. The
    // sample user's own bits are cleared first.
    r.registeredConferences[0] = 0x03;
    r.expiredConferences = {};
    r.expiredConferences[0] = 0x01;
    r.expirationSecurity = 5;
    r.minutesUsedToday = 7;
    r.downloadKToday = 300;
    r.timesOn = 41;
    return r;
}

}  // namespace varn::sysfix
