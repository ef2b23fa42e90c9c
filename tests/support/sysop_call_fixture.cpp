/*
 * Sets up one logged-on call by hand, with no user file, and reads back what the call leaves on
 * the port, in the callers log and in the node file. The readers keep nothing between calls: the
 * screen is redrawn from the bytes sent, and the log and node record are read from disk again each
 * time. A test can note logLines() before an action and pass it to detailLines() to get just the
 * lines added since.
 */
#include "support/sysop_call_fixture.h"

#include "call/callers_log.h"
#include "nodes/node_record.h"
#include "call/call_guards.h"

namespace varn::sysopfix {

namespace {

std::string fileText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = userfix::readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Tones 440, 0, 880 give 440, 880: the order is kept and the zeros go.
std::vector<int> ScriptedConsole::notes() const {
    std::vector<int> on;
    for (int hz : tones)
        if (hz != 0) on.push_back(hz);
    return on;
}

SysopCall::SysopCall() {
    // The port was made by its member initializer; from here the session deletes it, and the raw
    // pointer stays good only while the session keeps it.
    s.port.reset(port);
    s.cfg.nodeNumber = 2;
    s.cfg.nodeCount = 4;
    s.cfg.modemExitString = "ATM0";
    s.cfg.keyboardIdleLimit = 300;
    s.cfg.nodeInfoFile = dir.file("NODES.DAT");
    s.cfg.callersLogName = dir.file("CALLER2");
    s.cfg.sysopStartTime = "08:00";
    s.cfg.sysopEndTime = "22:00";
    // Opened only now that the node number and file names are set.
    openNodeFile(s);
    openCallersLog(s);
    s.node.record.nodeStatus = nodeUnavailableForChat;
    s.node.record.userName = "JOHN DOE";
    writeNodeRecord(s, ownNodeIndex(s), /*whole=*/true);
    s.call.callerName = "JOHN DOE";
    s.call.callerNameMixed = "John Doe";
    s.call.sysopNameMixed = "Jane Sysop";
    s.call.connectSpeed = 2400;
    s.call.callActive = true;
    s.call.callStart = clock.epochSeconds();
    s.call.allowedToday = 3600;
    s.guards.loggedOn = true;
    s.display.terminalMode = TerminalMode::ColorAnsi;
    s.user.record.securityLevel = 50;
    // No user file is open here, so saving the caller does nothing.
    s.guards.hooks.saveCallerRecord = [](auto& , int) {};
}

// Replays whatever sent() still holds on a blank screen, so output cleared from the port earlier
// is missing from the picture.
LocalScreen SysopCall::remoteScreen() const {
    LocalScreen screen;
    screen.clear();
    AnsiState state;
    interpretAnsi(screen, state, port->sent());
    return screen;
}

std::string SysopCall::rowText(const LocalScreen& screen, int row) {
    std::string text;
    for (int col = 0; col < LocalScreen::kColumns; ++col) text += static_cast<char>(screen.at(row - 1, col).ch);
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string SysopCall::logLine(int n) const {
    const std::string all = fileText(s.cfg.callersLogName);
    if (all.size() < static_cast<std::size_t>(n + 1) * kCallersLogLineSize) return "";
    std::string line = all.substr(static_cast<std::size_t>(n) * kCallersLogLineSize + kCallersLogMainText,
                                  kCallersLogTextEnd - kCallersLogMainText);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

int SysopCall::logLines() const {
    return static_cast<int>(fileText(s.cfg.callersLogName).size() / kCallersLogLineSize);
}

// Takes off exactly three blanks, so deeper indentation survives, and a line without them is
// returned unchanged.
std::vector<std::string> SysopCall::detailLines(int from) const {
    std::vector<std::string> lines;
    for (int n = from; n < logLines(); ++n) {
        const std::string line = logLine(n);
        lines.push_back(line.rfind("   ", 0) == 0 ? line.substr(3) : line);
    }
    return lines;
}

// Bytes the file does not have stay zero. Node 2 starts one record size into the file.
NodeRecord SysopCall::ownRecordOnDisk() const {
    const std::vector<std::uint8_t> bytes = userfix::readBytes(s.cfg.nodeInfoFile);
    NodeRecordBytes b{};
    const std::size_t at = static_cast<std::size_t>(s.cfg.nodeNumber - 1) * kNodeRecordSize;
    for (std::size_t i = 0; i < kNodeRecordSize && at + i < bytes.size(); ++i) b[i] = bytes[at + i];
    return decodeNodeRecord(b);
}

int SysopCall::secondsUsed() {
    updateTimeUsed(s);
    return s.guards.secondsUsed;
}

}  // namespace varn::sysopfix
