// A second node for the caller number tests: counts N calls on the caller
// number file through countCall, as a node does at each logon.
//
//   count_calls PATH N
//
// Prints the last total it saw.
#include <cstdio>
#include <cstdlib>

#include "common/program_exit.h"
#include "core/session.h"
#include "call/callers_log.h"
#include "platform/clock.h"
#include "platform/console.h"

using namespace varn;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: count_calls PATH N\n");
        return 1;
    }
    SystemClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    s.cfg.callerNumberFile = argv[1];
    const long n = std::atol(argv[2]);
    std::uint32_t total = 0;
    try {
        for (long i = 0; i < n; ++i) total = countCall(s, 1);
    } catch (const ProgramExit& e) {
        return e.code;
    }
    std::printf("%u\n", total);
    return 0;
}
