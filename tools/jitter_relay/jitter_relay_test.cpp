// The jitter channel under network conditions through the test media relay.
#include <gtest/gtest.h>

#include "tools/jitter_relay/jitter_relay_run.h"

namespace {

TEST(JitterRelayTest, CleanNetworkPlaysWithoutConcealment) {
    const TE::JitterRelayResult r = TE::RunJitterThroughRelay(10, {}, 1);
    EXPECT_GE(r.reports, 2);
    EXPECT_LT(r.concealedShare, 0.01);
    EXPECT_GE(r.playedPulls, r.pulls - 100);
    EXPECT_LT(r.meanBufferMs, 200);
}

TEST(JitterRelayTest, JitterAndLossAreAbsorbed) {
    vyx::testing::RelayConditions conditions;
    conditions.loss = 0.05;
    conditions.jitterMs = 60;
    conditions.delayMs = 30;
    const TE::JitterRelayResult r = TE::RunJitterThroughRelay(20, conditions, 42);
    EXPECT_GE(r.reports, 4);
    // Loss is concealed (about the loss rate), jitter does not add much on top of it.
    EXPECT_GT(r.concealedShare, 0.01);
    EXPECT_LT(r.concealedShare, 0.15);
    // The buffer grows to cover the jitter but stays bounded.
    EXPECT_GT(r.meanTargetMs, 40);
    EXPECT_LT(r.meanBufferMs, 400);
    EXPECT_GE(r.playedPulls, r.pulls * 8 / 10);
}

}  // namespace
