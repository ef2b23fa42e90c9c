// The end of the process. exitProgram and fatalError never return: they throw
// ProgramExit, which only main() catches (and tests, to read the exit code).
// Code between the throw and main must not swallow it.
#pragma once

namespace varn {

struct ProgramExit {
    int code;
};

}  // namespace varn
