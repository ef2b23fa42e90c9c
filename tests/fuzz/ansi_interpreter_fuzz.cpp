// Random bytes, cut into writes at random places, through the local ANSI
// interpreter: the cursor never leaves the screen (nor, outside status-line
// drawing, the caller's area), and no write lands outside the cells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "terminal/ansi_interpreter.h"
#include "terminal/local_screen.h"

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
    std::size_t pos = 1;
    while (pos < size) {
        // Each write: a length byte, then that many bytes.
        std::size_t len = data[pos++];
        if (len > size - pos) len = size - pos;
        interpretAnsi(*screen, state,
                      std::string_view(reinterpret_cast<const char*>(data + pos), len), hooks);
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
    return 0;
}
