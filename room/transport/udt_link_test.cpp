#include <gtest/gtest.h>

#include <cstdio>

#include "room/transport/udt_link_sim.h"

namespace {

using udt_test::LinkSim;
using udt_test::LinkSimConfig;
using udt_test::LinkSimFigures;

void Print(const char* name, const LinkSimFigures& f) {
    std::printf(
        "%s: sent %u delivered %u (%.2f %%) counted lost %u, sender resends %u, loss requests %u, delay mean "
        "%.0f ms "
        "max %u ms\n",
        name, f.sent, f.delivered, 100.0 * f.delivered / f.sent, f.countedLost, f.senderResends,
        f.lossRequests, f.meanDelayMs, f.maxDelayMs);
}

TEST(UdtLinkTest, LossyJitteryLinkDeliversInOrderOrCountsTheLoss) {
    LinkSimConfig config;  // 20 % loss on every hop, 20 ms + up to 50 ms jitter one way
    LinkSim sim(config);
    const LinkSimFigures f = sim.Run();
    Print("20% loss, 50 ms jitter", f);
    EXPECT_EQ(f.inOrder, 1u);
    // Whatever did not come is accounted for at release: no packet vanishes silently.
    EXPECT_EQ(f.delivered + f.countedLost, f.lastSeq - f.firstSeq + 1);
    EXPECT_EQ(f.firstSeq, 1u);
    EXPECT_GE(f.lastSeq, f.sent - 2);
    // Without recovery two lossy hops would deliver about 64 %; resends and loss requests get
    // nearly everything through inside the playout delay.
    EXPECT_GE(f.delivered * 100, f.sent * 97);
    EXPECT_GT(f.senderResends, 0u);
    EXPECT_GT(f.lossRequests, 0u);
    EXPECT_LT(f.maxDelayMs, 3000u);
}

TEST(UdtLinkTest, CleanLinkNeedsNoRecovery) {
    LinkSimConfig config;
    config.lossRate = 0;
    LinkSim sim(config);
    const LinkSimFigures f = sim.Run();
    Print("clean link", f);
    EXPECT_EQ(f.inOrder, 1u);
    EXPECT_EQ(f.delivered, f.sent);
    EXPECT_EQ(f.countedLost, 0u);
    EXPECT_EQ(f.lossRequests, 0u);
}

}  // namespace
