/*
 * Opens a non-blocking IPv4 socket, binds it and, for TCP, listens on it, handing back one
 * BoundSocket whose fd tells success from failure. The two public functions differ only in the
 * socket type they pass to the shared Bind. A failed address, open, bind or listen step returns at
 * once through one closure that writes the message and closes what was opened, so the caller has a
 * descriptor to close only on success.
 */
#include "server/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vyx::server {
namespace {

BoundSocket Bind(int type, const std::string& host, uint16_t port) {
    BoundSocket out;
    const char* kind = type == SOCK_STREAM ? "tcp" : "udp";
    const auto fail = [&](const char* what, int error) {
        out.error = std::string("cannot ") + what + " " + kind + " " + host + ":" + std::to_string(port) +
                    (port != 0 && error == EADDRINUSE ? " (the port is in use by another socket)" : "") + ": " +
                    std::strerror(error);
        // The error came in by value, so neither building the message nor this close can change
        // the errno being reported.
        if (out.fd >= 0) close(out.fd);
        out.fd = -1;
        return out;
    };
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return fail("bind", EINVAL);
    out.fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (out.fd < 0) return fail("open", errno);
    // A listener asked for a given port may take it while connections of an earlier run are still
    // closing there; the system lets no two sockets listen on it all the same.
    if (type == SOCK_STREAM && port != 0) {
        const int one = 1;
        setsockopt(out.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (bind(out.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind", errno);
    if (type == SOCK_STREAM && listen(out.fd, SOMAXCONN) != 0) return fail("listen on", errno);
    socklen_t len = sizeof addr;
    // With port 0 the system chooses the port during bind, so the number has to be read back from
    // the socket.
    getsockname(out.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    out.port = ntohs(addr.sin_port);
    return out;
}

}  // namespace

BoundSocket ListenTcp(const std::string& host, uint16_t port) {
    return Bind(SOCK_STREAM, host, port);
}

BoundSocket BindUdp(const std::string& host, uint16_t port) {
    return Bind(SOCK_DGRAM, host, port);
}

}  // namespace vyx::server
