/*
 * Gets the node its listening TCP socket in one of two ways: by binding an address and port
 * itself, or by taking over descriptor 3 as the environment announces it. Both ways end in a
 * non-blocking, close-on-exec descriptor that the caller owns, or in -1 with the reason passed
 * through fail(). parseListenAddress turns written text into the address and port that binding
 * takes, and boundPortOf asks the kernel which port a socket really got.
 */
#include "platform/listen_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace varn {

namespace {

bool parsePortNumber(const std::string& text, int* port) {
    // Five digits at most keep n within 99999, so the sum cannot overflow an int before the range
    // check; 0 passes, and *port is written only on success.
    if (text.empty() || text.size() > 5) return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > 65535) return false;
    *port = n;
    return true;
}

int fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return -1;
}

}  // namespace

bool parseListenAddress(const std::string& text, std::string* address, int* port) {
    // The last colon divides, since an IPv6 host has colons of its own: "[::1]:23" gives "[::1]"
    // and "23", and the brackets then come off to leave "::1". ":2323" leaves the host empty,
    // which binds every interface.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || !parsePortNumber(text.substr(colon + 1), port)) return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    *address = host;
    return true;
}

int bindListenSocket(const std::string& address, int port, int backlog, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    // A null host together with AI_PASSIVE makes getaddrinfo return wildcard addresses.
    const char* host = (address.empty() || address == "*") ? nullptr : address.c_str();
    const int rc = ::getaddrinfo(host, service.c_str(), &hints, &list);
    if (rc != 0) return fail(error, "cannot resolve " + address + ": " + ::gai_strerror(rc));
    std::string lastError = "no address to listen on";
    int listenFd = -1;
    // Addresses are tried in the resolver's order until one both binds and listens; errno is saved
    // before close() can change it, so the last failure is the one reported.
    for (addrinfo* a = list; a && listenFd < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) < 0 || ::listen(fd, backlog) < 0) {
            lastError = std::strerror(errno);
            ::close(fd);
            continue;
        }
        listenFd = fd;
    }
    ::freeaddrinfo(list);
    if (listenFd < 0) return fail(error, "cannot listen on " + address + ":" + service + ": " + lastError);
    return listenFd;
}

int boundPortOf(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

int inheritedListenSocket(std::string* error) {
    const char* fds = std::getenv("LISTEN_FDS");
    const char* pid = std::getenv("LISTEN_PID");
    if (!fds || !*fds)
        return fail(error, "no listening socket was handed over (LISTEN_FDS is not set; start the node through "
                           "systemd's socket unit or varnelle-hunt)");
    if (!pid || std::strtol(pid, nullptr, 10) != static_cast<long>(::getpid()))
        return fail(error, "the listening socket of LISTEN_FDS is not for this process (LISTEN_PID)");
    if (std::strtol(fds, nullptr, 10) < 1) return fail(error, "LISTEN_FDS hands over no socket");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDNAMES");

    const int fd = kFirstPassedFd;
    int type = 0;
    int listening = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return fail(error, "descriptor 3 of LISTEN_FDS is no stream socket");
    // getsockopt writes the length back, so it is set anew for the second question.
    len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
        return fail(error, "descriptor 3 of LISTEN_FDS is not listening");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
        return fail(error, std::string("descriptor 3 of LISTEN_FDS: ") + std::strerror(errno));
    return fd;
}

}  // namespace varn
