// Draws known cells through the terminal console and reports the keys it
// reads, for the end-to-end check of the renderer under tmux.
//   console_render_helper KEYLOG
// Shows a box, coloured text and status lines, then writes "READY" on row 5.
// Every key is appended to KEYLOG as "code scan" in hex and shown on row 12;
// 'q' ends the program.
//   console_render_helper KEYLOG burst frames|bytes
// Writes a burst of ANSI text (colours, cursor moves, erasures, glyphs, more
// lines than the caller's area holds) and draws it either now and then, as
// the frame-rate renderer does (after every few lines, on no particular
// boundary, and at the end), or after every single byte. Then writes "drawn"
// to KEYLOG and ends at the next key. Both ways must leave the same terminal.
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/terminal_console.h"
#include "line/ansi_interpreter.h"
#include "platform/local_screen.h"

using namespace varn;

namespace {

std::string burstText() {
    std::string text;
    std::uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int line = 0; line < 60; ++line) {
        const int pieces = 2 + static_cast<int>(next() % 8);
        for (int p = 0; p < pieces; ++p) {
            switch (next() % 7) {
            case 0: text += "\x1b[" + std::to_string(30 + next() % 8) + ";" + std::to_string(40 + next() % 8) + "m"; break;
            case 1: text += "\x1b[" + std::to_string(1 + next() % 9) + "C"; break;
            case 2: text.append(3 + next() % 20, static_cast<char>(0xB0 + next() % 44)); break;
            case 3: text += "\x1b[" + std::to_string(1 + next() % 23) + ";" + std::to_string(1 + next() % 80) + "H"; break;
            case 4: text += (next() % 4 == 0) ? "\x1b[K" : "\x1b[1;33m"; break;
            default: text += "line " + std::to_string(line) + " text "; break;
            }
        }
        text += "\x1b[0m\r\n";
    }
    return text;
}

int burst(Console& console, std::FILE* log, bool byByte) {
    LocalScreen screen;
    AnsiState ansi;
    screen.clear();
    console.render(screen);
    const std::string text = burstText();
    std::size_t step = byByte ? 1 : 997;  // a frame lands wherever the text has got to
    for (std::size_t at = 0; at < text.size(); at += step) {
        interpretAnsi(screen, ansi, std::string_view(text).substr(at, step));
        console.render(screen);
    }
    std::fprintf(log, "drawn\n");
    std::fflush(log);
    SystemClock clock;
    for (;;) {
        int fd = console.inputFd();
        if (fd < 0) return 1;
        clock.waitReadable(std::span<const int>(&fd, 1), 50);
        console.inputWaitEnded();
        if (console.keyWaiting()) return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: console_render_helper KEYLOG\n");
        return 2;
    }
    std::unique_ptr<Console> console = makeConsole();
    if (!console->attached()) {
        std::fprintf(stderr, "no terminal\n");
        return 2;
    }
    std::FILE* log = std::fopen(argv[1], "w");
    if (!log) return 2;
    if (argc >= 4 && std::string_view(argv[2]) == "burst") {
        const int rc = burst(*console, log, std::string_view(argv[3]) == "bytes");
        std::fclose(log);
        return rc;
    }

    SystemClock clock;
    LocalScreen screen;
    AnsiState ansi;
    screen.clear();
    interpretAnsi(screen, ansi,
                  "\x1b[1;1H\x1b[0;36;1m\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
                  "\xBA\x1b[33mVarnelle\x1b[36m  \xBA\r\n"
                  "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC\r\n"
                  "\x1b[0m\x1b[31;1mRed\x1b[0m \x1b[44;37;1mBlue\x1b[0m \xB0\xB1\xB2\xDB \x01\x03\r\n"
                  "READY");
    ansi.statusLineDrawing = true;
    std::string status = " Status line ";
    status.resize(LocalScreen::kColumns * 2, ' ');
    screen.attribute = 0x1F;
    screen.cursorRow = 23;
    screen.cursorCol = 0;
    interpretAnsi(screen, ansi, status);
    ansi.statusLineDrawing = false;
    screen.attribute = 7;
    screen.cursorRow = 5;
    screen.cursorCol = 0;
    console->render(screen);

    for (;;) {
        int fd = console->inputFd();
        if (fd < 0) break;
        clock.waitReadable(std::span<const int>(&fd, 1), 50);
        console->inputWaitEnded();
        while (console->keyWaiting()) {
            PcKey k = console->readKey();
            std::fprintf(log, "%02X %02X\n", k.code, k.scan);
            std::fflush(log);
            char line[40];
            std::snprintf(line, sizeof line, "\x1b[12;1H\x1b[KKey %02X %02X", k.code, k.scan);
            interpretAnsi(screen, ansi, line);
            if (k.code == 'q') {
                console->render(screen);
                std::fclose(log);
                return 0;
            }
        }
        console->render(screen);
    }
    std::fclose(log);
    return 1;
}
