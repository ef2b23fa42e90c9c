// A small board for tests of the dispatcher and the conferences: a temporary
// system directory with the test configuration, a conference file written
// through the conference record codec, display files, the callers log and
// the node file open, and a remote caller logged on through a fake port.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/program_exit.h"
#include "core/session.h"
#include "messages/conference_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"
#include "support/user_fixture.h"

namespace varn::boardfix {

struct Board {
    Board();
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Writes conference n named `name`: message base MSGS/CONF<n>, menu file
    // DISPLAY/MENU<n>, SysOp menu file DISPLAY/SYSMENU<n>, intro file
    // DISPLAY/INTRO<n> (the files themselves are written with display()).
    // Conferences not written yet before n are left as zero records.
    ConferenceRecord writeConference(int n, const std::string& name);
    // Writes a display file under DISPLAY (lines end in CR LF).
    void display(const std::string& name, const std::vector<std::string>& lines);
    std::string path(const std::string& relative) const { return dir.file(relative); }

    void type(const std::string& keys) { port->type(keys); }
    std::string sent() const { return port->sent(); }
    void clearSent() { port->clearSent(); }
    // The texts of the callers-log lines written so far (after "HH:MM ",
    // trailing blanks removed).
    std::vector<std::string> logTexts() const;

    // The board's directory is the working directory while it lives (a fatal
    // error's VARN.ERR lands there).
    std::filesystem::path previousDirectory;
    userfix::TempDir dir;
    VirtualClock clock{TimeOfDay{2026, 3, 2, 12, 0, 0, 1}};
    HeadlessConsole console;
    Session s{clock, console};
    FakePort* port = nullptr;
};

// Runs f and returns the exit code it ended the program with; -1 when it
// returned.
template <typename F>
int exitCodeOf(F&& f) {
    try {
        f();
    } catch (const ProgramExit& e) {
        return e.code;
    }
    return -1;
}

}  // namespace varn::boardfix
