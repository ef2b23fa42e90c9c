// Start-up and the call driver of the node program.
#pragma once

namespace varn {

// The whole run: start-up checks, configuration, shared files, the mode of
// the command line, the call. Returns the exit code for the batch file.
int runNode(int argc, char** argv);

}  // namespace varn
