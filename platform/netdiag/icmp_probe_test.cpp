/*
 * Checks TcpPing against real loopback sockets: a listening port must give a time, and the same
 * port must give -1 once its listener is closed.
 */
#include "platform/netdiag/icmp_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vyx::netdiag {
namespace {

// A listening TCP socket on a free loopback port.
struct Listener {
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0, left by the zeroed address, lets the kernel choose; getsockname below reads the
        // choice back.
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at));
        listen(fd, 4);
        socklen_t len = sizeof(at);
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
        port = ntohs(at.sin_port);
    }
    ~Listener() { close(fd); }
    int fd;
    uint16_t port;
};

TEST(TcpPingTest, AnsweredOnlyByAListeningPort) {
    Listener open;
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    long ms = TcpPing(loopback, open.port, 3000);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 3000);
    uint16_t closedPort = open.port;
    close(open.fd);
    // A fresh unbound socket gives the destructor a valid descriptor to close without reopening
    // the port.
    open.fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(TcpPing(loopback, closedPort, 3000), -1);
}

}  // namespace
}  // namespace vyx::netdiag
