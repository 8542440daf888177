/*
 * Checks the network helpers and the socket wrappers on real descriptors, using literals,
 * hand-built answer lists and loopback so that the expected values are fixed. Where the result
 * alone cannot show which path ran, the tests count captured log lines under the "xpnet" tag. That
 * capture is shared between tests, so it is cleared before each counted step. The descriptor test
 * also changes a process-wide limit and restores it at the end.
 */
#include "runtime/net/xpnet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/net/xpsocket.h"
#include "runtime/task/task_test_util.h"

namespace {

using korvane::av::testing::LogCapture;

TEST(XpnetTest, DottedLiteralsSkipTheResolverExceptAnyAndBroadcast) {
    LogCapture::Get().Clear();
    uint8_t isName = 0;
    EXPECT_EQ(xpnet_gethostbyname("10.1.2.3", &isName), inet_addr("10.1.2.3"));
    EXPECT_EQ(isName, 1);
    EXPECT_EQ(LogCapture::Get().Count("xpnet", "Begin gethostbyname"), 0);

    // Both values double as markers: 0 means no address, and inet_addr returns 0xFFFFFFFF for text
    // it cannot parse. Only the log line is checked, because the result is up to the resolver.
    for (const char* text : {"0.0.0.0", "255.255.255.255"}) {
        LogCapture::Get().Clear();
        xpnet_gethostbyname(text, &isName);
        EXPECT_EQ(LogCapture::Get().Count("xpnet", std::string("Begin gethostbyname ") + text), 1) << text;
    }
    EXPECT_EQ(xpnet_gethostbyname(nullptr, &isName), 0u);

    xphostent list{};
    ASSERT_TRUE(xpnet_gethostbyname_ex("192.168.7.9", &list, &isName));
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.addrs[0], inet_addr("192.168.7.9"));
    // The list still holds one address from the call above, so a count of 0 shows that a null name
    // resets it.
    EXPECT_FALSE(xpnet_gethostbyname_ex(nullptr, &list, &isName));
    EXPECT_EQ(list.count, 0u);
}

TEST(XpnetTest, StoresAtMostTenAnswersInOrder) {
    // Both vectors get their full size up front, since the answers point into them and a
    // reallocation would leave those pointers dangling.
    std::vector<sockaddr_in> addresses(12);
    std::vector<addrinfo> answers(12);
    for (size_t i = 0; i < answers.size(); ++i) {
        addresses[i].sin_family = AF_INET;
        addresses[i].sin_addr.s_addr = htonl(0x0A000001 + static_cast<uint32_t>(i));
        answers[i].ai_family = AF_INET;
        answers[i].ai_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
        answers[i].ai_addrlen = sizeof(sockaddr_in);
        answers[i].ai_next = i + 1 < answers.size() ? &answers[i + 1] : nullptr;
    }
    xphostent list{};
    xpnet_store_answers(answers.data(), &list);
    ASSERT_EQ(list.count, 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(list.addrs[i], htonl(0x0A000001 + i));
}

TEST(XpnetTest, Ipv4ToNat64Text) {
    char out[64];
    // 45 is one below the smallest accepted size, even though this result needs only 17 bytes with
    // its NUL.
    EXPECT_FALSE(xpnet_ipv4toipv6("1.2.3.4", out, 45));
    EXPECT_FALSE(xpnet_ipv4toipv6(nullptr, out, sizeof(out)));
    EXPECT_FALSE(xpnet_ipv4toipv6("1.2.3.4", nullptr, sizeof(out)));
    ASSERT_TRUE(xpnet_ipv4toipv6("1.2.3.4", out, 46));
    EXPECT_STREQ(out, "64:ff9b::1.2.3.4");
}

TEST(XpnetTest, AddressTextsAndByteOrder) {
    // Two texts in one expression stay distinct: each call has its own storage.
    char line[64];
    std::snprintf(line, sizeof(line), "%s %s", xpnet_iptostr(inet_addr("1.2.3.4")).c_str(),
                  xpnet_iptostr(inet_addr("5.6.7.8")).c_str());
    EXPECT_STREQ(line, "1.2.3.4 5.6.7.8");
    EXPECT_EQ(xpnet_strtoip(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(xpnet_strtoip6(AF_INET6, nullptr, line), -1);
    // Expected values are plain byte reversals, which is what network order means on a
    // little-endian host.
    EXPECT_EQ(xpnet_hton16(0x1234), 0x3412);
    EXPECT_EQ(xpnet_ntoh32(0x11223344u), 0x44332211u);
    EXPECT_EQ(xpnet_hton64(0x0102030405060708ull), 0x0807060504030201ull);
    // Only length counts: this name has 14 characters and passes, the next has 21 and fails.
    EXPECT_TRUE(xpnet_isipv4("a.name.example"));
    EXPECT_FALSE(xpnet_isipv4("a.much.longer.example"));
    EXPECT_TRUE(xpnet_ipinnet(inet_addr("10.1.2.3"), inet_addr("255.255.0.0"), inet_addr("10.1.0.0")));

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
    char text[XPNET_IPV6_TEXT_SIZE];
    EXPECT_STREQ(xpnet_iptostr6(reinterpret_cast<sockaddr*>(&v6), text, sizeof(text)), "2001:db8::1");
    // The buffer still holds the IPv6 text from above, so an empty result cannot be a leftover.
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_STREQ(xpnet_iptostr6(&other, text, sizeof(text)), "");
}

TEST(XpnetTest, SocketsBeyondTheSelectLimitAreClosedAndRefused) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1100) GTEST_SKIP() << "descriptor limit too low";
    limit.rlim_cur = 1100;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    // Occupy every descriptor below the limit so that the next socket lands above it.
    std::vector<int> fillers;
    const int devnull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    int probe = dup(devnull);
    // dup returns the lowest free number, so the loop fills the gaps and ends with probe at or
    // above the limit.
    while (probe >= 0 && probe < XPSOCKET_SELECT_LIMIT) {
        fillers.push_back(probe);
        probe = dup(devnull);
    }
    ASSERT_GE(probe, XPSOCKET_SELECT_LIMIT);  // the first descriptor a socket would get now
    close(probe);

    LogCapture::Get().Clear();
    EXPECT_EQ(xpsocket_create(true, false), -1);
    EXPECT_EQ(xpsocket_create(false, true), -1);
    EXPECT_EQ(xpsocket_create6(true, false, AF_INET6), -1);
    // Three creations are refused but two lines are logged, because xpsocket_create6 turns logging
    // off.
    EXPECT_EQ(LogCapture::Get().Count("xpnet", "xpsocket is overFlow"), 2);
    // The refused descriptors were closed, not leaked: the same one comes back.
    const int again = dup(devnull);
    EXPECT_EQ(again, probe);
    close(again);

    for (int fd : fillers) close(fd);
    close(devnull);
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(XpnetTest, SendWithNothingToSendMakesNoSystemCall) {
    // A descriptor that does not exist: a system call would fail with -1.
    const int64_t unused = 1000000;
    char byte = 0;
    EXPECT_EQ(xpsocket_send(unused, &byte, 0), 0);
    EXPECT_EQ(xpsocket_send(unused, nullptr, 1), 0);
    EXPECT_EQ(xpsocket_send(-1, &byte, 1), 0);
    // The counterpart to the calls above: valid arguments reach send(), which fails on the unknown
    // descriptor.
    EXPECT_EQ(xpsocket_send(unused, &byte, 1), -1);
    // The suffix in 0u selects the uint32_t overload exactly; a plain 0 would be ambiguous with
    // the const char* one.
    EXPECT_EQ(xpsocket_sendto(unused, &byte, 1, 0u, 80), 0);
    EXPECT_FALSE(xpsocket_close(-1));
}

TEST(XpnetTest, UdpSocketsOnLoopback) {
    int64_t a = xpsocket_create(false, false);
    int64_t b = xpsocket_create(false, false);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    const uint32_t loopback = inet_addr("127.0.0.1");
    // Port 0 lets the system choose a free port, which getsockname then reports.
    ASSERT_TRUE(xpsocket_bind(a, loopback, 0));
    ASSERT_TRUE(xpsocket_bind(b, loopback, 0));
    uint32_t ip = 0;
    uint16_t portA = 0, portB = 0;
    ASSERT_TRUE(xpsocket_getsockname(a, ip, portA));
    ASSERT_TRUE(xpsocket_getsockname(b, ip, portB));
    EXPECT_EQ(ip, loopback);
    EXPECT_TRUE(xpsocket_isipv4(a));
    ASSERT_EQ(xpsocket_sendto(a, "ping", 4, "127.0.0.1", portB), 4);

    char buffer[16];
    uint32_t from = 0;
    uint16_t fromPort = 0;
    int n = 0;
    // The sockets are non-blocking, so an early read returns -1. Up to 1000 tries with 1 ms pauses
    // allow about a second for delivery.
    for (int i = 0; i < 1000 && n <= 0; ++i) {
        n = xpsocket_recvfrom(b, buffer, sizeof(buffer), from, fromPort);
        if (n <= 0) usleep(1000);
    }
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(buffer, "ping", 4), 0);
    EXPECT_EQ(from, loopback);
    EXPECT_EQ(fromPort, portA);
    korvane::av::xp::strutf8 text;
    uint16_t port6 = 0;
    // The IPv6-capable query also serves an IPv4 socket and must agree with the port found
    // earlier.
    ASSERT_TRUE(xpsocket_getsockname6(b, text, port6));
    EXPECT_STREQ(text.c_str(), "127.0.0.1");
    EXPECT_EQ(port6, portB);
    EXPECT_TRUE(xpsocket_close(a));
    EXPECT_TRUE(xpsocket_close(b));
}

}  // namespace
