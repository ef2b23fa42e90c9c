// Random bytes, cut into writes at random places, through the local ANSI
// interpreter: the cursor never leaves the screen (nor, outside status-line
// drawing, the caller's area), no write lands outside the cells, and (without
// the music hand-off, which looks at whole writes) the screen ends as it does
// when the same bytes come one at a time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "line/ansi_interpreter.h"
#include "platform/local_screen.h"

using namespace varn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // On the heap, so a write past the cells is caught by the address sanitizer.
    auto screen = std::make_unique<LocalScreen>();
    AnsiState state;
    AnsiHooks hooks;
    hooks.bell = [] {};
    // The first byte chooses the music hand-off and the status-line flag.
    const std::uint8_t mode = data[0];
    if (mode & 1) hooks.music = [](std::string_view) {};
    state.statusLineDrawing = (mode & 2) != 0;
    auto single = std::make_unique<LocalScreen>();
    AnsiState singleState = state;
    std::size_t pos = 1;
    while (pos < size) {
        // Each write: a length byte, then that many bytes.
        std::size_t len = data[pos++];
        if (len > size - pos) len = size - pos;
        const std::string_view write(reinterpret_cast<const char*>(data + pos), len);
        interpretAnsi(*screen, state, write, hooks);
        if (!hooks.music)
            for (const char& c : write) interpretAnsi(*single, singleState, std::string_view(&c, 1), hooks);
        pos += len;
        const int lastRow = state.statusLineDrawing ? LocalScreen::kRows - 1 : AnsiState::kCallerRows - 1;
        if (screen->cursorRow < 0 || screen->cursorRow > lastRow || screen->cursorCol < 0 ||
            screen->cursorCol >= LocalScreen::kColumns) {
            std::abort();
        }
        if (state.parameterCount < 0 || state.parameterCount > AnsiState::kMaxParameters + 1) std::abort();
        // Rows 24-25 stay blank unless the status lines are drawn.
        if (!state.statusLineDrawing) {
            for (int r = AnsiState::kCallerRows; r < LocalScreen::kRows; ++r)
                for (int c = 0; c < LocalScreen::kColumns; ++c)
                    if (!(screen->at(r, c) == Cell{})) std::abort();
        }
    }
    if (!hooks.music && (screen->cells() != single->cells() || screen->cursorRow != single->cursorRow ||
                         screen->cursorCol != single->cursorCol || screen->attribute != single->attribute))
        std::abort();
    return 0;
}
