// The ANSI music player: which tones sound, when, and for how long, on the
// virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "console/music_player.h"

using namespace varn;

namespace {

// A console without a terminal that stamps every speaker change with the
// moment it happened.
class SpeakerConsole final : public Console {
public:
    explicit SpeakerConsole(const Clock& clock) : clock_(clock) {}
    bool attached() const override { return false; }
    int columns() const override { return 80; }
    int rows() const override { return 25; }
    void render(const LocalScreen&) override {}
    bool keyWaiting() override { return false; }
    PcKey readKey() override { return {}; }
    int inputFd() const override { return -1; }
    void sound(int hz) override { change(hz); }
    void noSound() override { change(0); }
    void suspend() override {}
    void resume() override {}

    // "hz@ms" for each change of the speaker (a second "off" in a row is
    // no change), in milliseconds from origin.
    std::string trace;
    std::int64_t origin = 0;

private:
    void change(int hz) {
        if (hz == last_) return;
        last_ = hz;
        if (!trace.empty()) trace += ' ';
        trace += std::to_string(hz) + "@" + std::to_string(clock_.monotonicMs() - origin);
    }
    const Clock& clock_;
    int last_ = 0;
};

struct MusicTest : ::testing::Test {
    VirtualClock clock;
    SpeakerConsole console{clock};
    Session s{clock, console};
    std::int64_t start = clock.monotonicMs();

    // Plays the music and returns the speaker trace (times from the start of
    // the test) and the total time.
    std::string play(std::string_view music) {
        console.trace.clear();
        const std::int64_t from = clock.monotonicMs();
        console.origin = from;
        playMusic(s, music);
        std::string trace = console.trace;
        if (!trace.empty()) trace += ' ';
        return trace + "end@" + std::to_string(clock.monotonicMs() - from);
    }
};

}  // namespace

TEST_F(MusicTest, FiveEighthNotesAtTempo240LastAnEighthOfASecondEach) {
    // 240000 / 240 = 1000 ms a whole note, 125 ms an eighth: 109 ms of sound,
    // 15 ms of silence (whole milliseconds).
    EXPECT_EQ(play("T240L8CDEFG"),
              "1047@0 0@109 1175@124 0@233 1319@248 0@357 1397@372 0@481 1568@496 0@605 end@620");
}

TEST_F(MusicTest, CommandsLengthsAndArticulation) {
    struct Case {
        const char* music;
        const char* trace;
    };
    const Case cases[] = {
        // Defaults: tempo 120, octave 4, length 4: 500 ms, 437 sound, 62 silence.
        {"C", "1047@0 0@437 end@499"},
        {"c", "1047@0 0@437 end@499"},
        // Tempo only from 32 to 254.
        {"T31C", "1047@0 0@437 end@499"},
        {"T255C", "1047@0 0@437 end@499"},
        {"T32C", "1047@0 0@1640 end@1874"},
        // Lengths: by L, after the note, 1 or 2 digits; 0 changes nothing.
        {"L8C", "1047@0 0@218 end@249"},
        {"C16", "1047@0 0@109 end@124"},
        {"L0C", "1047@0 0@437 end@499"},
        {"L16C2", "1047@0 0@875 end@1000"},
        // Dots: each adds half of the previous addition.
        {"C.", "1047@0 0@655 end@748"},
        {"C..", "1047@0 0@764 end@872"},
        // Sharps and flats, octaves and their limits.
        {"C#", "1109@0 0@437 end@499"},
        {"C+", "1109@0 0@437 end@499"},
        {"D-", "1109@0 0@437 end@499"},
        {"C##", "1175@0 0@437 end@499"},
        {"O0C", "65@0 0@437 end@499"},
        {"O6B", "7902@0 0@437 end@499"},
        {"O7C", "1047@0 0@437 end@499"},
        {"<C", "523@0 0@437 end@499"},
        {">>>C", "4186@0 0@437 end@499"},
        {"O0<<C", "65@0 0@437 end@499"},
        // Below the lowest note, and P: silence for the whole length.
        {"O0C-", "end@499"},
        {"P8C", "1047@249 0@686 end@748"},
        // N and its digits, and unknown characters, are skipped.
        {"N12 X,C", "1047@0 0@437 end@499"},
        // A CR or LF ends the string.
        {"C\rD", "1047@0 0@437 end@499"},
        {"C\nD", "1047@0 0@437 end@499"},
        // Staccato 3/4, legato all of it (no gap between notes), normal again.
        {"MSC", "1047@0 0@375 end@500"},
        {"MLCD", "1047@0 1175@500 0@1000 end@1000"},
        {"MNC", "1047@0 0@437 end@499"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.music);
        EXPECT_EQ(play(c.music), c.trace);
    }
}

TEST_F(MusicTest, ArticulationCarriesOverButTempoOctaveAndLengthStartAgain) {
    play("T240O2L8MS");
    EXPECT_EQ(play("C"), "1047@0 0@375 end@500");  // staccato kept, the rest back to defaults
    play("ML");
    EXPECT_EQ(s.sysop.music.articulation, Articulation::Legato);
    EXPECT_EQ(play("C"), "1047@0 0@500 end@500");
    play("MN");
}

TEST_F(MusicTest, AStopRequestEndsTheStringBetweenNotesWithTheSpeakerOff) {
    int asked = 0;
    console.origin = start;
    playMusic(s, "CDEFG", [&](auto& ) { return ++asked == 2; });
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(console.trace, "1047@0 0@437 1175@499 0@936");
    EXPECT_EQ(clock.monotonicMs() - start, 998);
}

TEST_F(MusicTest, NoteNumbersAndTimingTable) {
    EXPECT_EQ(noteFrequency(1), 65);
    EXPECT_EQ(noteFrequency(34), 440);
    EXPECT_EQ(noteFrequency(84), 7902);
    EXPECT_EQ(noteFrequency(0), 0);
    const NoteTiming t = noteTiming(240, 8, 0, Articulation::Normal);
    EXPECT_EQ(t.soundMs, 109);
    EXPECT_EQ(t.silenceMs, 15);
}
