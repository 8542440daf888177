#include "testing/delayed_udp_path.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A datagram socket bound to a free loopback port.
struct Socket {
    Socket() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        socklen_t length = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Socket() { close(fd); }
    // The next datagram within waitMs, its bytes in *bytes and sender in *from; false when none came.
    bool Receive(int waitMs, std::vector<uint8_t>* bytes, sockaddr_in* from = nullptr) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) return false;
        uint8_t buffer[2048];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0) return false;
        bytes->assign(buffer, buffer + n);
        if (from) *from = sender;
        return true;
    }
    void SendTo(uint16_t to, uint8_t value) {
        const sockaddr_in a = Loopback(to);
        sendto(fd, &value, 1, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    int fd = -1;
    uint16_t port = 0;
};

// Two members' datagrams sent straight to the path (no address translation here): each reaches the
// server from a socket of its own no sooner than the fixed delay, in the order sent even where the
// drawn extra would have let a later one overtake, and the server's answers come back to the right
// member at once.
TEST(DelayedUdpPathTest, HoldsEachMembersDatagramsInOrderAndAnswersReachTheirMember) {
    Socket server, memberA, memberB;
    vyx::testing::DelayedUdpPath path(server.port, 40, 60);
    if (path.Error().find("marked") != std::string::npos) GTEST_SKIP() << path.Error();
    ASSERT_EQ(path.Error(), "");
    ASSERT_NE(path.Port(), 0);

    constexpr int kEach = 40;
    std::vector<Clock::time_point> sentAt;
    for (int i = 0; i < kEach; ++i) {
        sentAt.push_back(Clock::now());
        memberA.SendTo(path.Port(), static_cast<uint8_t>(i));
        memberB.SendTo(path.Port(), static_cast<uint8_t>(100 + i));
        usleep(2000);
    }
    int nextA = 0, nextB = 100;
    uint16_t fromA = 0, fromB = 0;
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
    while (nextA < kEach || nextB < 100 + kEach) {
        ASSERT_TRUE(server.Receive(2000, &bytes, &from)) << "A reached " << nextA << ", B " << nextB - 100;
        ASSERT_EQ(bytes.size(), 1u);
        const int value = bytes[0];
        const uint16_t port = ntohs(from.sin_port);
        if (value < 100) {
            EXPECT_EQ(value, nextA++);
            if (fromA == 0) fromA = port;
            EXPECT_EQ(port, fromA) << "A's datagrams come from one socket of the path";
            EXPECT_GE(Clock::now() - sentAt[static_cast<size_t>(value)], std::chrono::milliseconds(40));
        } else {
            EXPECT_EQ(value, nextB++);
            if (fromB == 0) fromB = port;
            EXPECT_EQ(port, fromB);
        }
    }
    EXPECT_NE(fromA, fromB);
    EXPECT_EQ(path.Forwarded(), 2u * kEach);

    // The server answers each member's socket; the answer reaches that member, not the other.
    const sockaddr_in toA = Loopback(fromA);
    const uint8_t answer = 7;
    sendto(server.fd, &answer, 1, 0, reinterpret_cast<const sockaddr*>(&toA), sizeof toA);
    ASSERT_TRUE(memberA.Receive(2000, &bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>{7});
    EXPECT_FALSE(memberB.Receive(100, &bytes));
}

}  // namespace
