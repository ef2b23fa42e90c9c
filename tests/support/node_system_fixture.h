// Several nodes of one system in one test: a temporary system directory with
// the test configuration, a user file with one user per node, and for each
// node a session with its own fake port and virtual clock that has the
// shared files open (callers log, user file, node information file, node
// chat file) and a caller logged on, as two nodes on one network would.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "nodes/node_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "support/user_fixture.h"

namespace varn::nodefix {

// The user on node n is user record n - 1, named "CALLER <n>".
std::string callerOf(int node);

struct System {
    // A system of nodeCount nodes; its directory is the working directory
    // while it lives (a fatal error's VARN.ERR lands there).
    explicit System(int nodeCount = 8);
    ~System();
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    Config config(int node) const;
    std::string path(const std::string& relative) const { return dir.file(relative); }

    // A node record or the chat file as the bytes on disk, read without any
    // node's buffer.
    NodeRecordBytes recordBytes(int node) const;
    NodeRecord record(int node) const { return decodeNodeRecord(recordBytes(node)); }
    void writeRecord(int node, const NodeRecord& r) const;
    std::vector<std::uint8_t> chatBytes() const;
    void appendChatBytes(const std::vector<std::uint8_t>& bytes) const;
    // The caller's record as the user file holds it.
    UserRecord user(int node) const;

    int nodeCount;
    userfix::TempDir dir;
    std::filesystem::path previousDirectory;
};

// One node with its caller on, status 'd' (available for chat) written to
// the node file. Node signals and the chat's end-of-call hook are installed.
struct Node {
    Node(System& sys, int nodeNumber, TerminalMode terminalMode = TerminalMode::NonAnsi);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    void type(const std::string& keys) { port->type(keys); }
    std::string sent() const { return port->sent(); }
    std::string take() {
        std::string t = port->sent();
        port->clearSent();
        return t;
    }

    System& sys;
    int number;
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    FakePort* port = nullptr;
};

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

}  // namespace varn::nodefix
