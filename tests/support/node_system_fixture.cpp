/*
 * Builds a temporary system directory that several nodes share in one process, and logs a caller
 * on to each node. A System has to exist first: it makes the directories and the user file that a
 * Node's constructor then opens. No configuration is stored; config() derives it anew on each
 * call, so the shared files have the same paths for every node and only the callers log name
 * carries the node number. The record and chat helpers open those paths themselves, apart from the
 * sessions' open files.
 */
#include "support/node_system_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "call/callers_log.h"
#include "chat/node_chat.h"
#include "call/node_signals.h"
#include "support/config_fixture.h"
#include "users/user_file.h"

namespace varn::nodefix {

namespace {

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string callerOf(int node) { return "CALLER " + std::to_string(node); }

System::System(int nodeCount) : nodeCount(nodeCount) {
    for (const char* sub : {"DATA", "DISPLAY", "HELP", "LOGS", "MSGS"})
        std::filesystem::create_directories(dir.file(sub));
    // Saved before the switch, since the destructor needs it to go back.
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::vector<std::string> names;
    // Always 99 users, whatever nodeCount is, so a node numbered up to 99 finds its record.
    for (int n = 1; n <= 99; ++n) names.push_back(callerOf(n));
    userfix::writeUserFiles(config(1).userFileBase, names);
}

System::~System() {
    std::error_code ec;
    // Runs before the member dir is destroyed, so the process has left the directory by then. The
    // error_code form keeps the destructor from throwing.
    std::filesystem::current_path(previousDirectory, ec);
}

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

// Starts from an encoded default record and overlays the bytes the file has, so a missing or short
// file still gives a decodable record. Node 3 is read from offset 2 * kNodeRecordSize.
NodeRecordBytes System::recordBytes(int node) const {
    const std::vector<std::uint8_t> all = fileBytes(config(1).nodeInfoFile);
    NodeRecordBytes b = encodeNodeRecord(NodeRecord{});
    const std::size_t at = static_cast<std::size_t>(node - 1) * kNodeRecordSize;
    for (std::size_t i = 0; i < kNodeRecordSize && at + i < all.size(); ++i) b[i] = all[at + i];
    return b;
}

void System::writeRecord(int node, const NodeRecord& r) const {
    // Opening for both in and out keeps the other nodes' records, but it does not create the file,
    // so the node file must exist already.
    std::fstream f(config(1).nodeInfoFile, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(node - 1) * static_cast<std::streamoff>(kNodeRecordSize));
    const NodeRecordBytes b = encodeNodeRecord(r);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::uint8_t> System::chatBytes() const { return fileBytes(config(1).nodeChatFile); }

void System::appendChatBytes(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(config(1).nodeChatFile, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

UserRecord System::user(int node) const {
    userfix::UserSession u(config(1).userFileBase);
    UserRecord r;
    if (!readUserRecord(u.s, node - 1, r)) throw std::runtime_error("no user record for node " + std::to_string(node));
    return r;
}

Node::Node(System& sys, int nodeNumber, TerminalMode terminalMode) : sys(sys), number(nodeNumber) {
    s.cfg = sys.config(nodeNumber);
    auto p = std::make_unique<FakePort>();
    // The raw pointer is taken before the move; afterwards the session owns the port.
    port = p.get();
    s.port = std::move(p);
    s.display.terminalMode = terminalMode;
    openCallersLog(s);
    openNodeFile(s);
    if (!openUserFile(s)) throw std::runtime_error("cannot open the user file");
    s.nodeChatFile = SharedFile::open(s.cfg.nodeChatFile, Access::ReadWrite, Sharing::DenyNone, /*create=*/true);
    installNodeSignals(s);
    installNodeChat(s);

    // Records count from 0 and nodes from 1: node 1 loads record 0.
    s.call.userRecordNumber = nodeNumber - 1;
    if (!loadUser(s)) throw std::runtime_error("no user record for node " + std::to_string(nodeNumber));
    s.call.callActive = true;
    s.call.callStart = clock.epochSeconds();
    s.call.allowedToday = 3 * 3600;
    s.guards.loggedOn = true;
    s.node.record.userName = s.call.callerName;
    writeNodeRecord(s, ownNodeIndex(s), /*whole=*/true);
}

}  // namespace varn::nodefix
