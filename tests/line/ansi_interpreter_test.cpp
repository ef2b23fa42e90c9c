/*
 * Checks how the ANSI interpreter turns text into cells, colours and cursor moves on the local
 * screen. Most tests send bytes through showLocalText or showLocalChar and then read s.screen; the
 * comparing tests also run interpretAnsi on a LocalScreen and AnsiState of their own. The parser
 * keeps an unfinished sequence in its AnsiState between writes, so a fresh start means resetting
 * that state as well as the screen. Rows 0 to 22 belong to the caller; rows 23 and 24 are the
 * status lines, which ordinary output must leave alone.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "line/ansi_interpreter.h"
#include "line/local_console.h"
#include "line/output.h"

using namespace varn;

namespace {

// gtest builds a new fixture for each test, so nothing drawn in one test is left for the next. The
// session is constructed from clock and console and must stay declared after them.
struct LocalScreenTest : ::testing::Test {
    VirtualClock clock;
    HeadlessConsole console;
    Session s{clock, console};

    // Gives the raw characters, blanks included, so a comparison with an 80 character string
    // checks the full row. The caller keeps from + count within the row.
    std::string row(int r, int from = 0, int count = LocalScreen::kColumns) const {
        std::string out;
        for (int c = from; c < from + count; ++c) out += static_cast<char>(s.screen.at(r, c).ch);
        return out;
    }
    // Row r with trailing blanks removed.
    std::string text(int r) const {
        std::string t = row(r);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase
        // empties the string.
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    }
    // Gives each row its own letter, so a scroll or a stray write shows up: row 0 is 'a', row 22
    // 'w', and the status rows 23 and 24 are 'x' and 'y'. The attribute 0x1E differs from the 0x0F
    // that cleared cells get.
    void fillScreen() {
        for (int r = 0; r < LocalScreen::kRows; ++r)
            for (int c = 0; c < LocalScreen::kColumns; ++c)
                s.screen.at(r, c) = Cell{static_cast<std::uint8_t>('a' + r), 0x1E};
    }
    void expectCursor(int row, int col) const {
        EXPECT_EQ(s.screen.cursorRow, row);
        EXPECT_EQ(s.screen.cursorCol, col);
    }
};

}  // namespace

// Cursor positions are 0-based here; the sequences count from 1.
TEST_F(LocalScreenTest, CursorMovesStopAtTheEdgesOfTheCallerArea) {
    // A missing or zero parameter counts as 1. A tab moves eight columns rather than to a tab
    // stop: from column 74 it reaches 82, which wraps to row 1, column 2. When abc starts at
    // column 78, b fills column 79 and wraps, so c lands on the next row and leaves the cursor at
    // column 1.
    struct Case {
        const char* input;
        int row, col;
    } cases[] = {
        {"\x1b[5;10H", 4, 9},   {"\x1b[5;10f", 4, 9},   {"\x1b[H", 0, 0},
        {"\x1b[0;0H", 0, 0},    {"\x1b[;7H", 0, 6},     {"\x1b[99;99H", 22, 79},
        {"\x1b[24;1H", 22, 0},  {"\x1b[10;10H\x1b[A", 8, 9},
        {"\x1b[10;10H\x1b[0A", 8, 9},  {"\x1b[10;10H\x1b[3A", 6, 9},
        {"\x1b[2;1H\x1b[9A", 0, 0},    {"\x1b[10;10H\x1b[B", 10, 9},
        {"\x1b[20;1H\x1b[9B", 22, 0},  {"\x1b[1;75H\x1b[C", 0, 75},
        {"\x1b[1;75H\x1b[20C", 0, 79}, {"\x1b[1;5H\x1b[D", 0, 3},
        {"\x1b[1;5H\x1b[20D", 0, 0},   {"\x1b[3;4H\x1b[s\x1b[H\x1b[u", 2, 3},
        {"\x1b[99999999999999999999;2H", 22, 1},
        {"ab\rc", 0, 1},        {"ab\b\b\bc", 0, 1},    {"ab\nc", 1, 3},
        {"\t", 0, 8},           {"\x1b[5;79Habc", 5, 1},
        {"\x1b[5;78Hab", 4, 79},  {"\x1b[5;78Habc", 5, 0},  // the last column is written before the wrap
        {"\x1b[1;75H\t", 1, 2},
    };
    for (const Case& c : cases) {
        s.screen.clear();
        showLocalText(s, c.input);
        SCOPED_TRACE(::testing::PrintToString(std::string(c.input)));
        expectCursor(c.row, c.col);
    }
}

TEST_F(LocalScreenTest, ClearsUseBrightWhiteAndSpareTheStatusLines) {
    fillScreen();
    s.screen.cursorRow = 4;
    s.screen.cursorCol = 9;
    // The cursor stands at column 9, so columns 0 to 8 keep their letter and colour and the 71
    // cells from 9 to 79 go blank.
    showLocalText(s, "\x1b[K");
    EXPECT_EQ(row(4, 0, 9), std::string(9, 'e'));
    EXPECT_EQ(row(4, 9, 71), std::string(71, ' '));
    EXPECT_EQ(s.screen.at(4, 79).attr, 0x0F);
    EXPECT_EQ(s.screen.at(4, 8).attr, 0x1E);
    EXPECT_EQ(row(5), std::string(80, 'f'));

    showLocalText(s, "\x1b[2J");
    for (int r = 0; r < 23; ++r) {
        EXPECT_EQ(text(r), "");
        EXPECT_EQ(s.screen.at(r, 40).attr, 0x0F);
    }
    EXPECT_EQ(row(23), std::string(80, 'x'));
    EXPECT_EQ(row(24), std::string(80, 'y'));
    expectCursor(0, 0);
}

// An attribute has the foreground in the low four bits, with 8 for bright, and the background
// above it, with 0x80 for blink. The PC numbers swap red and blue against ANSI: 31 gives 4 and 34
// gives 1. Parameters apply from left to right, so 0;5;33;44 goes 0x07, 0x87, 0x86, 0x96.
TEST_F(LocalScreenTest, ColoursFollowThePcOrder) {
    struct Case {
        std::uint8_t before;
        const char* sgr;
        std::uint8_t after;
    } cases[] = {
        {0x07, "\x1b[31;1m", 0x0C},  // the system's red: bright red
        {0x07, "\x1b[1;31m", 0x0C},
        {0x07, "\x1b[30m", 0x00},    {0x07, "\x1b[31m", 0x04}, {0x07, "\x1b[32m", 0x02},
        {0x07, "\x1b[33m", 0x06},    {0x07, "\x1b[34m", 0x01}, {0x07, "\x1b[35m", 0x05},
        {0x07, "\x1b[36m", 0x03},    {0x07, "\x1b[37m", 0x07},
        {0x0F, "\x1b[34m", 0x09},    // bright stays bright
        {0x07, "\x1b[41m", 0x47},    {0x07, "\x1b[44m", 0x17}, {0x07, "\x1b[46m", 0x37},
        {0xCE, "\x1b[0m", 0x07},     {0xCE, "\x1b[m", 0x07},
        {0x0C, "\x1b[1m", 0x0C},     {0x07, "\x1b[4m", 0x09},
        {0x07, "\x1b[5m", 0x87},     {0x47, "\x1b[8m", 0x08},
        {0x1E, "\x1b[7m", 0x61},     // reverse: yellow on blue -> blue on brown
        {0x07, "\x1b[0;5;33;44m", 0x96},
        {0x07, "\x1b[99;31m", 0x04}, // unknown parameters are passed over
    };
    for (const Case& c : cases) {
        s.screen.attribute = c.before;
        showLocalText(s, c.sgr);
        SCOPED_TRACE(::testing::PrintToString(std::string(c.sgr)));
        EXPECT_EQ(s.screen.attribute, c.after);
    }
    s.screen.clear();
    showLocalText(s, "\x1b[32;1mOK\x1b[0m.");
    EXPECT_EQ(s.screen.at(0, 0).attr, 0x0A);
    EXPECT_EQ(s.screen.at(0, 1).attr, 0x0A);
    EXPECT_EQ(s.screen.at(0, 2).attr, 0x07);
    EXPECT_EQ(row(0, 0, 3), "OK.");
}

TEST_F(LocalScreenTest, EscapesThatAreNoSequenceShowAsGlyphsAndUnknownFinalsAreDropped) {
    s.screen.clear();
    showLocalText(s, "a\x1bXb\x1b\x1b[1;1Hc");
    // The lone escape shows; the second starts a real sequence.
    EXPECT_EQ(row(0, 0, 4), "c\x1b" "Xb");
    s.screen.clear();
    // The question mark itself ends the first sequence as an unknown final byte, so 25h shows as
    // text. In the second, z is the final byte and is dropped together with its 12.
    showLocalText(s, "\x1b[?25hx\x1b[12zy");
    EXPECT_EQ(text(0), "25hxy");
    s.screen.clear();
    showLocalText(s, "1\t2");
    EXPECT_EQ(text(0), "1        2");
}

TEST_F(LocalScreenTest, SequenceCutAcrossWritesLeavesNoStrayCharacters) {
    const std::string whole = "AB\x1b[33;1mCD\x1b[2;5HEF";
    LocalScreen reference;
    AnsiState refState;
    interpretAnsi(reference, refState, whole);
    // The limit is inclusive: the 19 bytes give 20 cuts, the first and last with one empty write.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        s.screen.clear();
        // Attribute and parser state carry over from the previous cut, so both are put back to
        // what the reference started with.
        s.screen.attribute = 7;
        s.local.ansi = AnsiState{};
        showLocalText(s, whole.substr(0, cut));
        showLocalText(s, whole.substr(cut));
        SCOPED_TRACE(cut);
        EXPECT_EQ(s.screen.cells(), reference.cells());
        expectCursor(reference.cursorRow, reference.cursorCol);
        EXPECT_EQ(s.screen.attribute, reference.attribute);
    }
    // Byte by byte, as showLocalChar gets it.
    s.screen.clear();
    s.screen.attribute = 7;
    s.local.ansi = AnsiState{};
    for (char c : whole) showLocalChar(s, static_cast<std::uint8_t>(c));
    EXPECT_EQ(s.screen.cells(), reference.cells());
}

// The first parameter is a huge number and the second is empty, so z must land in the last caller
// row at column 0. The count may go one past kMaxParameters, but 65536 semicolons must not push it
// further.
TEST_F(LocalScreenTest, EndlessParametersAreCappedAndTheSequenceStillEnds) {
    s.screen.clear();
    const std::string digits(1 << 20, '7');
    const std::string semis(1 << 16, ';');
    showLocalText(s, "\x1b[");
    showLocalText(s, digits);
    showLocalText(s, semis);
    showLocalText(s, digits);
    showLocalText(s, "Hz");
    EXPECT_EQ(s.local.ansi.pending, AnsiState::Pending::None);
    EXPECT_LE(s.local.ansi.parameterCount, AnsiState::kMaxParameters + 1);
    EXPECT_EQ(text(22), "z");  // ESC[7777...H: row limited to 23
}

TEST_F(LocalScreenTest, LineFeedOnRow23ScrollsOnlyTheCallerArea) {
    fillScreen();
    s.screen.attribute = 0x1E;
    showLocalText(s, "\x1b[23;1H\nnew");
    EXPECT_EQ(row(0), std::string(80, 'b'));
    EXPECT_EQ(row(21), std::string(80, 'w'));
    EXPECT_EQ(text(22), "new");
    EXPECT_EQ(s.screen.at(22, 10).attr, 0x0F);  // the new line is blank bright white
    EXPECT_EQ(row(23), std::string(80, 'x'));
    EXPECT_EQ(row(24), std::string(80, 'y'));
    expectCursor(22, 3);

    // Wrapping past column 80 of row 23 scrolls as well.
    showLocalText(s, "\x1b[23;80H12");
    EXPECT_EQ(row(21, 79, 1), "1");
    EXPECT_EQ(text(22), "2");
    EXPECT_EQ(row(23), std::string(80, 'x'));

    // A cursor left in the status lines by someone else is brought back.
    s.screen.cursorRow = 24;
    showLocalText(s, "\rq");
    EXPECT_EQ(row(24), std::string(80, 'y'));
    EXPECT_EQ(row(22, 0, 1), "q");
}

TEST_F(LocalScreenTest, StatusLineDrawingReachesRows24And25WithoutScrolling) {
    fillScreen();
    s.local.ansi.statusLineDrawing = true;
    s.screen.cursorRow = 23;
    s.screen.cursorCol = 0;
    // Eighty S fill row 23 and wrap to row 24; eighty of the T fill that row and five are left
    // over, which must neither scroll the screen nor move the cursor off row 24.
    showLocalText(s, std::string(80, 'S') + std::string(85, 'T'));
    s.local.ansi.statusLineDrawing = false;
    EXPECT_EQ(row(0), std::string(80, 'a'));
    EXPECT_EQ(row(23), std::string(80, 'S'));
    EXPECT_EQ(row(24), std::string(80, 'T'));
    EXPECT_EQ(s.screen.cursorRow, 24);
}

TEST_F(LocalScreenTest, BelSoundsTheSpeakerOnlyWithLocalSoundOn) {
    s.screen.clear();
    showLocalText(s, "a\ab");
    EXPECT_TRUE(console.tones.empty());
    EXPECT_EQ(text(0), "ab");

    s.local.localSound = true;
    auto before = clock.monotonicMs();
    showLocalChar(s, 7);
    EXPECT_EQ(console.tones, (std::vector<int>{1000, 0}));
    EXPECT_EQ(clock.monotonicMs() - before, 150);
}

TEST_F(LocalScreenTest, AnsiMusicIsPlayedOnALocalLogonWithSoundOn) {
    std::vector<std::string> played;
    // Records each tune handed over, which comes without the sequence start, the F or B after the
    // M, and the closing byte 14.
    s.local.musicPlayer = [&](auto& , std::string_view tune) { played.emplace_back(tune); };
    const std::string line = "Hi\x1b[MFT120L8CDE\x0e there\x1b[MBGAB\x0e!";

    // Sound off, or a remote caller: the interpreter shows it (ESC[M is dropped).
    s.call.localLogon = true;
    s.screen.clear();
    showLocalText(s, line);
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(text(0), "HiFT120L8CDE\x0e thereBGAB\x0e!");

    s.local.localSound = true;
    s.call.localLogon = false;
    s.screen.clear();
    showLocalText(s, line);
    EXPECT_TRUE(played.empty());

    s.call.localLogon = true;
    s.screen.clear();
    showLocalText(s, line);
    EXPECT_EQ(played, (std::vector<std::string>{"T120L8CDE", "GAB"}));
    EXPECT_EQ(text(0), "Hi there!");

    // No byte 14 after it: not music.
    played.clear();
    s.screen.clear();
    showLocalText(s, "x\x1b[MCDE");
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(text(0), "xCDE");
}

TEST_F(LocalScreenTest, RandomBytesNeverLeaveTheCells) {
    std::mt19937 rng(20261223);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 300), pick(0, 15);
    const char special[] = "\x1b[;0123456789ABCDHfJKmsu\n\r\b\t\x0e";
    fillScreen();
    s.local.localSound = true;
    s.call.localLogon = true;
    s.local.musicPlayer = [](auto& , std::string_view) {};
    std::size_t total = 0;
    while (total < (1u << 20)) {
        std::string chunk(len(rng), '\0');
        for (char& c : chunk) {
            // Weighted towards the bytes that drive the interpreter.
            c = pick(rng) < 8 ? special[byte(rng) % (sizeof special - 1)]
                              : static_cast<char>(byte(rng));
        }
        // About one write in sixteen draws as status line, the only mode in which the cursor may
        // end on row 23 or 24.
        s.local.ansi.statusLineDrawing = pick(rng) == 0;
        showLocalText(s, chunk);
        total += chunk.size();
        ASSERT_GE(s.screen.cursorRow, 0);
        ASSERT_LE(s.screen.cursorRow, 24);
        ASSERT_GE(s.screen.cursorCol, 0);
        ASSERT_LE(s.screen.cursorCol, 79);
        if (!s.local.ansi.statusLineDrawing) {
            ASSERT_LE(s.screen.cursorRow, 22);
        }
    }
}

// Text is written in runs; a run must end where a byte by byte write would
// act, and wrap, scroll and colour the same.
TEST_F(LocalScreenTest, OneWriteShowsWhatByteByByteWritesShow) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255), len(0, 400), pick(0, 15);
    const char special[] = "\x1b[;0123456789ABCDHJKmsu\n\r\b\t\a\x0e\x01";
    // Both screens run through all 3000 writes without a reset, so a sequence cut by the end of
    // one write carries on in the next, and the parser states have to stay in step too.
    LocalScreen whole, bytes;
    AnsiState wholeState, bytesState;
    for (int write = 0; write < 3000; ++write) {
        std::string chunk(len(rng), '\0');
        const int weight = pick(rng);
        for (char& c : chunk)
            c = pick(rng) < weight ? special[byte(rng) % (sizeof special - 1)] : static_cast<char>(byte(rng));
        wholeState.statusLineDrawing = bytesState.statusLineDrawing = pick(rng) == 0;
        interpretAnsi(whole, wholeState, chunk);
        for (char c : chunk) interpretAnsi(bytes, bytesState, std::string_view(&c, 1));
        ASSERT_EQ(whole.cells(), bytes.cells()) << "write " << write;
        ASSERT_EQ(whole.cursorRow, bytes.cursorRow);
        ASSERT_EQ(whole.cursorCol, bytes.cursorCol);
        ASSERT_EQ(whole.attribute, bytes.attribute);
    }
}

TEST_F(LocalScreenTest, ACursorMovedByTheBellHookIsBroughtBackBeforeTheNextCharacter) {
    fillScreen();
    s.screen.cursorRow = 5;
    s.screen.cursorCol = 0;
    AnsiHooks hooks;
    // The hook runs in the middle of a write, after a went to row 5, column 0. The row therefore
    // has to be checked again before b, not just when the write starts.
    hooks.bell = [this] { s.screen.cursorRow = 24; };
    interpretAnsi(s.screen, s.local.ansi, "a\abc", hooks);
    EXPECT_EQ(row(24), std::string(80, 'y'));
    EXPECT_EQ(row(22, 1, 2), "bc");
    expectCursor(22, 3);
}
