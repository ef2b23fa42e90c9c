// A whole system in a temporary directory, and its nodes, for the tests that
// need the shared files and a caller:
//   System       the system's directory: the test configuration of each node,
//                the files as the SysOp leaves them, and the shared files as
//                the nodes left them on disk;
//   Node         one node of it with its own session, virtual clock, console
//                and line, its caller from the user file logged on, as two
//                nodes on one network would be;
// and on top of them, a system of one node for a test that needs more:
//   Board        a remote caller logged on (the dispatcher, the conferences,
//                the messages);
//   SysopCall    a remote caller at a colour terminal on node 2 of 4 (what
//                the SysOp does at the console during a call);
//   LogonSystem  the start of a call on a caller's line that drops when the
//                caller stops typing (the logon dialogue).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "messages/conference_record.h"
#include "nodes/node_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "platform/local_screen.h"
#include "platform/port.h"
#include "support/user_fixture.h"
#include "users/user_record.h"

namespace varn::sysfix {

// The day a node's clock starts at unless a layer says otherwise: a
// Wednesday noon, within the SysOp's hours.
inline constexpr TimeOfDay kCallDay{2026, 12, 23, 12, 0, 0, 3};

// Reading what a call shows and logs: how often a text occurs, whether a
// line is there, and a callers-log line of the call's day written at 12:00
// (a detail line is indented three more blanks).
inline std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}
inline bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}
inline std::string detail(const std::string& text) { return "12:00    " + text; }
inline std::string mainLine(const std::string& text) { return "12:00 " + text; }

// Runs f and returns the exit code it ended the program with; -1 when it
// returned.
template <typename F>
int exitCodeOf(F&& f) {
    try {
        f();
    } catch (const ProgramExit& e) {
        return e.code;
    }
    return -1;
}

// A console without a terminal whose keys come when the test allows them:
// keys wait until `ready` says yes (unset: at once), `onRead` sees each key
// as it is handed out, and `onSound` each tone as it starts (0 = off).
class ScriptedConsole final : public Console {
public:
    bool attached() const override { return false; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    void render(const LocalScreen&) override {}
    bool keyWaiting() override { return !keys.empty() && (!ready || ready()); }
    PcKey readKey() override {
        if (!keyWaiting()) return {};
        const PcKey k = keys.front();
        keys.pop_front();
        if (onRead) onRead(k);
        return k;
    }
    int inputFd() const override { return -1; }
    void sound(int hz) override { tone(hz); }
    void noSound() override { tone(0); }
    void suspend() override {}
    void resume() override {}

    void pressKey(std::uint8_t c) { keys.push_back(PcKey{c, 0}); }
    void press(std::string_view text) {
        for (char c : text) pressKey(static_cast<std::uint8_t>(c));
    }
    void pressExtended(std::uint8_t scan) { keys.push_back(PcKey{0, scan}); }
    // The tones that started (off switches left out).
    std::vector<int> notes() const;

    std::deque<PcKey> keys;
    std::vector<int> tones;  // every speaker call, 0 = off
    std::function<bool()> ready;
    std::function<void(PcKey)> onRead;
    std::function<void(int)> onSound;

private:
    void tone(int hz) {
        tones.push_back(hz);
        if (onSound) onSound(hz);
    }
};

// A caller's line on which typed keys arrive and the carrier drops once the
// program has waited a second for a key that never comes.
class CallerLine final : public Port {
public:
    explicit CallerLine(const Clock& clock) : clock_(clock) {}
    bool init() override { return true; }
    void release() override {}
    void setSpeed(std::int32_t, bool eightN1) override { framing8N1 = eightN1; }
    void setFlowControl(bool) override {}
    void setWatchdog(bool) override {}
    void send(std::string_view bytes) override { output.append(bytes); }
    void flush() override {}
    bool dataWaiting() override { return !input.empty(); }
    std::uint8_t receive() override {
        if (input.empty()) return 0;
        auto c = static_cast<std::uint8_t>(input.front());
        input.pop_front();
        lastKeyMs_ = clock_.monotonicMs();
        return c;
    }
    bool carrier() override {
        return carrierOn && (!input.empty() || clock_.monotonicMs() - lastKeyMs_ < 1000);
    }
    bool transmitterEmpty() override { return true; }
    void purgeInput() override { input.clear(); }
    void setDtr(bool high) override {
        if (!high) carrierOn = false;
    }
    int waitFd() const override { return -1; }

    // Keys as a caller types them; each answer ends with CR.
    void type(std::string_view keys) {
        input.insert(input.end(), keys.begin(), keys.end());
        lastKeyMs_ = clock_.monotonicMs();
    }
    void answer(std::string_view text) {
        type(text);
        type("\r");
    }

    std::deque<char> input;
    std::string output;
    bool carrierOn = true;
    bool framing8N1 = true;

private:
    const Clock& clock_;
    std::int64_t lastKeyMs_ = 0;
};

// The caller of node n in a System's user file is user record n - 1, named
// "CALLER <n>".
std::string callerOf(int node);

// A system of nodeCount nodes with every file under a temporary directory
// (DATA, DISPLAY, HELP, LOGS, MSGS and WORK made), which is the working
// directory while it lives (a fatal error's VARN.ERR lands there). The user
// file holds `callers` callers, CALLER 1 on; with none there is no user file.
class System {
public:
    explicit System(int nodeCount = 8, int callers = 99);
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // Node `node`'s configuration: the test configuration with its number,
    // the system's node count and a line to a remote caller (COM2).
    Config config(int node) const;
    std::string path(const std::string& relative) const { return dir.file(relative); }

    // Writes conference n named `name`: message base MSGS/CONF<n>, menu file
    // DISPLAY/MENU<n>, SysOp menu file DISPLAY/SYSMENU<n>, intro file
    // DISPLAY/INTRO<n> (the files themselves are written with display()).
    // Conferences not written yet before n are left as zero records.
    ConferenceRecord writeConference(int n, const std::string& name) const;
    // Writes a display file under DISPLAY (lines end in CR LF).
    void display(const std::string& name, const std::vector<std::string>& lines) const;
    // Writes a file (a path under the directory) as it is given.
    void writeText(const std::string& name, const std::string& text) const;
    // A registered caller: record and index entry appended; returns the
    // record number.
    std::int32_t addCaller(const UserRecord& r) const;

    // The shared files as the bytes on disk, read without any node's buffer.
    NodeRecordBytes recordBytes(int node) const;
    NodeRecord record(int node) const { return decodeNodeRecord(recordBytes(node)); }
    void writeRecord(int node, const NodeRecord& r) const;
    std::vector<std::uint8_t> chatBytes() const;
    void appendChatBytes(const std::vector<std::uint8_t>& bytes) const;
    UserRecord userRecord(std::int32_t number) const;
    std::int32_t userRecordCount() const;
    // The caller of node n as the user file holds it.
    UserRecord user(int node) const { return userRecord(node - 1); }

    int nodeCount;
    userfix::WorkingDir dir;
};

// One node of a system: its session with a virtual clock, a scripted
// console and a fake port on its line.
class Node {
public:
    // Node `number` with its caller on: the callers log, the user file, the
    // node information file and the node chat file open, node signals and
    // the chat's end-of-call hook installed, user record number - 1 loaded
    // and logged on with three hours today, status 'd' (available for chat)
    // written to the node file.
    Node(System& sys, int number, TerminalMode terminalMode = TerminalMode::NonAnsi);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // The caller's side of the line.
    void type(const std::string& keys);
    std::string sent() const;
    void clearSent();
    // What was sent since the last take.
    std::string take();
    // What the caller saw, with the colour and cursor sequences removed.
    std::string seen() const;
    // The caller's screen: what the line was sent, drawn by the same ANSI
    // interpreter as the local screen.
    LocalScreen remoteScreen() const;
    // Row r (1-based) of a screen, trailing blanks removed.
    static std::string rowText(const LocalScreen& screen, int row);

    // This node's callers log, one entry per 79-byte line: "HH:MM text" with
    // the trailing blanks removed; and the texts alone, after "HH:MM ", a
    // detail line's three leading blanks removed too.
    std::vector<std::string> logLines() const;
    std::vector<std::string> logTexts() const;
    // This node's record as the node file holds it.
    NodeRecord ownRecordOnDisk() const;
    // Seconds of the call counted against the caller now.
    int secondsUsed();

    System& sys;
    int number;
    VirtualClock clock;
    ScriptedConsole console;
    Session s{clock, console};
    FakePort* port = nullptr;    // the line (owned by the session), unless
    CallerLine* line = nullptr;  // it is a caller's line (useCallerLine)

protected:
    // Node `number` configured for the system, its clock at `start`; nothing
    // open and nobody on yet.
    Node(System& sys, int number, TimeOfDay start);
    // The callers log and the node information file open.
    void openLogAndNodeFile();
    // The caller logged on now, `allowedSeconds` allowed today.
    void logOn(int allowedSeconds);
    // A caller's line in place of the fake port.
    void useCallerLine();
};

// A remote caller, JOHN DOE at level 20 with an hour today, logged on to node
// 1 of 2 on 03/02/26; the callers log and the node file open, no user file.
// The caller may join conferences 0-9 and has seen no intro yet.
struct Board : System, Node {
    Board();
};

// A remote caller at 2400 bps, JOHN DOE (John Doe) at level 50 with an hour
// today at a colour ANSI terminal, logged on to node 2 of 4 whose record
// says unavailable for chat; the SysOp is Jane Sysop; the callers log and
// the node file open; the caller's record is not saved anywhere.
struct SysopCall : System, Node {
    SysopCall();
};

// Node 1 of 2 with the shared files open as start-up opens them, two
// conferences (0 "Main Board", 1 "Second" with an intro file), limits for
// levels 5, 10 and 20, the quick logon password QUICKPASS, a remote caller
// at 38400 bps on a caller's line and the call state started.
struct LogonSystem : System, Node {
    LogonSystem();

    // A caller that can log on: the name and password given, level 20,
    // conferences 0 and 1, last on yesterday.
    UserRecord knownCaller(const std::string& name, const std::string& password) const;
};

}  // namespace varn::sysfix
