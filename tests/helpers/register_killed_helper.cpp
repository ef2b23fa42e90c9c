// A node on which a caller registers, for the tests of a node killed in the
// middle of a registration:
//
//   register_killed_helper VARN_DAT NAME PASSWORD
//
// Reads the configuration from VARN_DAT, opens the shared files as start-up
// does and runs the registration of NAME (who answers every prompt, with
// PASSWORD as the password) on a fake line. The writes the registration makes
// to files are counted; with VARN_KILL_AT_WRITE=n in the environment the
// process kills itself with SIGKILL at the n-th of them: before it, or, with
// VARN_KILL_HALFWAY=1, after writing the first half of its bytes.
//
// Prints "writes <count>" and exits 0 when the registration went through; 2
// when it ended the call instead, 1 on bad arguments.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/program_exit.h"
#include "core/config_reader.h"
#include "core/session.h"
#include "core/startup.h"
#include "logon/logon.h"
#include "logon/registration.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fake_port.h"

namespace {

bool counting = false;
long writes = 0;
long killAt = 0;
bool halfway = false;

// Called before each write of `size` bytes; returns how many of them to
// write before dying, or -1 to write them all and live on.
long beforeWrite(std::size_t size) {
    if (!counting) return -1;
    if (++writes != killAt) return -1;
    return halfway ? static_cast<long>(size / 2) : 0;
}

[[noreturn]] void die() {
    ::raise(SIGKILL);
    std::abort();
}

}  // namespace

// The file writes of the program come here instead of to the C library: this
// program's own definitions are the ones its libraries are linked against.
extern "C" ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    const long cut = beforeWrite(size);
    if (cut >= 0) {
        if (cut > 0) ::syscall(SYS_pwrite64, fd, data, static_cast<std::size_t>(cut), offset);
        die();
    }
    return ::syscall(SYS_pwrite64, fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, std::size_t size, off_t offset) {
    return pwrite(fd, data, size, offset);
}

extern "C" ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    std::size_t size = 0;
    for (int i = 0; i < count; ++i) size += iov[i].iov_len;
    const long cut = beforeWrite(size);
    if (cut >= 0) {
        if (cut > 0 && count > 0) {
            struct iovec part = {iov[0].iov_base, std::min(iov[0].iov_len, static_cast<std::size_t>(cut))};
            ::syscall(SYS_pwritev2, fd, &part, 1, offset, 0, flags);
        }
        die();
    }
    // The offset is passed as the two halves the system call takes.
    return ::syscall(SYS_pwritev2, fd, iov, count, offset, 0, flags);
}

using namespace varn;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: register_killed_helper VARN_DAT NAME PASSWORD\n");
        return 1;
    }
    if (const char* at = std::getenv("VARN_KILL_AT_WRITE")) killAt = std::atol(at);
    if (const char* half = std::getenv("VARN_KILL_HALFWAY")) halfway = std::string(half) == "1";

    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    VirtualClock clock;
    HeadlessConsole console;
    Session s(clock, console);
    if (parseConfiguration(bytes, s.cfg) != ConfigReadResult::Ok) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    try {
        openSharedFiles(s);
        auto port = std::make_unique<FakePort>();
        FakePort& line = *port;
        s.port = std::move(port);
        s.call.localLogon = false;
        s.call.connectSpeed = 38400;
        s.call.portSpeed = 38400;
        startCallState(s);
        s.call.callerName = argv[2];
        s.call.callActive = true;
        buildLogonLine(s);
        const std::string password = argv[3];
        // Full name, register, the password twice, the phones, the city, the
        // birth date, then the defaults.
        for (const std::string& answer : {std::string("Y"), std::string("Y"), password, password,
                                          std::string("555-1234"), std::string("555-9876"), std::string("TOWN"),
                                          std::string("010290"), std::string(), std::string(), std::string(),
                                          std::string()})
            line.type(answer + "\r");
        counting = true;
        const Registration result = registerNewUser(s);
        counting = false;
        if (result != Registration::Registered) return 2;
    } catch (const ProgramExit&) {
        return 2;
    }
    std::printf("writes %ld\n", writes);
    return 0;
}
