/*
 * Checks how a session handles its local console: saved screens, polled keys, the drawing rate and
 * the speaker. The fixture builds a Session on a virtual clock and a headless console, so keys are
 * fed in by hand, frames and tones are counted, and time moves without real waiting.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "line/local_console.h"
#include "line/output.h"

using namespace varn;

namespace {

struct LocalConsoleTest : ::testing::Test {
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};
};

}  // namespace

TEST_F(LocalConsoleTest, SavedScreenComesBackOnceWithItsCursor) {
    s.screen.clear();
    showLocalText(s, "\x1b[5;7Hcall");
    const auto callScreen = s.screen.cells();
    saveScreen(s, 0);

    // Sequences count from 1 and the screen from 0: 3;3H puts the 's' at row 2, column 2, and five
    // letters leave the cursor at column 7.
    showLocalText(s, "\x1b[2J\x1b[3;3Hshell");
    saveScreen(s, 1);
    showLocalText(s, "\x1b[2Jupdate");
    restoreScreen(s, 1);
    EXPECT_EQ(s.screen.at(2, 2).ch, 's');
    EXPECT_EQ(s.screen.cursorRow, 2);
    EXPECT_EQ(s.screen.cursorCol, 7);

    restoreScreen(s, 0);
    EXPECT_EQ(s.screen.cells(), callScreen);
    EXPECT_EQ(s.screen.cursorRow, 4);
    EXPECT_EQ(s.screen.cursorCol, 10);

    // The slot is released by the restore: a second restore changes nothing.
    showLocalText(s, "x");
    const auto after = s.screen.cells();
    restoreScreen(s, 0);
    restoreScreen(s, 5);
    saveScreen(s, -1);
    EXPECT_EQ(s.screen.cells(), after);
    EXPECT_EQ(s.screen.cursorCol, 11);
}

TEST_F(LocalConsoleTest, PollReturnsOrdinaryKeysAndRecordsExtendedOnes) {
    console.pressKey('a');
    console.pressExtended(0x48);
    console.pressKey(13);
    // Each poll takes one key from the queue, so the extended key costs a poll of its own that
    // returns 0.
    EXPECT_EQ(s.pollLocalKeys(), 'a');
    EXPECT_EQ(s.local.lastExtendedKey, 0);
    EXPECT_EQ(s.pollLocalKeys(), 0);
    EXPECT_EQ(s.local.lastExtendedKey, 0x48);
    EXPECT_EQ(s.pollLocalKeys(), 13);
    EXPECT_EQ(s.pollLocalKeys(), 0);
    EXPECT_EQ(s.local.lastExtendedKey, 0);  // no key: cleared
}

TEST_F(LocalConsoleTest, PollRendersAtMostEvery50Ms) {
    s.pollLocalKeys();
    EXPECT_EQ(console.renders, 1);
    s.pollLocalKeys();
    clock.advanceMs(49);
    s.pollLocalKeys();
    EXPECT_EQ(console.renders, 1);
    clock.advanceMs(1);
    s.pollLocalKeys();
    EXPECT_EQ(console.renders, 2);
}

TEST_F(LocalConsoleTest, SpeakerToneIsTimedByTheClock) {
    const auto start = clock.monotonicMs();
    soundSpeaker(s, 440, 125);
    speakerOn(s, 0);
    // The tone ends with a 0 once its 125 ms are over; the second 0 comes from speakerOn.
    EXPECT_EQ(console.tones, (std::vector<int>{440, 0, 0}));
    EXPECT_EQ(clock.monotonicMs() - start, 125);
}
