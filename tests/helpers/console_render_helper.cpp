// Draws known cells through the terminal console and reports the keys it
// reads, for the end-to-end check of the renderer under tmux.
//   console_render_helper KEYLOG
// Shows a box, coloured text and status lines, then writes "READY" on row 5.
// Every key is appended to KEYLOG as "code scan" in hex and shown on row 12;
// 'q' ends the program.
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "platform/clock.h"
#include "platform/terminal_console.h"
#include "line/ansi_interpreter.h"
#include "platform/local_screen.h"

using namespace varn;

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
