// varnelle-sysop: the SysOp's command line for a system (settings, users).
// `varnelle-sysop --help` lists the commands.
#include <iostream>
#include <string>
#include <vector>

#include "admin/sysop_tool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code = varn::runSysopTool(args, std::cout, std::cerr);
    std::cout.flush();
    return std::cout.good() ? code : varn::kSysopProblem;
}
