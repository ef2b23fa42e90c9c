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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/port_io.h"
#include "platform/telnet_connection.h"

extern char** environ;

namespace varn {

namespace {

constexpr int kCallFd = 3;
constexpr int kMasterFd = 4;
constexpr int kListenFd = 5;
constexpr int kCallOutFd = 6;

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

bool peerGone(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

bool isSocket(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The caller's side of the keeper: the telnet connection, or for a line
// without telnet (an SSH session) the bytes as they are. The descriptors are
// not closed here: a socket is shut down at a hang-up, pipes and terminals
// are given /dev/null in their place.
class KeptCaller {
public:
    KeptCaller(Clock& clock, const Port::CallLine& line, const std::string& modes) : clock_(clock), line_(line) {
        if (line.telnet) {
            telnet_ = std::make_unique<TelnetConnection>(clock, line.in, line.out, /*ownsFds=*/false);
            telnet_->codec().restoreModes(modes);
            telnet_->codec().setBinaryInputTransparent(true);
            return;
        }
        socket_ = isSocket(line.out);
        (void)makeNonBlocking(line.in, false);
        if (line.out != line.in) (void)makeNonBlocking(line.out, false);
        // The session's terminal passes every byte (the program had it so).
        termios t{};
        if (::isatty(line.in) && ::tcgetattr(line.in, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(line.in, TCSANOW, &t);
        }
    }

    bool open() const { return telnet_ ? telnet_->open() : open_; }
    bool gone() {
        if (!open()) return true;
        return peerGone(line_.in) || (line_.out != line_.in && peerGone(line_.out));
    }
    void send(std::string_view bytes) {
        if (telnet_) {
            telnet_->send(bytes);
        } else if (open_) {
            out_.append(bytes);
        }
    }
    void flush() {
        if (telnet_) {
            telnet_->flush();
        } else if (open_ && !out_.empty() &&
                   out_.writeAll(line_.out, socket_, clock_, [this] { return open_; }) != OutputBuffer::Result::Done) {
            lose();
        }
    }
    // What the caller has sent since the last look.
    std::string received() {
        std::string in;
        if (telnet_) {
            while (telnet_->dataWaiting()) in += static_cast<char>(telnet_->receive());
            return in;
        }
        while (open_) {
            const long n = readSome(line_.in, in, 4096);
            if (n < 0) lose();
            if (n <= 0) break;
        }
        return in;
    }
    // What was agreed, as it stands now (the caller may have changed an
    // option while the door ran).
    std::string modes() { return telnet_ ? telnet_->codec().modes() : std::string(); }
    void hangUp() {
        if (telnet_) {
            telnet_->close();
            return;
        }
        flush();
        lose();
    }

private:
    void lose() {
        if (!open_) return;
        open_ = false;
        out_.clear();
        if (socket_) {
            ::shutdown(line_.out, SHUT_RDWR);
            return;
        }
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0) return;
        ::dup2(null, line_.out);
        if (line_.in != line_.out) ::dup2(null, line_.in);
        ::close(null);
    }

    Clock& clock_;
    Port::CallLine line_;
    std::unique_ptr<TelnetConnection> telnet_;
    bool open_ = true;
    bool socket_ = false;
    OutputBuffer out_;
};

// Everything the door wrote that is still in the pty goes to the caller.
// False once no program holds the pty's other side.
bool relayOut(int master, KeptCaller& call) {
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

void relayIn(int master, KeptCaller& call) {
    const std::string in = call.received();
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

bool sendDescriptors(int unixSocket, std::span<const int> fds, std::string_view note) {
    if (note.size() > kMaxDescriptorNote || fds.empty() || fds.size() > kMaxPassedDescriptors) return false;
    // A first byte of its own, so that a message always has data to carry
    // the descriptors.
    std::string message = "L";
    message += note;
    iovec iov{message.data(), message.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassedDescriptors * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    for (;;) {
        if (::sendmsg(unixSocket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) return true;
        if (errno != EINTR) return false;
    }
}

int receiveDescriptors(int unixSocket, std::span<int> fds, std::string* note) {
    char message[1 + kMaxDescriptorNote] = {};
    iovec iov{message, sizeof message};
    // Room for more than we take, so that a sender of more loses none to
    // truncation without our closing them.
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] = {};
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
    std::size_t taken = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int)))
            continue;
        // More than were asked for are not ours to keep.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int got = -1;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
            if (taken < fds.size())
                fds[taken++] = got;
            else
                ::close(got);
        }
    }
    return static_cast<int>(taken);
}

bool sendDescriptor(int unixSocket, int fd, std::string_view note) {
    return sendDescriptors(unixSocket, std::span<const int>(&fd, 1), note);
}

int receiveDescriptor(int unixSocket, std::string* note) {
    int fd = -1;
    return receiveDescriptors(unixSocket, std::span<int>(&fd, 1), note) == 1 ? fd : -1;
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

bool startLineKeeper(const std::string& program, const Port::CallLine& line, const std::string& modes,
                     const std::string& nodeDir, std::string* error) {
    if (line.in < 0 || line.out < 0) {
        if (error) *error = "no line to keep";
        return false;
    }
    KeptLineEnds ends;
    if (!prepareKeptLine(nodeDir, &ends, error)) return false;
    const int master = ends.master;
    const int listenFd = ends.listenFd;
    const std::string socketPath = pathIn(nodeDir, kKeptLineSocket);
    const std::string linePath = pathIn(nodeDir, kDoorLineFile);
    const bool split = line.out != line.in;

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Through spare numbers above every one of them first, so that no
    // descriptor overwrites another.
    const int spare = std::max({10, line.in, line.out, master, listenFd}) + 1;
    const int from[] = {line.in, master, listenFd, line.out};
    const int to[] = {kCallFd, kMasterFd, kListenFd, kCallOutFd};
    const int count = split ? 4 : 3;
    for (int i = 0; i < count; ++i) posix_spawn_file_actions_adddup2(&files, from[i], spare + i);
    for (int i = 0; i < count; ++i) posix_spawn_file_actions_adddup2(&files, spare + i, to[i]);
    for (int i = 0; i < count; ++i) posix_spawn_file_actions_addclose(&files, spare + i);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_RDWR, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: stopping the node's batch file or the terminal
    // it ran on does not take the caller's line with it.
    spawnWithDefaultSignals(attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> words = {program, kKeeperArgument, toHex(modes), line.telnet ? "telnet" : "raw"};
    if (split) words.push_back("split");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Whatever the program inherited for its own run stays out of the keeper's.
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("LISTEN_FDS=") || v.starts_with("LISTEN_PID=") || v.starts_with("LISTEN_FDNAMES="))
            continue;
        env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), env.data());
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

int takeKeptLine(const std::string& nodeDir, std::string* modes, int* outFd) {
    if (modes) modes->clear();
    if (outFd) *outFd = -1;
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
        int got[kMaxPassedDescriptors] = {-1, -1};
        if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid()) {
            const int count = receiveDescriptors(sock, got, modes);
            if (count >= 1) {
                fd = got[0];
                // One descriptor is a socket both ways.
                const int out = count >= 2 ? got[1] : got[0];
                if (outFd) {
                    *outFd = out;
                } else if (out != fd) {
                    ::close(out);
                }
            }
        }
    } else {
        removeQuietly(socketPath);  // nobody keeps it any more
    }
    ::close(sock);
    return fd;
}

int runLineKeeper(Clock& clock, const Port::CallLine& line, const std::string& modes, int master, int listenFd,
                  const std::string& nodeDir, const KeeperLimits& limits) {
    const std::string socketPath = pathIn(nodeDir, kKeptLineSocket);
    KeptCaller call(clock, line, modes);
    std::int64_t waitingSince = clock.monotonicMs();  // for the door to start, or the program to come back
    auto finish = [&](bool keepCall) {
        removeQuietly(socketPath);
        if (listenFd >= 0) ::close(listenFd);
        if (master >= 0) ::close(master);
        if (!keepCall) call.hangUp();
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
        fds[count++] = {line.in, static_cast<short>(doorOn ? POLLIN | POLLRDHUP : POLLRDHUP), 0};
        if (doorOn) fds[count++] = {master, POLLIN, 0};
        ::poll(fds, count, limits.pollMs);

        relayOut(master, call);
        if (doorOn) relayIn(master, call);
        if (call.gone()) {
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
                const int both[] = {line.in, line.out};
                const bool given =
                    sendDescriptors(back, std::span<const int>(both, line.out != line.in ? 2 : 1), call.modes());
                ::close(back);
                if (given) return finish(true);
            }
        }
        if (waitingSince >= 0 && clock.monotonicMs() - waitingSince >= limits.returnLimitMs) {
            return finish(false);
        }
    }
}

int lineKeeperMain(std::span<const std::string_view> words) {
    Port::CallLine line{kCallFd, kCallFd, true};
    const std::string modes = words.empty() ? std::string() : fromHex(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "raw") {
            line.telnet = false;
        } else if (words[i] == "split") {
            line.out = kCallOutFd;
        } else if (words[i] != "telnet") {
            return 1;
        }
    }
    for (int fd : {line.in, line.out, kMasterFd, kListenFd})
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);  // the door's hang-up is not the keeper's
    SystemClock clock;
    return runLineKeeper(clock, line, modes, kMasterFd, kListenFd, ".");
}

}  // namespace varn
