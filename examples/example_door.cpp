// The example door: what a door program for Varnelle does with VARN.SYS.
//
// RUNDOOR.BAT starts it in the node's directory with the caller's line as its
// standard input and output. It reads VARN.SYS for the caller's name and
// record number, greets the caller by name, notes the visit in the caller's
// record in the user file (the comment field), and waits for Enter before
// the caller goes back to the board. The node reads the record again when
// the caller comes back, so the note stays.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/config.h"
#include "core/config_reader.h"
#include "doors/drop_file.h"
#include "platform/dos_path.h"
#include "platform/shared_file.h"
#include "users/user_file.h"
#include "users/user_record.h"

using namespace varn;

namespace {

std::string readFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int refuse(const char* why) {
    std::fprintf(stderr, "example door: %s\n", why);
    return 1;
}

}  // namespace

int main() {
    const std::string drop = readFile("VARN.SYS");
    if (drop.size() != kDropFileSize) return refuse("no VARN.SYS of this node");
    const DropFile d = decodeDropFile(
        std::span<const std::uint8_t, kDropFileSize>(reinterpret_cast<const std::uint8_t*>(drop.data()), kDropFileSize));

    Config cfg;
    if (parseConfiguration(readFile("VARN.DAT"), cfg) != ConfigReadResult::Ok) return refuse("no VARN.DAT");
    const PathResult users = resolveDosPath(userDataFileName(cfg.userFileBase));
    if (!users.ok()) return refuse("cannot find the user file");

    std::printf("\r\nHello, %s! Welcome to the example door of %s.\r\n", d.callerNameMixed.c_str(), d.bbsName.c_str());
    std::printf("You have %d minutes left in this call.\r\n", d.minutesLeft);

    auto file = SharedFile::open(users.path, Access::ReadWrite, Sharing::DenyNone, /*create=*/false);
    if (!file) return refuse("cannot open the user file");
    UserRecordBytes bytes{};
    const std::int64_t at = static_cast<std::int64_t>(d.userRecordNumber) * static_cast<std::int64_t>(kUserRecordSize);
    if (d.userRecordNumber < 0 || file->read(at, bytes) != static_cast<long>(kUserRecordSize))
        return refuse("cannot read the caller's record");
    UserRecord record = decodeUserRecord(bytes);
    if (record.name != d.user.name) return refuse("the record is not the caller's");
    record.sysopComment = "Met the example door";
    if (!file->write(at, encodeUserRecord(record))) return refuse("cannot write the caller's record");
    std::printf("The door wrote \"%s\" into your record.\r\n", record.sysopComment.c_str());

    std::printf("Press Enter to go back to the board ...");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    std::printf("\r\nGood-bye from the example door.\r\n");
    return 0;
}
