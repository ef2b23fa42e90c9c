// One command of varnelle-sysop: its usage line, its help and what it runs.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace varn {

// Exit codes of the tool.
constexpr int kSysopOk = 0;       // all is well
constexpr int kSysopProblem = 1;  // it found or met a problem
constexpr int kSysopUsage = 2;    // a wrong command line

// The node's VARN.DAT as the node program finds it in the current directory
// (an absolute path, for messages).
std::string nodeConfigPath();

struct SysopCommand {
    const char* usage;             // after "varnelle-sysop [--node DIR] "
    const char* help;              // what it does
    std::size_t minArgs, maxArgs;  // after the two command words, options counted
    std::function<int(const std::vector<std::string>&, std::ostream&, std::ostream&)> run;
    bool firstArgIsLocalPath = false;  // a Linux path, taken from where the tool was started (not --node DIR)
};

using SysopCommands = std::map<std::string, SysopCommand>;

}  // namespace varn
