/*
 * Runs real shell commands through runExternalProgram on a simulated node and checks what passes
 * between them and the caller. The commands leave evidence to read afterwards: text sent to the
 * port, files on disk and an exit code. Caller input is typed before the run, because the call
 * returns only when the command has ended.
 */
#include "doors/external_program.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/session.h"
#include "line/output.h"
#include "support/system_fixture.h"

using namespace varn;
namespace fs = std::filesystem;

namespace {

struct ExternalProgram : ::testing::Test {
    sysfix::System sys{2, 3};
    sysfix::Node node{sys, 1};
    Session& s = node.s;
    FakePort& port = *node.port;
};

}  // namespace

TEST_F(ExternalProgram, TheProgramTalksToTheCallerThroughTheLineAndTheNodeTakesEverythingBack) {
    s.call.startDirectory = sys.dir.path();
    s.screen.at(3, 4).ch = 'Q';
    port.type("abc\r");
    // Forgets the calls made so far, so that the first entry is this run's release of the port.
    port.calls.clear();
    const int rc = runExternalProgram(
        s, "printf 'Hello from the door\\n'; read x; echo \"got $x\"; stat -c %a VARN.SYS > perms; cd /; exit 5",
        /*usesPort=*/true, /*needsDropFile=*/true);
    EXPECT_EQ(rc, 5);
    EXPECT_NE(port.sent().find("Hello from the door"), std::string::npos) << port.sent();
    EXPECT_NE(port.sent().find("got abc"), std::string::npos) << port.sent();
    // The drop file was there, owner-only, and is gone.
    EXPECT_EQ(userfix::fileText(sys.path("perms")), "600\n");
    EXPECT_FALSE(fs::exists(sys.path("VARN.SYS")));
    // The port was given free and taken back; the screen is back as it was.
    ASSERT_GE(port.calls.size(), 2u);
    EXPECT_EQ(port.calls.front(), "release");
    EXPECT_NE(std::find(port.calls.begin(), port.calls.end(), "init"), port.calls.end());
    EXPECT_EQ(s.screen.at(3, 4).ch, 'Q');
    EXPECT_EQ(fs::current_path(), fs::path(sys.dir.path()));
}

TEST_F(ExternalProgram, AProgramThatDoesNotUseThePortNeitherGetsTheLineNorTheDropFileUnlessAsked) {
    port.type("abc\r");
    // Each marker file appears only if the command before its && succeeds; read fails at end of
    // input.
    runExternalProgram(s, "echo noise; test -f VARN.SYS && touch had-drop; read x && touch read-line", false, false);
    EXPECT_EQ(port.sent().find("noise"), std::string::npos);
    EXPECT_FALSE(fs::exists(sys.path("had-drop")));
    EXPECT_FALSE(fs::exists(sys.path("read-line")));
    EXPECT_EQ(std::count(port.calls.begin(), port.calls.end(), "release"), 0);
}

TEST_F(ExternalProgram, ACarrierLostWhileTheWatchdogIsOnHangsTheProgramUp) {
    port.setWatchdog(true);
    port.carrierOn = false;
    // Never ends on its own.
    const int rc = runExternalProgram(s, "trap 'exit 9' HUP; while :; do sleep 1; done", true, false);
    EXPECT_TRUE(rc == 9 || rc == 128 + SIGHUP) << rc;
}
