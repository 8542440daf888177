#include "room/transport/avg_pkg_stat.h"

#include <gtest/gtest.h>

#include "room/transport/udt_test_host.h"

namespace {

using udt_test::ManualTick;
using udt_test::TickScope;

TEST(AVGPkgStatTest, UnacknowledgedPacketInsideTheWindowCountsAsLost) {
    ManualTick tick;
    TickScope scope(&tick);
    tick.now = 10000;
    CAVGPkgStat stat;
    stat.RecvPkg(1, 8100);
    stat.RecvPkg(2, 8400);
    stat.RecvPkg(4, 9000);  // 3 never acknowledged
    stat.UpdateStat(0, 2000);
    uint32_t total = 0, received = 0, resent = 0;
    EXPECT_EQ(stat.GetBeforeARQLossRate(total, received, resent), 2500u);
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(resent, 0u);

    // Resends count as extra transmissions and as losses: (1 + 2 resends) / (4 + 2).
    stat.RequestResend(3);
    stat.RequestResend(3);
    stat.UpdateStat(0, 2000);
    EXPECT_EQ(stat.GetBeforeARQLossRate(total, received, resent), 5000u);
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(resent, 2u);
}

TEST(AVGPkgStatTest, OldRecordsLeaveTheWindowAndAGiveUpCountsAsLoss) {
    ManualTick tick;
    TickScope scope(&tick);
    tick.now = 20000;
    CAVGPkgStat stat;
    stat.RecvPkg(10, 1000);  // far older than the 2000 ms window before the newest
    stat.RecvPkg(11, 1100);
    stat.RecvPkg(12, 9000);
    stat.RecvPkg(13, 9100);
    stat.UpdateStat(0, 2000);
    EXPECT_EQ(stat.GetBaseSeq(), 12u);
    uint32_t total = 0, received = 0, resent = 0;
    EXPECT_EQ(stat.GetBeforeARQLossRate(total, received, resent), 0u);
    EXPECT_EQ(total, 2u);

    // The store gave up everything up to 20: 14..20 are lost.
    stat.RemoveTimeoutData(20);
    stat.UpdateStat(0, 2000);
    EXPECT_EQ(stat.GetBeforeARQLossRate(total, received, resent), 7u * 10000 / 9);
    EXPECT_EQ(total, 9u);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(stat.GetBaseSeq(), 21u);
}

TEST(AVGPkgStatTest, JumpsRebaseAndLateAcknowledgementsMeasureReordering) {
    ManualTick tick;
    TickScope scope(&tick);
    tick.now = 5000;
    CAVGPkgStat stat;
    stat.RecvPkg(100, 4900);
    stat.RecvPkg(101, 4950);
    stat.RecvPkg(102, 4980);  // newest: sent 4980, acknowledged at 5000
    tick.now = 5080;
    stat.RecvPkg(101, 4950);  // again: sent 30 ms before the newest, acknowledged 80 ms after it
    EXPECT_EQ(stat.GetDisorderTick(), 80u + 30u);  // (5080 - 4950) - (5000 - 4980)

    stat.RecvPkg(102 + 600, 5070);  // 600 ahead of the last: re-based there
    EXPECT_EQ(stat.GetBaseSeq(), 702u);
    stat.RecvPkg(50, 4000);  // older than the base: ignored
    EXPECT_EQ(stat.GetBaseSeq(), 702u);

    CAVGPkgStat empty;
    uint32_t total = 9, received = 9, resent = 9;
    empty.RequestResend(5);  // nothing before the first acknowledgement
    empty.UpdateStat(0, 2000);
    EXPECT_EQ(empty.GetBeforeARQLossRate(total, received, resent), 0u);
    EXPECT_EQ(total + received + resent, 0u);
}

}  // namespace
