#include "line/ansi_interpreter.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/control_chars.h"

namespace varn {

namespace {

constexpr std::uint8_t kClearAttribute = 0x0F;
constexpr int kLastColumn = ScreenCells::kColumns - 1;
constexpr int kLastCallerRow = AnsiState::kCallerRows - 1;
constexpr int kLastRow = ScreenCells::kRows - 1;

// ANSI colour numbers 0-7 (black red green yellow blue magenta cyan white)
// in the PC's order (black blue green cyan red magenta brown white).
constexpr std::uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int lastUsableRow(const AnsiState& state) {
    return state.statusLineDrawing ? kLastRow : kLastCallerRow;
}

// Keeps the cursor on the screen and, unless the status lines are being
// drawn, inside the caller's area, whatever anyone else left in it.
void clampCursor(ScreenCells& screen, const AnsiState& state) {
    screen.cursorRow = std::clamp(screen.cursorRow, 0, lastUsableRow(state));
    screen.cursorCol = std::clamp(screen.cursorCol, 0, kLastColumn);
}

void nextRow(ScreenCells& screen, const AnsiState& state) {
    ++screen.cursorRow;
    if (state.statusLineDrawing) {
        if (screen.cursorRow > kLastRow) screen.cursorRow = kLastRow;
    } else if (screen.cursorRow > kLastCallerRow) {
        scrollCallerArea(screen);
        screen.cursorRow = kLastCallerRow;
    }
}

// The colours of new characters taken apart, while the parameters of one
// SGR sequence are applied.
struct Rendition {
    int fg, bg;
    bool blink;
    explicit Rendition(std::uint8_t attr) : fg(attr & 0x0F), bg((attr >> 4) & 0x07), blink((attr & 0x80) != 0) {}
    std::uint8_t attribute() const { return static_cast<std::uint8_t>((blink ? 0x80 : 0) | (bg << 4) | fg); }
};

void selectGraphicRendition(Rendition& r, int p) {
    int& fg = r.fg;
    int& bg = r.bg;
    switch (p) {
    case 0: fg = 7; bg = 0; r.blink = false; break;
    case 1: if (fg < 8) fg += 8; break;
    case 4: fg = 9; break;
    case 5: r.blink = true; break;
    case 7: {  // reverse video: exchange the two colours (a background has no bright half)
        int oldFg = fg;
        fg = bg;
        bg = oldFg > 7 ? oldFg - 8 : oldFg;
        break;
    }
    case 8: fg = 8; bg = 0; break;
    default:
        if (p >= 30 && p <= 37) {
            fg = kPcColour[p - 30] + (fg >= 8 ? 8 : 0);
        } else if (p >= 40 && p <= 47) {
            bg = kPcColour[p - 40];
        }
        break;
    }
}

void clearCells(ScreenCells& screen, int row, int fromCol, int toCol) {
    if (fromCol <= toCol) std::fill(screen.row(row) + fromCol, screen.row(row) + toCol + 1, Cell{' ', kClearAttribute});
}

void runSequence(ScreenCells& screen, AnsiState& state, std::uint8_t final) {
    const int count = std::min(state.parameterCount, AnsiState::kMaxParameters);
    auto param = [&](int i) { return i < count ? state.parameters[i] : 0; };
    auto amount = [&] { return std::max(param(0), 1); };
    switch (final) {
    case 'A':
        screen.cursorRow = std::max(screen.cursorRow - amount(), 0);
        break;
    case 'B':
        screen.cursorRow =
            std::max(screen.cursorRow, std::min(screen.cursorRow + amount(), kLastCallerRow));
        break;
    case 'C':
        screen.cursorCol = std::min(screen.cursorCol + amount(), kLastColumn);
        break;
    case 'D':
        screen.cursorCol = std::max(screen.cursorCol - amount(), 0);
        break;
    case 'H':
    case 'f': {
        int row = std::clamp(param(0), 1, AnsiState::kCallerRows);
        int col = std::clamp(param(1), 1, ScreenCells::kColumns);
        screen.cursorRow = row - 1;
        screen.cursorCol = col - 1;
        break;
    }
    case 'J':
        for (int r = 0; r <= kLastCallerRow; ++r) clearCells(screen, r, 0, kLastColumn);
        screen.cursorRow = 0;
        screen.cursorCol = 0;
        break;
    case 'K':
        clearCells(screen, screen.cursorRow, screen.cursorCol, kLastColumn);
        break;
    case 'm': {
        Rendition r(screen.attribute);
        if (count == 0) {
            selectGraphicRendition(r, 0);
        } else {
            for (int i = 0; i < count; ++i) selectGraphicRendition(r, state.parameters[i]);
        }
        screen.attribute = r.attribute();
        break;
    }
    case 's':
        state.savedRow = screen.cursorRow;
        state.savedCol = screen.cursorCol;
        break;
    case 'u':
        screen.cursorRow = state.savedRow;
        screen.cursorCol = state.savedCol;
        clampCursor(screen, state);
        break;
    default:
        break;  // not understood here: dropped
    }
}

std::uint32_t loadFour(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Fills cells[0..n) with the glyphs of `run` in one attribute: sixteen at a
// time where a cell is its glyph byte followed by its attribute byte, and a
// short rest as one block of eight or four that may overlap the cells just
// written (they get the same values again).
void putGlyphs(Cell* cells, const std::uint8_t* run, std::size_t n, std::uint8_t attr) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(Cell) == 2) {
        const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
        auto eight = [&](std::size_t at) {
            const __m128i glyphs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(run + at));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + at), _mm_unpacklo_epi8(glyphs, attrs));
        };
        auto four = [&](std::size_t at) {
            const __m128i glyphs = _mm_cvtsi32_si128(static_cast<int>(loadFour(run + at)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cells + at), _mm_unpacklo_epi8(glyphs, attrs));
        };
        for (; i + 16 <= n; i += 16) {
            const __m128i glyphs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), _mm_unpacklo_epi8(glyphs, attrs));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i + 8), _mm_unpackhi_epi8(glyphs, attrs));
        }
        const std::size_t rest = n - i;
        if (rest >= 8) {
            eight(i);
            if (rest > 8) eight(n - 8);
            return;
        }
        if (n >= 4 && rest > 0) {  // the block of four may start in what is already written
            if (rest > 4 || i == 0) four(i);
            four(n - 4);
            return;
        }
    }
#endif
    for (; i < n; ++i) cells[i] = Cell{run[i], attr};
}

// Writes the glyphs of `run` at the cursor in the current attribute, a row
// at a time, wrapping past column 80 as single characters do. The cursor must
// be inside its limits (see clampCursor); it stays there.
void writeGlyphRun(ScreenCells& screen, const AnsiState& state, const std::uint8_t* run, std::size_t n) {
    const std::uint8_t attr = screen.attribute;
    while (n > 0) {
        const int col = screen.cursorCol;
        const std::size_t room = static_cast<std::size_t>(ScreenCells::kColumns - col);
        const std::size_t k = n < room ? n : room;
        putGlyphs(&screen.at(screen.cursorRow, col), run, k, attr);
        run += k;
        n -= k;
        if (k == room) {
            screen.cursorCol = 0;
            nextRow(screen, state);
        } else {
            screen.cursorCol = col + static_cast<int>(k);
        }
    }
}

// The bytes that are not written as glyphs of their own: the escape, the tab
// and the controls the character writer acts on. All of them are below 32.
constexpr std::uint32_t kActionBytes =
    (1u << kEsc) | (1u << '\t') | (1u << '\n') | (1u << '\r') | (1u << '\b') | (1u << 7);
constexpr bool isActionByte(std::uint8_t c) { return c < 32 && ((kActionBytes >> c) & 1) != 0; }

// The length of the run of glyph bytes at the start of [p, end). Sixteen
// bytes at a time are tested for one below 32 (each such byte is then looked
// at: most controls are shown as glyphs).
std::size_t glyphRunLength(const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* q = p;
#if defined(__SSE2__)
    // A byte is below 32 when it equals its minimum with 31 (unsigned).
    const __m128i limit = _mm_set1_epi8(31);
    while (end - q >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        unsigned low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
        while (low != 0) {
            const std::uint8_t* at = q + std::countr_zero(low);
            if (isActionByte(*at)) return static_cast<std::size_t>(at - p);
            low &= low - 1;  // a control shown as a glyph
        }
        q += 16;
    }
#endif
    while (q < end && !isActionByte(*q)) ++q;
    return static_cast<std::size_t>(q - p);
}

// ESC [ has come: a sequence begins.
void beginSequence(AnsiState& state) {
    state.pending = AnsiState::Pending::Parameters;
    state.parameterCount = 0;
    state.parameters.fill(0);
}

// The parameter bytes of a sequence from p on, up to and including its final
// byte (which runs the sequence). Returns where it stopped: at `end` when the
// sequence goes on in the next write. The parameter being read is kept in a
// local and stored when it ends (or the write does).
const std::uint8_t* parameterBytes(ScreenCells& screen, AnsiState& state, const std::uint8_t* p,
                                   const std::uint8_t* end) {
    constexpr int kMax = AnsiState::kMaxParameters;
    int count = state.parameterCount;
    int value = count >= 1 && count <= kMax ? state.parameters[count - 1] : 0;
    auto keep = [&] {
        if (count >= 1 && count <= kMax) state.parameters[count - 1] = value;
    };
    while (p < end) {
        const std::uint8_t c = *p++;
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            value = std::min(value * 10 + (c - '0'), AnsiState::kMaxParameterValue);
        } else if (c == ';') {
            if (count == 0) count = 1;
            keep();
            // Counting stops one past the last kept parameter.
            if (count <= kMax) ++count;
            value = 0;
        } else {
            keep();
            state.parameterCount = count;
            state.pending = AnsiState::Pending::None;
            runSequence(screen, state, c);
            return p;
        }
    }
    keep();
    state.parameterCount = count;
    return p;
}

// One byte through the sequence state machine.
void interpretByte(ScreenCells& screen, AnsiState& state, std::uint8_t c, const AnsiHooks& hooks) {
    switch (state.pending) {
    case AnsiState::Pending::None:
        if (c == kEsc) {
            state.pending = AnsiState::Pending::Escape;
        } else if (c == '\t') {
            static constexpr std::uint8_t kTab[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            clampCursor(screen, state);
            writeGlyphRun(screen, state, kTab, sizeof kTab);
        } else {
            writeLocalGlyph(screen, state, c, hooks);
        }
        return;
    case AnsiState::Pending::Escape:
        if (c == '[') {
            beginSequence(state);
            return;
        }
        // Not a sequence: the escape is an ordinary glyph and the byte after
        // it is taken as it comes.
        state.pending = AnsiState::Pending::None;
        writeLocalGlyph(screen, state, kEsc, hooks);
        interpretByte(screen, state, c, hooks);
        return;
    case AnsiState::Pending::Parameters:
        parameterBytes(screen, state, &c, &c + 1);
        return;
    }
}

// A sequence whose final byte is in this write, from its first parameter
// byte on: read and run in one go, with the parameters counted and capped as
// parameterBytes does. Returns the byte after the final one, or null (and
// nothing done) when the write ends inside the sequence.
const std::uint8_t* wholeSequence(ScreenCells& screen, AnsiState& state, const std::uint8_t* p,
                                  const std::uint8_t* end) {
    constexpr int kMax = AnsiState::kMaxParameters;
    int count = 0;
    int value = 0;
    while (p < end) {
        const std::uint8_t c = *p++;
        if (const unsigned digit = static_cast<unsigned>(c) - '0'; digit <= 9) {
            count += count == 0;
            value = std::min(value * 10 + static_cast<int>(digit), AnsiState::kMaxParameterValue);
        } else if (c == ';') {
            count += count == 0;
            if (count <= kMax) state.parameters[count++ - 1] = value;
            value = 0;
        } else {
            if (count >= 1 && count <= kMax) state.parameters[count - 1] = value;
            state.parameterCount = count;
            runSequence(screen, state, c);
            return p;
        }
    }
    return nullptr;
}

// Runs of ordinary glyphs are written a row at a time, CR and LF act at
// once and a sequence is read in one go; the rest goes byte by byte through
// the state machine. The cursor is inside its limits throughout: everything
// here keeps it there, and it is brought back after a hook has run.
void interpretPlain(ScreenCells& screen, AnsiState& state, std::string_view text,
                    const AnsiHooks& hooks) {
    clampCursor(screen, state);
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        switch (state.pending) {
        case AnsiState::Pending::None:
            if (const std::size_t n = glyphRunLength(p, end)) {
                writeGlyphRun(screen, state, p, n);
                p += n;
                continue;
            }
            if (*p == '\r') {
                screen.cursorCol = 0;
                ++p;
                continue;
            }
            if (*p == '\n') {
                nextRow(screen, state);
                ++p;
                continue;
            }
            if (*p == kEsc && end - p >= 2 && p[1] == '[') {
                if (const std::uint8_t* after = wholeSequence(screen, state, p + 2, end)) {
                    p = after;
                    continue;
                }
                beginSequence(state);
                p = parameterBytes(screen, state, p + 2, end);
                continue;
            }
            break;
        case AnsiState::Pending::Escape:
            break;
        case AnsiState::Pending::Parameters:
            p = parameterBytes(screen, state, p, end);
            continue;
        }
        interpretByte(screen, state, *p++, hooks);
        clampCursor(screen, state);
    }
}

}  // namespace

void scrollCallerArea(ScreenCells& screen) {
    screen.scrollUp(0, kLastCallerRow, Cell{' ', kClearAttribute});
}

void writeLocalGlyph(ScreenCells& screen, AnsiState& state, std::uint8_t c, const AnsiHooks& hooks) {
    clampCursor(screen, state);
    switch (c) {
    case '\n':
        nextRow(screen, state);
        return;
    case '\r':
        screen.cursorCol = 0;
        return;
    case '\b':
        if (screen.cursorCol > 0) --screen.cursorCol;
        return;
    case 7:
        if (hooks.bell) hooks.bell();
        return;
    default:
        screen.at(screen.cursorRow, screen.cursorCol) = Cell{c, screen.attribute};
        if (++screen.cursorCol > kLastColumn) {
            screen.cursorCol = 0;
            nextRow(screen, state);
        }
        return;
    }
}

void interpretAnsi(ScreenCells& screen, AnsiState& state, std::string_view text,
                   const AnsiHooks& hooks) {
    clampCursor(screen, state);
    if (!hooks.music) {
        interpretPlain(screen, state, text, hooks);
        return;
    }
    // ANSI music: "\e[M" tune byte-14. Each tune found goes to the player;
    // the text around it is shown.
    constexpr std::string_view kMusicStart = "\x1b[M";
    while (!text.empty()) {
        std::size_t start = text.find(kMusicStart);
        std::size_t end = start == std::string_view::npos
                              ? std::string_view::npos
                              : text.find('\x0e', start + kMusicStart.size());
        if (end == std::string_view::npos) {
            interpretPlain(screen, state, text, hooks);
            return;
        }
        interpretPlain(screen, state, text.substr(0, start), hooks);
        std::string_view tune = text.substr(start + kMusicStart.size(),
                                            end - start - kMusicStart.size());
        if (!tune.empty() && (tune.front() == 'F' || tune.front() == 'B')) tune.remove_prefix(1);
        hooks.music(tune);
        text.remove_prefix(end + 1);
    }
}

void scrollCallerArea(LocalScreen& screen) { scrollCallerArea(screen.state()); }

void writeLocalGlyph(LocalScreen& screen, AnsiState& state, std::uint8_t c, const AnsiHooks& hooks) {
    writeLocalGlyph(screen.state(), state, c, hooks);
}

void interpretAnsi(LocalScreen& screen, AnsiState& state, std::string_view text, const AnsiHooks& hooks) {
    interpretAnsi(screen.state(), state, text, hooks);
}

}  // namespace varn
