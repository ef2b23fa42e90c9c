// The questionnaire interpreter on arbitrary scripts and answers: the bytes
// up to the first NUL are the script, the rest what the caller types. Every
// run ends (the script's end, EXIT, the end of the call or the jump guard),
// the caller's level stays 0-255 and the conference flags stay 'X' or blank.
// The clock moves a millisecond at every look, so a script that never asks
// still meets the call's time limit.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/program_exit.h"
#include "community/questionnaire.h"
#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"

using namespace varn;

namespace {

class TickingClock final : public Clock {
public:
    std::int64_t epochSeconds() const override {
        tick();
        return inner_.epochSeconds();
    }
    TimeOfDay localTime() const override { return inner_.localTime(); }
    std::int64_t monotonicMs() const override {
        tick();
        return inner_.monotonicMs();
    }
    void sleepMs(std::int64_t ms) override { inner_.sleepMs(ms); }
    bool waitReadable(std::span<const int> fds, int timeoutMs) override {
        return inner_.waitReadable(fds, timeoutMs);
    }

private:
    void tick() const { inner_.advanceMs(1); }
    mutable VirtualClock inner_;
};

const std::string& workDir() {
    static const std::string dir = [] {
        char templ[] = "/tmp/varn-qfuzz-XXXXXX";
        const char* made = ::mkdtemp(templ);
        if (made == nullptr) std::abort();
        return std::string(made);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string script = input.substr(0, nul);
    const std::string keys = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    const std::string dir = workDir();
    const std::string scriptPath = dir + "/FUZZ.Q", answerPath = dir + "/FUZZ.ANS";
    {
        std::ofstream out(scriptPath, std::ios::binary | std::ios::trunc);
        out << script;
    }
    std::filesystem::remove(answerPath);

    TickingClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    auto port = std::make_unique<FakePort>();
    port->type(keys);
    s.port = std::move(port);
    s.call.callActive = true;
    s.call.callStart = clock.epochSeconds();
    s.call.allowedToday = 120;
    s.call.callerName = "FUZZ CALLER";
    s.guards.loggedOn = true;
    s.user.record.securityLevel = 10;
    s.cfg.keyboardIdleLimit = 10;
    try {
        runQuestionnaire(s, scriptPath, answerPath, "Fuzz");
    } catch (const ProgramExit&) {
    }
    if (s.user.record.securityLevel < 0 || s.user.record.securityLevel > 255) std::abort();
    for (char c : s.user.conferenceAccess)
        if (c != 'X' && c != ' ') std::abort();
    return 0;
}
