// A node registering users, for the tests of concurrent appends to the user
// file: waits until GO_FILE exists, then adds COUNT users named PREFIX
// followed by a number, one after the other, as registrations do.
//
//   add_users_helper USER_FILE_BASE PREFIX COUNT GO_FILE
//
// Exits 0 when every user was added, 1 on bad arguments, 2 when an add failed
// (the result is printed).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "users/user_file.h"

using namespace varn;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: add_users_helper USER_FILE_BASE PREFIX COUNT GO_FILE\n");
        return 1;
    }
    SystemClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    s.cfg.userFileBase = argv[1];
    if (!openUserFile(s)) {
        std::fprintf(stderr, "cannot open the user file\n");
        return 1;
    }
    std::string prefix = argv[2];
    int count = std::atoi(argv[3]);
    while (::access(argv[4], F_OK) != 0) clock.sleepMs(1);

    for (int i = 0; i < count; ++i) {
        s.call.userRecordNumber = -1;
        s.call.callerName = prefix + std::to_string(i);
        s.user.record = UserRecord{};
        s.user.record.securityLevel = 10;
        s.user.record.password = "PW";
        s.user.record.downloadK = i;
        AddUserResult r = addUser(s);
        if (r != AddUserResult::Added) {
            std::printf("add %d failed: %d\n", i, static_cast<int>(r));
            return 2;
        }
    }
    return 0;
}
