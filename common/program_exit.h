// The end of the process. exitProgram and fatalError never return: they throw
// ProgramExit, which only main() catches (and tests, to read the exit code).
// Code between the throw and main must not swallow it.
#pragma once

namespace varn {

struct ProgramExit {
    int code;
};

// Runs one step of the end itself (the exit path, the fatal path): an end
// raised inside it (a fatal error while the port drains, a carrier check
// that ends the call) ends only that step, and the steps after it still run.
// Apart from main (and tests), the one place that catches an end.
template <typename Step>
void runEndStep(Step&& step) {
    try {
        step();
    } catch (const ProgramExit&) {
    }
}

}  // namespace varn
