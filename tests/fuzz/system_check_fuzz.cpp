// The consistency check's readers on arbitrary bytes: a made system's
// message base, node information file, chat file, a name index, the file
// base's data file and one of its index files, the protocol file and a vote
// file get the input, split in four; check and check --repair never crash,
// and the repair never changes the primary data (the message file, the user
// file, the file base's data file).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "admin/node_system.h"
#include "admin/system_check.h"
#include "setup/system_setup.h"

namespace {

std::string dir;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool makeSystem() {
    char templ[] = "/tmp/varn-check-fuzz.XXXXXX";
    if (!::mkdtemp(templ)) return false;
    dir = std::string(templ) + "/bbs";
    ::setenv("VARN_DRIVE_C", dir.c_str(), 1);
    varn::SystemSetupOptions o;
    o.directory = dir;
    o.password = "fuzz";
    o.programPath = "/bin/true";
    if (!varn::createSystem(o).ok) return false;
    std::filesystem::current_path(dir + "/NODE1");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool made = makeSystem();
    if (!made) std::abort();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Four parts: the lengths of the first three come from the first three bytes.
    std::string_view parts[4];
    std::size_t at = std::min<std::size_t>(3, size);
    for (int i = 0; i < 3; ++i) {
        const std::size_t len = i < static_cast<int>(size) ? static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]) * 3u : 0u;
        parts[i] = bytes.substr(at, std::min(len, bytes.size() - at));
        at += parts[i].size();
    }
    parts[3] = bytes.substr(at);
    writeFile(dir + "/MSGS/MAIN.NDX", parts[0]);
    writeFile(dir + "/DATA/NODES.DAT", parts[1]);
    writeFile(dir + "/DATA/NODECHAT.DAT", parts[2]);
    writeFile(dir + "/MSGS/LINUX.DAT", parts[3]);
    writeFile(dir + "/DATA/USERS.S", parts[3].substr(0, 60));
    writeFile(dir + "/DATA/FILES.R", parts[0]);
    writeFile(dir + "/DATA/VOTE1.DAT", parts[1]);
    writeFile(dir + "/DATA/PROTOCOL.DAT", parts[2]);
    writeFile(dir + "/DATA/FILES.DAT", parts[3]);
    const std::string fileBase = readFile(dir + "/DATA/FILES.DAT");
    const std::string users = readFile(dir + "/DATA/USERS.DAT");
    const std::string mainDat = readFile(dir + "/MSGS/MAIN.DAT"), linuxDat = readFile(dir + "/MSGS/LINUX.DAT");

    varn::NodeSystem n;
    std::ostringstream err;
    if (!varn::loadNodeSettings(n, "fuzz", err)) std::abort();
    static_cast<void>(varn::checkSystem(n));
    static_cast<void>(varn::checkSystem(n, /*repair=*/true, "fuzz"));
    if (readFile(dir + "/DATA/USERS.DAT") != users || readFile(dir + "/MSGS/MAIN.DAT") != mainDat ||
        readFile(dir + "/MSGS/LINUX.DAT") != linuxDat || readFile(dir + "/DATA/FILES.DAT") != fileBase)
        std::abort();
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().string().find(".before-repair-") != std::string::npos) std::filesystem::remove(e.path());
    return 0;
}
