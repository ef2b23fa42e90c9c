// The ANSI music player of the local speaker: the music strings of display
// files ("\e[M ... ^N") and the lines of the SysOp's page tune. A string is a
// sequence of commands: T tempo, O octave, < >, L length, M S/L/N
// articulation, notes A-G with #, + and -, lengths and dots, P pauses.
// Every wait goes through the session's clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace varn {

class ConsoleContext;

enum class Articulation : std::uint8_t { Normal, Staccato, Legato };

// The part of the player's state that outlives one string: the articulation
// carries over from one string to the next; tempo, octave and length start
// fresh with every string.
struct MusicState {
    Articulation articulation = Articulation::Normal;
};

// How long one note of a length sounds and stays silent, in milliseconds.
struct NoteTiming {
    int soundMs = 0;
    int silenceMs = 0;
};

constexpr int kDefaultTempo = 120;
constexpr int kDefaultOctave = 4;
constexpr int kDefaultLength = 4;

// A note of `length` at `tempo` with `dots` dots: a whole note lasts
// 240000 / tempo ms and a note of length L a whole note / L; normal notes
// sound 7/8 of it, staccato 3/4, legato all of it. Each dot adds half of the
// previous addition to the sound and to the silence.
NoteTiming noteTiming(int tempo, int length, int dots, Articulation articulation);

// Frequency of note number n (1-84, 1 = C of octave 0):
// round(440 x 2^((n - 34) / 12)); 0 for n below 1.
int noteFrequency(int note);

// Asked between two notes; true stops the string (the SysOp answering a page).
using MusicStopCheck = std::function<bool(ConsoleContext&)>;

// Plays the string up to its end, a CR or LF, or a stop. The speaker is off
// when it returns.
void playMusic(ConsoleContext& s, std::string_view music, const MusicStopCheck& stop);
void playMusic(ConsoleContext& s, std::string_view music);

}  // namespace varn
