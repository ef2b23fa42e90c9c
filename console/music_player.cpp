/*
 * Plays a music string on the local speaker while it is being read. Player moves one position
 * through the text: a setting command changes what later notes use, while a note or pause blocks
 * for its full length before the next character is looked at. noteTiming and noteFrequency turn
 * these settings into milliseconds and hertz and hold no state. Only the articulation is written
 * through to the session; tempo, octave and length end with the Player.
 */
#include "console/music_player.h"

#include <cmath>

#include "console/console_context.h"
#include "line/local_console.h"
#include "platform/ascii.h"

namespace varn {

namespace {

constexpr int kMinTempo = 32;
constexpr int kMaxTempo = 254;
constexpr int kMaxOctave = 6;
constexpr int kWholeNoteBase = 240000;  // ms x beats per minute for a whole note

// Semitone of each letter A-G within the octave (C = 1).
constexpr int kLetterNote[7] = {10, 12, 1, 3, 5, 6, 8};

// Reads the string command by command; the speaker is driven as it goes.
class Player {
public:
    // Player keeps a view of the text and a reference to the stop check, so both must outlive
    // run().
    Player(ConsoleContext& s, std::string_view music, const MusicStopCheck& stop)
        : s_(s), music_(music), stop_(stop), articulation_(s.sysop.music.articulation) {}

    void run() {
        while (pos_ < music_.size()) {
            const char c = asciiUpper(music_[pos_++]);
            if (c == '\r' || c == '\n') break;
            if (!command(c)) break;
        }
        // Every way out of the loop comes through here. A legato note has no silence of its own
        // and leaves the speaker sounding, so this call ends the last one.
        speakerOff(s_);
    }

private:
    // False when the string is to stop here.
    bool command(char c) {
        switch (c) {
        case 'T': {
            int n = 0;
            // The digits are consumed even when the value is refused, so "T20" leaves the tempo
            // alone and the 20 is not read again.
            if (number(3, n) && n >= kMinTempo && n <= kMaxTempo) tempo_ = n;
            return true;
        }
        case 'O': {
            int n = 0;
            if (number(1, n) && n <= kMaxOctave) octave_ = n;
            return true;
        }
        case '<':
            if (octave_ > 0) --octave_;
            return true;
        case '>':
            if (octave_ < kMaxOctave) ++octave_;
            return true;
        case 'L': {
            int n = 0;
            if (number(2, n) && n > 0) length_ = n;
            return true;
        }
        case 'M':
            if (pos_ < music_.size()) {
                switch (asciiUpper(music_[pos_])) {
                case 'S': articulation_ = Articulation::Staccato; ++pos_; break;
                case 'L': articulation_ = Articulation::Legato; ++pos_; break;
                case 'N': articulation_ = Articulation::Normal; ++pos_; break;
                // Another letter stays unread and is taken as the next command.
                default: break;
                }
            }
            return true;
        case 'N': {
            int ignored = 0;
            // The number is read past without sounding anything; the cap of nine digits keeps it
            // within an int.
            number(9, ignored);
            return true;
        }
        case 'P':
            return sound(0);
        default:
            if (c >= 'A' && c <= 'G') {
                // C in octave 4 is 1 + 48 = 49; B in octave 6 is 12 + 72 = 84.
                int note = kLetterNote[c - 'A'] + octave_ * 12;
                while (pos_ < music_.size()) {
                    const char m = music_[pos_];
                    if (m == '#' || m == '+') {
                        ++note;
                    } else if (m == '-') {
                        --note;
                    } else {
                        break;
                    }
                    ++pos_;
                }
                return sound(note);
            }
            return true;  // anything else is skipped
        }
    }

    // Up to maxDigits digits at the current position; false when there are none.
    bool number(int maxDigits, int& value) {
        value = 0;
        int digits = 0;
        while (digits < maxDigits && pos_ < music_.size() && isAsciiDigit(music_[pos_])) {
            value = value * 10 + (music_[pos_++] - '0');
            ++digits;
        }
        return digits > 0;
    }

    // A note (number above 0) or a pause (0 or below), with its optional
    // length and dots.
    bool sound(int note) {
        int length = length_;
        int n = 0;
        // A length of 0 is consumed but the current length still applies. A length given here
        // holds for this note only.
        if (number(2, n) && n > 0) length = n;
        int dots = 0;
        while (pos_ < music_.size() && music_[pos_] == '.') {
            ++dots;
            ++pos_;
        }
        const NoteTiming t = noteTiming(tempo_, length, dots, articulation_);
        // A flat can bring C of octave 0 down to 0, which is then played as a pause.
        if (note < 1) {
            speakerOff(s_);
            wait(t.soundMs + t.silenceMs);
        } else {
            speakerOn(s_, noteFrequency(note));
            wait(t.soundMs);
            if (t.silenceMs > 0) {
                speakerOff(s_);
                wait(t.silenceMs);
            }
        }
        return !(stop_ && stop_(s_));
    }

    void wait(int ms) {
        if (ms > 0) s_.clock.sleepMs(ms);
    }

    ConsoleContext& s_;
    std::string_view music_;
    const MusicStopCheck& stop_;
    Articulation& articulation_;
    std::size_t pos_ = 0;
    int tempo_ = kDefaultTempo;
    int octave_ = kDefaultOctave;
    int length_ = kDefaultLength;
};

}  // namespace

NoteTiming noteTiming(int tempo, int length, int dots, Articulation articulation) {
    if (tempo <= 0 || length <= 0) return {};
    // The defaults, tempo 120 and length 4, give 240000 / 120 / 4 = 500 ms; a normal note then
    // sounds 437 ms and is silent for 62, as fractions are dropped.
    const int duration = kWholeNoteBase / tempo / length;
    NoteTiming t;
    switch (articulation) {
    case Articulation::Normal:
        t.soundMs = duration * 7 / 8;
        t.silenceMs = duration / 8;
        break;
    case Articulation::Staccato:
        t.soundMs = duration * 3 / 4;
        t.silenceMs = duration / 4;
        break;
    case Articulation::Legato:
        t.soundMs = duration;
        t.silenceMs = 0;
        break;
    }
    int addSound = t.soundMs;
    int addSilence = t.silenceMs;
    // One dot on that 500 ms note adds 218 and 31, giving 655 and 93 ms. The loop ends once both
    // additions reach 0, so a long row of dots costs nothing.
    for (int i = 0; i < dots && (addSound > 0 || addSilence > 0); ++i) {
        addSound /= 2;
        addSilence /= 2;
        t.soundMs += addSound;
        t.silenceMs += addSilence;
    }
    return t;
}

int noteFrequency(int note) {
    if (note < 1) return 0;
    // Note 34 is A of octave 2 and gives 440 Hz; twelve notes higher, 46 gives 880.
    return static_cast<int>(std::lround(440.0 * std::pow(2.0, (note - 34) / 12.0)));
}

void playMusic(ConsoleContext& s, std::string_view music, const MusicStopCheck& stop) {
    Player(s, music, stop).run();
}

// The empty check is a temporary that lives until the call returns, so the reference kept by
// Player stays valid.
void playMusic(ConsoleContext& s, std::string_view music) { playMusic(s, music, MusicStopCheck{}); }

}  // namespace varn
