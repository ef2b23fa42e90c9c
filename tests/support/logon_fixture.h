// A node's whole system in a temporary directory for logon tests: the
// configuration, the shared files opened as start-up opens them, two
// conferences, user records written through the node's own codecs, and a
// caller's line on which typed keys arrive and the carrier drops once the
// program has waited a second for a key that never comes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port.h"
#include "support/user_fixture.h"
#include "users/user_record.h"

namespace varn::logonfix {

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

// Node 1 of 2 with every file under a temporary directory, the shared files
// open, a remote caller at 38400 bps and the call state started.
class LogonSystem {
public:
    LogonSystem();
    ~LogonSystem();
    LogonSystem(const LogonSystem&) = delete;
    LogonSystem& operator=(const LogonSystem&) = delete;

    std::string path(const std::string& name) const { return dir.file(name); }

    // A registered caller: record and index entry appended; returns the
    // record number.
    std::int32_t addCaller(const UserRecord& r);
    // A caller that can log on: the name and password given, level 20,
    // conferences 0 and 1, last on yesterday.
    UserRecord knownCaller(const std::string& name, const std::string& password) const;
    UserRecord record(std::int32_t number);
    std::int32_t recordCount();

    // Runs f until the program ends and returns the exit code (-1 when f
    // returned instead).
    int run(const std::function<void()>& f);

    // The callers log, one entry per 79-byte line: "HH:MM text" with the
    // trailing blanks removed.
    std::vector<std::string> logLines();
    // What the caller saw, with the colour sequences removed.
    std::string seen() const;
    void writeText(const std::string& name, const std::string& text);

    userfix::TempDir dir;
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
    CallerLine* line = nullptr;
    std::string cwd;
};

}  // namespace varn::logonfix
