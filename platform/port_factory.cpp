/*
 * Turns a driver name from the environment into a port, or into null with a one-line reason.
 * makePort looks the variable up and passes its value to makePortFromSpec, which tries the forms
 * in turn. The tty, direct and telnet drivers are started there with init or listen, so a failure
 * is reported under the variable's name; the two stdio forms are returned without init.
 * makePortOnKeptCall builds the port around descriptors of a call already on, and closes them and
 * falls back to makePort where the form cannot use them.
 */
#include "platform/port_factory.h"

#include <fcntl.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/direct_port.h"
#include "platform/listen_socket.h"
#include "platform/node_claim.h"
#include "platform/raw_stdio_port.h"
#include "platform/stdio_port.h"
#include "platform/telnet_port.h"
#include "platform/tty_port.h"

namespace varn {

namespace {

const char* kForms = "tty:/dev/..., direct:/dev/...[,dcd], telnet:ADDRESS:PORT, telnet:shared, stdio or stdio:raw";

// Lets a failing branch report and return in one statement; with a null error pointer the text is
// dropped.
std::unique_ptr<Port> failed(std::string* error, const std::string& text) {
    if (error) *error = text;
    return nullptr;
}

bool parsePortNumber(std::string_view text, int* port) {
    // Five digits at most keep n at or below 99999, so the sum cannot overflow an int before the
    // range check.
    if (text.empty() || text.size() > 5) return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    // Refuses 65536 to 99999, which pass the length check. Zero is accepted, and *port is written
    // only on success.
    if (n > 65535) return false;
    *port = n;
    return true;
}

}  // namespace

std::unique_ptr<Port> makePortFromSpec(std::string_view spec, const std::string& name, Clock& clock,
                                       std::string* error) {
    if (spec.starts_with("tty:")) {
        std::string device(spec.substr(4));
        if (device.empty() || device[0] != '/')
            return failed(error, name + "=" + std::string(spec) + ": the device must be an absolute path");
        auto port = std::make_unique<TtyPort>(device, clock);
        if (!port->init()) return failed(error, name + ": " + port->lastError());
        return port;
    }
    if (spec.starts_with("direct:")) {
        std::string device(spec.substr(7));
        bool dcd = false;
        // direct:/dev/ttyS0,dcd gives the device /dev/ttyS0 with dcd true. The suffix goes before
        // the path check, so that direct:,dcd is refused as an empty device.
        if (device.ends_with(",dcd")) {
            dcd = true;
            device.resize(device.size() - 4);
        }
        if (device.empty() || device[0] != '/')
            return failed(error, name + "=" + std::string(spec) + ": the device must be an absolute path");
        auto port = std::make_unique<DirectPort>(device, dcd, clock);
        if (!port->init()) return failed(error, name + ": " + port->lastError());
        return port;
    }
    // Has to come before the general telnet: form, which would find no colon in "shared" and
    // refuse it.
    if (spec == "telnet:shared") {
        std::string why;
        const int fd = inheritedListenSocket(&why);
        if (fd < 0) return failed(error, name + "=telnet:shared: " + why);
        auto port = std::make_unique<TelnetPort>(fd, clock);
        if (!port->listen(&why)) return failed(error, name + ": " + why);
        if (const auto group = huntGroupFromEnvironment()) port->joinHuntGroup(*group);
        return port;
    }
    if (spec.starts_with("telnet:")) {
        std::string_view rest = spec.substr(7);
        // The last colon separates the port, as an IPv6 address has colons of its own: [::1]:2323
        // splits into [::1] and 2323.
        std::size_t colon = rest.rfind(':');
        int number = 0;
        if (colon == std::string_view::npos || !parsePortNumber(rest.substr(colon + 1), &number))
            return failed(error, name + "=" + std::string(spec) + ": expected telnet:ADDRESS:PORT");
        std::string address(rest.substr(0, colon));
        // The brackets only set the address apart from the port: [::1] is passed on as ::1.
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        auto port = std::make_unique<TelnetPort>(address, number, clock);
        std::string why;
        if (!port->listen(&why)) return failed(error, name + ": " + why);
        return port;
    }
    if (spec == "stdio:raw") {
        // F_GETFL changes nothing and fails on a closed descriptor, so it serves as a test for
        // being open.
        if (::fcntl(0, F_GETFL) < 0 || ::fcntl(1, F_GETFL) < 0)
            return failed(error, name + "=stdio:raw: standard input or output is not open");
        return std::make_unique<RawStdioPort>(clock, 0, 1);
    }
    if (spec == "stdio") {
        if (::fcntl(0, F_GETFL) < 0 || ::fcntl(1, F_GETFL) < 0)
            return failed(error, name + "=stdio: standard input or output is not open");
        return std::make_unique<StdioPort>(clock, 0, 1);
    }
    return failed(error, name + "=" + std::string(spec) + ": unknown driver; use " + kForms);
}

std::unique_ptr<Port> makePort(int comPortNumber, Clock& clock, std::string* error) {
    std::string name = "VARN_COM" + std::to_string(comPortNumber);
    const char* value = std::getenv(name.c_str());
    // An empty variable counts as a missing one.
    if (!value || !*value)
        return failed(error, "COM" + std::to_string(comPortNumber) + " has no driver: set " + name + " to " + kForms);
    return makePortFromSpec(value, name, clock, error);
}

bool handedOverLine(int comPortNumber) {
    const char* value = std::getenv(("VARN_COM" + std::to_string(comPortNumber)).c_str());
    // A string_view must not be made from a null pointer, so an unset variable becomes empty text,
    // which matches neither form.
    const std::string_view spec = value ? value : "";
    return spec == "stdio" || spec == "stdio:raw";
}

std::unique_ptr<Port> makePortOnKeptCall(int comPortNumber, int callFd, int callOutFd, const std::string& modes,
                                         Clock& clock, std::string* error) {
    const std::string name = "VARN_COM" + std::to_string(comPortNumber);
    const char* value = std::getenv(name.c_str());
    const std::string_view spec = value ? value : "";
    if (spec == "stdio") return std::make_unique<StdioPort>(StdioPort::KeptCall{callFd, callOutFd, modes}, clock);
    if (spec == "stdio:raw") return std::make_unique<RawStdioPort>(clock, callFd, callOutFd, /*ownsFds=*/true);
    // The telnet driver's KeptCall gets a single descriptor for both directions, so a call on two
    // pipes cannot go on there, whatever the telnet form.
    if (!spec.starts_with("telnet:") || callOutFd != callFd) {
        ::close(callFd);
        // For one socket both numbers are the same, and a second close could hit a descriptor that
        // another thread has opened in between.
        if (callOutFd != callFd) ::close(callOutFd);
        return makePort(comPortNumber, clock, error);
    }
    // Stays -1 for telnet:ADDRESS:PORT, where there is no inherited socket to take.
    int shared = -1;
    if (spec == "telnet:shared") {
        // Taken so that no program started later finds it named for itself.
        std::string ignored;
        shared = inheritedListenSocket(&ignored);
    }
    auto port = std::make_unique<TelnetPort>(TelnetPort::KeptCall{callFd, shared, modes}, clock);
    if (const auto group = huntGroupFromEnvironment()) port->joinHuntGroup(*group);
    return port;
}

}  // namespace varn
