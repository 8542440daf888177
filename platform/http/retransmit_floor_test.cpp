/*
 * Checks the floor arithmetic, the memory of recent floors and the socket option. The first three
 * tests pass in fixed figures and times, so neither a clock nor a network decides their outcome.
 * The last one opens a loopback connection and is skipped when the kernel refuses the option.
 */
#include "platform/http/retransmit_floor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vyx::http {
namespace {

TEST(RetransmitFloorTest, FollowsTheRoundTripWithinItsBounds) {
    struct Case {
        const char* what;
        uint32_t smoothedUs, variationUs, floorUs;
    };
    // Worked through: 20000 + 4 * 4999 = 39996, four short of the least floor; 100000 + 4 * 20000
    // = 180000, inside the bounds; 300000 + 4 * 50000 = 500000, cut to 200000.
    const Case cases[] = {
        {"a clear loopback path keeps the least floor", 60, 30, RetransmitFloor::kLeastUs},
        {"just under the least floor", 20000, 4999, RetransmitFloor::kLeastUs},
        {"a queue of 100 ms with 20 ms of variation", 100000, 20000, 180000},
        {"the round trip alone, steady", 120000, 0, 120000},
        {"a queue of 300 ms asks for more than a socket may set", 300000, 50000, RetransmitFloor::kMostUs},
        {"figures that would overflow 32 bits", 4000000000u, 4000000000u, RetransmitFloor::kMostUs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RetransmitFloor::ForRoundTrip(c.smoothedUs, c.variationUs), c.floorUs) << c.what;
}

TEST(RetransmitFloorTest, RemembersTheLongestRecentRoundTripForAWhile) {
    RetransmitFloor floor;
    EXPECT_EQ(floor.FloorUs(1000), RetransmitFloor::kLeastUs) << "nothing met yet";
    floor.Add(180000, 1000);
    floor.Add(90000, 2000);
    EXPECT_EQ(floor.FloorUs(2000), 180000u) << "the longer one holds while it is remembered";
    // At 30999 the first sample is 29999 ms old and still counts. At 31000 its age equals
    // kMemoryMs, which the strict comparison leaves out, and the sample from 2000 takes over.
    EXPECT_EQ(floor.FloorUs(1000 + RetransmitFloor::kMemoryMs - 1), 180000u);
    EXPECT_EQ(floor.FloorUs(1000 + RetransmitFloor::kMemoryMs), 90000u) << "it ages out; the later one stays";
    EXPECT_EQ(floor.FloorUs(2000 + RetransmitFloor::kMemoryMs), RetransmitFloor::kLeastUs)
        << "the queue drained long ago";
    // The cut to kMostUs happens in Add, before the value is stored.
    floor.Add(5000000, 3000);
    EXPECT_EQ(floor.FloorUs(3000), RetransmitFloor::kMostUs) << "never above the most";
}

TEST(RetransmitFloorTest, OnlyTheLastRoundTripsAreKept) {
    RetransmitFloor floor;
    floor.Add(190000, 100);
    // The first sample sits in slot 0; seven of these adds fill slots 1 to 7 and the eighth wraps
    // round to slot 0. At 300 the first sample would be just 200 ms old, so its absence shows
    // overwriting, not ageing.
    for (std::size_t i = 0; i < RetransmitFloor::kRemembered; ++i) floor.Add(50000, 200 + i);
    EXPECT_EQ(floor.FloorUs(300), 50000u) << "the oldest one made room for the later ones";
}

// A real loopback connection: the floor set on a socket is the one the kernel keeps (to its clock's
// tick, within 10 ms), and a socket's own round trip on an idle loopback asks for the least one.
TEST(RetransmitFloorTest, SetsTheFloorOnARealConnection) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the kernel picks a free one and getsockname fetches it for the
    // connect below.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    if (!RetransmitFloor::Apply(client, 150000)) {
        close(served);
        close(client);
        close(listener);
        GTEST_SKIP() << "this kernel has no per-socket retransmission floor";
    }
    EXPECT_NEAR(RetransmitFloor::Read(client), 150000, 10000);
    EXPECT_TRUE(RetransmitFloor::Apply(client, 5 * RetransmitFloor::kMostUs))
        << "cut to the most a socket may set";
    EXPECT_NEAR(RetransmitFloor::Read(client), RetransmitFloor::kMostUs, 10000);
    EXPECT_TRUE(RetransmitFloor::Apply(served, RetransmitFloor::ForSocket(served)));
    EXPECT_NEAR(RetransmitFloor::Read(served), RetransmitFloor::kLeastUs, 10000);
    // A negative descriptor is turned away before any system call.
    EXPECT_EQ(RetransmitFloor::ForSocket(-1), RetransmitFloor::kLeastUs);
    EXPECT_FALSE(RetransmitFloor::Apply(-1, RetransmitFloor::kLeastUs));
    close(served);
    close(client);
    close(listener);
}

}  // namespace
}  // namespace vyx::http
