#include "testing/delayed_uplink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "testing/loopback_peer.h"

namespace {

using vyx::testing::Loopback;
using Clock = std::chrono::steady_clock;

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

// Two members' datagrams sent straight to the uplink (no address translation here): each reaches the
// server from a socket of its own no sooner than the fixed delay, in the order sent even where the
// drawn extra would have let a later one overtake, and the server's answers come back to the right
// member at once.
TEST(DelayedUplinkTest, HoldsEachMembersDatagramsInOrderAndAnswersReachTheirMember) {
    Socket server, memberA, memberB;
    vyx::testing::DelayedUplink path(server.port, 0, 40, 60);
    if (path.Error().find("marked") != std::string::npos) GTEST_SKIP() << path.Error();
    ASSERT_EQ(path.Error(), "");
    ASSERT_NE(path.UdpPort(), 0);

    constexpr int kEach = 40;
    std::vector<Clock::time_point> sentAt;
    for (int i = 0; i < kEach; ++i) {
        sentAt.push_back(Clock::now());
        memberA.SendTo(path.UdpPort(), static_cast<uint8_t>(i));
        memberB.SendTo(path.UdpPort(), static_cast<uint8_t>(100 + i));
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

    // The server answers each member's socket; the answer reaches that member, not the other.
    const sockaddr_in toA = Loopback(fromA);
    const uint8_t answer = 7;
    sendto(server.fd, &answer, 1, 0, reinterpret_cast<const sockaddr*>(&toA), sizeof toA);
    ASSERT_TRUE(memberA.Receive(2000, &bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>{7});
    // Counted by the uplink's thread before it passed the answer on.
    EXPECT_EQ(path.Forwarded(), 2u * kEach);
    EXPECT_FALSE(memberB.Receive(100, &bytes));
}

// A member's connection through the uplink: what it writes reaches the server whole and in order, no
// sooner than the delay after it was written, and the server's answer comes back.
TEST(DelayedUplinkTest, HoldsAConnectionsBytesAndPassesTheServersAnswer) {
    uint16_t serverPort = 0;
    const int listener = vyx::testing::ListenOnLoopback(4, serverPort);
    ASSERT_GE(listener, 0);
    vyx::testing::DelayedUplink uplink(0, serverPort, 40, 60);
    if (uplink.Error().find("marked") != std::string::npos) GTEST_SKIP() << uplink.Error();
    ASSERT_EQ(uplink.Error(), "");

    const int member = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(uplink.TcpPort());
    ASSERT_EQ(connect(member, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    constexpr int kWrites = 30;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kWrites; ++i) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        ASSERT_EQ(send(member, bytes, sizeof bytes, 0), 3);
        usleep(2000);
    }
    std::vector<uint8_t> got;
    while (got.size() < 3 * kWrites) {
        pollfd p{server, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1) << got.size() << " bytes reached the server";
        uint8_t buffer[256];
        const ssize_t n = recv(server, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        if (got.empty()) EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
        got.insert(got.end(), buffer, buffer + n);
    }
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i / 3) << "at byte " << i;

    const uint8_t answer[2] = {9, 8};
    ASSERT_EQ(send(server, answer, sizeof answer, 0), 2);
    pollfd p{member, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t back[4] = {};
    EXPECT_EQ(recv(member, back, sizeof back, 0), 2);
    EXPECT_EQ(back[0], 9);
    EXPECT_EQ(back[1], 8);
    for (const int fd : {member, server, listener}) close(fd);
}

}  // namespace
