// varnelle-init: creates a complete working system in a directory.
//
//   varnelle-init DIR [--bbs-name NAME] [--sysop NAME] [--password PW] [--nodes N]
//                     [--telnet-base-port P] [--program PATH]
//
// Without --password a password is generated; it is printed once, here, and
// kept nowhere else but in the SysOp's user record.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "setup/system_setup.h"

namespace {

namespace fs = std::filesystem;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: varnelle-init DIR [--bbs-name NAME] [--sysop \"FIRST LAST\"] [--password PW]\n"
                 "                     [--nodes N] [--telnet-base-port P] [--program PATH]\n"
                 "Creates a complete system in DIR. Started with varnelle-hunt listen 127.0.0.1:P DIR,\n"
                 "every node answers on port P (default 2323); a node started alone through\n"
                 "DIR/NODEn/node.sh waits for telnet calls on port P + n - 1.\n");
}

bool executable(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The program `name`: in the first of the directories (relative to this
// tool's own directory) that has it, or on the PATH; empty when neither has.
std::string findProgram(const char* name, std::initializer_list<const char*> besideThisTool) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const char* rel : besideThisTool) {
            const fs::path candidate = (self.parent_path() / rel / name).lexically_normal();
            if (executable(candidate)) return candidate.string();
        }
    }
    if (const char* path = std::getenv("PATH")) {
        std::string all = path;
        std::size_t start = 0;
        while (start <= all.size()) {
            std::size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            const fs::path candidate = fs::path(all.substr(start, end - start)) / name;
            if (end > start && executable(candidate)) return fs::absolute(candidate, ec).string();
            start = end + 1;
        }
    }
    return {};
}

// The node program: beside this tool, one directory up (a build tree keeps
// the tools in a subdirectory), or on the PATH.
std::string findNodeProgram() { return findProgram("varnelle", {".", ".."}); }

// The example door: beside this tool, in the build tree's examples folder,
// or on the PATH; none means the demo system has no door.
std::string findExampleDoor() { return findProgram("varnelle-example-door", {".", "../examples"}); }

// The launcher of a system's nodes on one address, as it is to be named in
// the lines printed: its full path when it is beside this tool, its bare
// name otherwise (installed on the PATH, or to be built).
std::string huntProgram() {
    std::string found = findProgram("varnelle-hunt", {"."});
    return found.empty() ? "varnelle-hunt" : found;
}

bool number(const std::string& text, int& out) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::atoi(text.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    varn::SystemSetupOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "varnelle-init: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            out = argv[++i];
        };
        std::string v;
        if (a == "--bbs-name") value(o.bbsName);
        else if (a == "--sysop") value(o.sysopName);
        else if (a == "--password") value(o.password);
        else if (a == "--program") value(o.programPath);
        else if (a == "--nodes" || a == "--telnet-base-port") {
            value(v);
            int& target = a == "--nodes" ? o.nodes : o.telnetBasePort;
            if (!number(v, target)) {
                std::fprintf(stderr, "varnelle-init: %s wants a number, not %s\n", a.c_str(), v.c_str());
                return 2;
            }
        } else if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "varnelle-init: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else if (o.directory.empty()) {
            o.directory = a;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (o.directory.empty()) {
        usage(stderr);
        return 2;
    }
    if (const std::string why = varn::checkSetupOptions(o); !why.empty()) {
        std::fprintf(stderr, "varnelle-init: %s\n", why.c_str());
        return 2;
    }
    if (o.programPath.empty()) o.programPath = findNodeProgram();
    if (o.programPath.empty()) {
        std::fprintf(stderr, "varnelle-init: cannot find the node program varnelle; name it with --program\n");
        return 2;
    }
    std::error_code ec;
    o.programPath = fs::absolute(o.programPath, ec).string();
    o.exampleDoorPath = findExampleDoor();

    const varn::SystemSetupResult r = varn::createSystem(o);
    if (!r.ok) {
        std::fprintf(stderr, "varnelle-init: %s\n", r.error.c_str());
        return 1;
    }
    std::printf("Created \"%s\" in %s with %d node%s.\n", o.bbsName.c_str(), r.directory.c_str(), o.nodes,
                o.nodes == 1 ? "" : "s");
    std::printf("  SysOp:    %s\n", o.sysopName.c_str());
    if (r.passwordGenerated)
        std::printf("  Password: %s   (generated: note it now, it is not shown again)\n", r.password.c_str());
    else
        std::printf("  Password: as given\n");
    // As the demo runs it: every node behind the one address, a call going
    // to whichever node is free. A batch file started by itself (no socket
    // handed to it) listens on its node's own port instead.
    std::printf("  Start:    %s listen 127.0.0.1:%d %s\n", huntProgram().c_str(), o.telnetBasePort,
                r.directory.c_str());
    std::printf("            (%s on one address: call it with telnet 127.0.0.1 %d)\n",
                o.nodes == 1 ? "the node" : "every node", o.telnetBasePort);
    std::printf("  Or a node on its own port, by its batch file:\n");
    for (int n = 1; n <= o.nodes; ++n)
        std::printf("  Node %d:   %s/NODE%d/node.sh   (call it: telnet 127.0.0.1 %d)\n", n, r.directory.c_str(), n,
                    o.telnetBasePort + n - 1);
    return 0;
}
