#include "room/transport/cubic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "room/transport/udt_test_host.h"

namespace {

using udt_test::ManualTick;
using udt_test::TickScope;

class CubicTest : public ::testing::Test {
protected:
    // The window after one acknowledgement at window, dt ms after the previous one.
    uint32_t AckAfter(uint32_t window, uint32_t dt, uint32_t rtt = 0) {
        tick.now += dt;
        return cubic.CongestionWindowAfterAck(window, rtt);
    }
    // The curve's time from the loss back to the old maximum (ms) for a fall of `fall` packets.
    static double MsToOrigin(uint32_t fall) { return std::cbrt(5363471355.0 * fall) * 1000.0 / 1024.0; }

    ManualTick tick;
    TickScope scope{&tick};
    net::Cubic cubic;
};

// After a loss the window drops to 0.7 and climbs back along the curve: fast at first, flattening
// towards the old maximum, reached at the curve's origin time, then rising past it ever faster.
TEST_F(CubicTest, WindowFallsOnLossAndReturnsAlongTheCurve) {
    EXPECT_EQ(cubic.CongestionWindowAfterPacketLoss(100), 70u);
    const double origin = MsToOrigin(30);  // about 5.3 s
    ASSERT_GT(origin, 4000);
    ASSERT_LT(origin, 6000);

    // The epoch starts with the first acknowledgement after the loss.
    EXPECT_NEAR(AckAfter(70, 0), 70, 1);
    const uint32_t quarter = AckAfter(70, static_cast<uint32_t>(origin / 4));
    const uint32_t half = AckAfter(70, static_cast<uint32_t>(origin / 4));
    const uint32_t threeQuarters = AckAfter(70, static_cast<uint32_t>(origin / 4));
    const uint32_t atOrigin = AckAfter(70, static_cast<uint32_t>(origin / 4));
    EXPECT_GT(quarter, 70u);
    EXPECT_GT(half, quarter);
    EXPECT_GT(threeQuarters, half);
    EXPECT_GE(atOrigin, threeQuarters);
    EXPECT_GT(quarter - 70, threeQuarters - half) << "concave before the old maximum";
    EXPECT_NEAR(atOrigin, 100, 1);
    const uint32_t later = AckAfter(70, static_cast<uint32_t>(origin / 2));
    const uint32_t evenLater = AckAfter(70, static_cast<uint32_t>(origin / 2));
    EXPECT_GT(later, 100u);
    EXPECT_GT(evenLater - later, later - atOrigin) << "convex past it";

    // Another loss shrinks from where the window stands.
    EXPECT_NEAR(cubic.CongestionWindowAfterPacketLoss(evenLater), evenLater * 0.7, 1);
}

// A call that lost one packet early and none for hours keeps one epoch that long: the window keeps
// growing and never wraps to a small or zero value.
TEST_F(CubicTest, WindowStaysFiniteAndGrowingForAnEpochOfHours) {
    cubic.CongestionWindowAfterPacketLoss(40);
    uint32_t previous = AckAfter(28, 0, 120);
    for (int minute = 1; minute <= 6 * 60; ++minute) {
        SCOPED_TRACE(minute);
        const uint32_t window = AckAfter(28, 60 * 1000, 120);
        ASSERT_GE(window, previous);
        previous = window;
    }
    EXPECT_GT(previous, 1000000u);
    // After 49 days the 32-bit tick itself wraps; the largest epoch age still gives a finite window.
    tick.now += 0x7FFFFFFFu;
    EXPECT_GE(cubic.CongestionWindowAfterAck(28, 499), previous);
}

}  // namespace
