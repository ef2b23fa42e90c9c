#include "platform/line_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

#include "platform/clock.h"
#include "platform/telnet_connection.h"

extern char** environ;

namespace varn {

namespace {

constexpr int kCallFd = 3;
constexpr int kMasterFd = 4;
constexpr int kListenFd = 5;

std::string pathIn(const std::string& dir, const char* name) {
    return (std::filesystem::path(dir.empty() ? "." : dir) / name).string();
}

bool unixAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Everything the door wrote that is still in the pty goes to the caller.
// False once no program holds the pty's other side.
bool relayOut(int master, TelnetConnection& call) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            call.send(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        call.flush();
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

void relayIn(int master, TelnetConnection& call) {
    std::string in;
    while (call.dataWaiting()) in += static_cast<char>(call.receive());
    for (std::size_t done = 0; done < in.size();) {
        const ssize_t n = ::write(master, in.data() + done, in.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the door does not read: what it misses is lost, as on a line
        done += static_cast<std::size_t>(n);
    }
}

// True while a program has the pty's other side open.
bool doorHoldsLine(int master) {
    pollfd p{master, 0, 0};
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

bool peerGone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// The agreed options go to the keeper as an argument: in hex, so that no
// byte of them can end or split it.
std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Empty for anything that is not hex of whole bytes.
std::string fromHex(std::string_view text) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    if (text.size() % 2) return out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

void hangUpDoor(int master) {
    const pid_t group = ::tcgetpgrp(master);
    if (group > 1) ::kill(-group, SIGHUP);
}

}  // namespace

bool sendDescriptor(int unixSocket, int fd, std::string_view note) {
    if (note.size() > kMaxDescriptorNote) return false;
    // A first byte of its own, so that a message always has data to carry
    // the descriptor.
    std::string message = "L";
    message += note;
    iovec iov{message.data(), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    for (;;) {
        if (::sendmsg(unixSocket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) return true;
        if (errno != EINTR) return false;
    }
}

int receiveDescriptor(int unixSocket, std::string* note) {
    char message[1 + kMaxDescriptorNote] = {};
    iovec iov{message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = 0;
    do {
        n = ::recvmsg(unixSocket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 1) return -1;
    if (note) note->assign(message + 1, static_cast<std::size_t>(n - 1));
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int)))
            continue;
        // More than one descriptor is not ours to keep.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int got = -1;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
            if (fd < 0)
                fd = got;
            else
                ::close(got);
        }
    }
    return fd;
}

bool prepareKeptLine(const std::string& nodeDir, KeptLineEnds* ends, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    };
    errno = 0;
    const std::string socketPath = pathIn(nodeDir, kKeptLineSocket);
    const std::string linePath = pathIn(nodeDir, kDoorLineFile);
    sockaddr_un addr{};
    if (!unixAddress(socketPath, &addr)) return fail("the node directory's path is too long for a socket");

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0) ::close(master);
        return fail("cannot open a pty");
    }
    const char* slave = ::ptsname(master);
    if (!slave) {
        ::close(master);
        return fail("cannot name the pty");
    }
    const std::string slavePath = slave;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // A pty whose other side was never opened shows no hang-up; once opened
    // and closed it does, until the door opens it.
    if (const int once = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); once >= 0) ::close(once);

    removeQuietly(socketPath);
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Only the node's own user takes the line: the socket is made private.
    const mode_t oldMask = ::umask(077);
    const bool bound = listenFd >= 0 && ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(oldMask);
    if (!bound || ::listen(listenFd, 4) != 0) {
        const int why = errno;
        if (listenFd >= 0) ::close(listenFd);
        ::close(master);
        removeQuietly(socketPath);
        errno = why;
        return fail("cannot make " + socketPath);
    }

    std::ofstream out(linePath, std::ios::binary | std::ios::trunc);
    out << slavePath << '\n';
    out.close();
    if (!out) {
        ::close(listenFd);
        ::close(master);
        removeQuietly(socketPath);
        return fail("cannot write " + linePath);
    }
    *ends = KeptLineEnds{master, listenFd, slavePath};
    return true;
}

bool startLineKeeper(const std::string& program, int callFd, const std::string& modes, const std::string& nodeDir,
                     std::string* error) {
    KeptLineEnds ends;
    if (!prepareKeptLine(nodeDir, &ends, error)) return false;
    const int master = ends.master;
    const int listenFd = ends.listenFd;
    const std::string socketPath = pathIn(nodeDir, kKeptLineSocket);
    const std::string linePath = pathIn(nodeDir, kDoorLineFile);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Through spare numbers first, so that no descriptor overwrites another.
    const int spare = 10;
    posix_spawn_file_actions_adddup2(&files, callFd, spare);
    posix_spawn_file_actions_adddup2(&files, master, spare + 1);
    posix_spawn_file_actions_adddup2(&files, listenFd, spare + 2);
    posix_spawn_file_actions_adddup2(&files, spare, kCallFd);
    posix_spawn_file_actions_adddup2(&files, spare + 1, kMasterFd);
    posix_spawn_file_actions_adddup2(&files, spare + 2, kListenFd);
    for (int fd = spare; fd <= spare + 2; ++fd) posix_spawn_file_actions_addclose(&files, fd);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_RDWR, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // A session of its own: stopping the node's batch file or the terminal
    // it ran on does not take the caller's line with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    std::string prog = program;
    std::string arg = kKeeperArgument;
    std::string modesArg = toHex(modes);
    char* argv[] = {prog.data(), arg.data(), modesArg.data(), nullptr};
    // Whatever the program inherited for its own run stays out of the keeper's.
    std::vector<std::string> envStrings;
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("LISTEN_FDS=") || v.starts_with("LISTEN_PID=") || v.starts_with("LISTEN_FDNAMES="))
            continue;
        env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, prog.c_str(), &files, &attr, argv, env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    ::close(listenFd);
    ::close(master);
    if (rc != 0) {
        removeQuietly(socketPath);
        removeQuietly(linePath);
        if (error) *error = std::string("cannot start the line keeper: ") + std::strerror(rc);
        return false;
    }
    return true;
}

int takeKeptLine(const std::string& nodeDir, std::string* modes) {
    if (modes) modes->clear();
    const std::string socketPath = pathIn(nodeDir, kKeptLineSocket);
    removeQuietly(pathIn(nodeDir, kDoorLineFile));
    sockaddr_un addr{};
    if (!unixAddress(socketPath, &addr) || !std::filesystem::exists(socketPath)) return -1;
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    timeval limit{10, 0};  // a keeper that is there answers at once
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int fd = -1;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // A line from a keeper of another user is not taken.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid())
            fd = receiveDescriptor(sock, modes);
    } else {
        removeQuietly(socketPath);  // nobody keeps it any more
    }
    ::close(sock);
    return fd;
}

int runLineKeeper(Clock& clock, int callFd, const std::string& modes, int master, int listenFd,
                  const std::string& nodeDir, const KeeperLimits& limits) {
    const std::string socketPath = pathIn(nodeDir, kKeptLineSocket);
    TelnetConnection call(clock, callFd, callFd, /*ownsFds=*/false);
    call.codec().restoreModes(modes);
    call.codec().setBinaryInputTransparent(true);
    std::int64_t waitingSince = clock.monotonicMs();  // for the door to start, or the program to come back
    auto finish = [&](bool keepCall) {
        removeQuietly(socketPath);
        if (listenFd >= 0) ::close(listenFd);
        if (master >= 0) ::close(master);
        if (!keepCall) call.close();
        return 0;
    };
    for (;;) {
        const bool doorOn = doorHoldsLine(master);
        if (doorOn) {
            waitingSince = -1;
        } else if (waitingSince < 0) {
            waitingSince = clock.monotonicMs();
        }
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {listenFd, POLLIN, 0};
        fds[count++] = {callFd, static_cast<short>(doorOn ? POLLIN | POLLRDHUP : POLLRDHUP), 0};
        if (doorOn) fds[count++] = {master, POLLIN, 0};
        ::poll(fds, count, limits.pollMs);

        relayOut(master, call);
        if (doorOn) relayIn(master, call);
        if (!call.open() || peerGone(callFd)) {
            // Carrier lost: the door is hung up, and nobody takes the line.
            removeQuietly(socketPath);
            hangUpDoor(master);
            return finish(false);
        }
        if (fds[0].revents & POLLIN) {
            const int back = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (back >= 0) {
                relayOut(master, call);  // the door's last words
                call.flush();
                // With what was agreed, as it stands now (the caller may
                // have changed an option while the door ran).
                const bool given = sendDescriptor(back, callFd, call.codec().modes());
                ::close(back);
                if (given) return finish(true);
            }
        }
        if (waitingSince >= 0 && clock.monotonicMs() - waitingSince >= limits.returnLimitMs) {
            return finish(false);
        }
    }
}

int lineKeeperMain(std::string_view modesInHex) {
    for (int fd : {kCallFd, kMasterFd, kListenFd})
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);  // the door's hang-up is not the keeper's
    SystemClock clock;
    return runLineKeeper(clock, kCallFd, fromHex(modesInHex), kMasterFd, kListenFd, ".");
}

}  // namespace varn
