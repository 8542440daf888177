/*
 * Checks how reports merge, how one sender is looked up, how old senders are evicted and how the
 * graph exposes it all. Three tests drive CRRStatDetails directly with records built by Report;
 * the last sends events through CQTTopo::GRRStatProc and reads them back through the graph's
 * getters. The queries overwrite n with the count, so n is set again wherever a test needs a given
 * capacity.
 */
#include "engine/voice/rr_stat_details.h"

#include <gtest/gtest.h>

#include "engine/voice/qt_topo.h"

namespace {

using namespace TE;

// Fields not set here stay 0, including the reserved words that feed the FEC loss, so these
// reports give no FEC total. The high id half is fixed at 9.
RRStatRecord_t Report(uint32_t lo, uint32_t loss, uint32_t burst, uint32_t s1 = 0) {
    RRStatRecord_t r{};
    r.ulUidLo = lo;
    r.ulUidHi = 9;
    r.ulMaxJitter = 40;
    r.ulLoss = loss;
    r.ulBurst = burst;
    r.ulS1 = s1;
    r.ulS2 = 2;
    r.ulS0 = 3;
    return r;
}

TEST(RRStatDetails, ReportsMergeUnlessTheNewWindowIsNearlyAllLost) {
    struct Case {
        uint32_t newLoss, newBurst, wantLoss, wantBurst;
    };
    // The first report was loss 1000, burst 50 (counted as 100).
    for (const Case c : {Case{3000, 300, 2000, 200}, Case{7499, 0, 4249, 100}, Case{7500, 900, 1000, 100}}) {
        // A new object for each case keeps the averages from carrying over.
        CRRStatDetails d;
        d.MergeRR(Report(1, 1000, 50));
        // 7499 is the last loss still averaged: (1000 + 7499) / 2 = 4249, the half being dropped.
        // At 7500 the old loss stays and only the burst floor shows.
        d.MergeRR(Report(1, c.newLoss, c.newBurst, 77));
        SERReport_t out[4];
        int n = 4;
        d.GetRRStatistics(out, &n);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(out[0].ulLoss, c.wantLoss) << c.newLoss;
        EXPECT_EQ(out[0].ulBurst, c.wantBurst) << c.newLoss;
        EXPECT_EQ(out[0].ulS1, 77u);  // the other figures are the new ones
        EXPECT_EQ(out[0].ulUidHi, 9u);
    }
}

TEST(RRStatDetails, FecEntryOfOneSenderIsWrittenFirst) {
    CRRStatDetails d;
    // S1 is ten times the id, so 30 proves that the third record was the one copied.
    for (uint32_t lo : {1u, 2u, 3u}) d.MergeRR(Report(lo, 0, 100, lo * 10));
    RSFECReport_t out[3] = {};
    int n = 3;
    d.GetFECStatisticsUID(3, 9, out, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out[0].ulUidLo, 3u);
    EXPECT_EQ(out[0].ulS1, 30u);
    EXPECT_EQ(out[0].ulS2, 2u);
    EXPECT_EQ(out[0].ulS0, 3u);
    // Only the first *n records are examined; an unknown sender writes nothing.
    RSFECReport_t untouched[1] = {};
    untouched[0].ulUidLo = 1234;
    // Sender 3 is the third record, out of reach when only two are searched.
    n = 2;
    d.GetFECStatisticsUID(3, 9, untouched, &n);
    EXPECT_EQ(n, 0);
    n = 3;
    d.GetFECStatisticsUID(4, 9, untouched, &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(untouched[0].ulUidLo, 1234u);
}

TEST(RRStatDetails, StreamsBeyondTheMixCountEvictTheOldestSender) {
    CRRStatDetails d;
    // Each stream enters before its report, so the list holds 0 and then 1 record at these calls,
    // both below the limit of 2, and both streams are queued.
    d.StreamEntered(1, 9, 2);
    d.MergeRR(Report(1, 0, 100));
    d.StreamEntered(2, 9, 2);
    d.MergeRR(Report(2, 0, 100));
    int n = 0;
    d.GetRRDetailsSize(&n);
    EXPECT_EQ(n, 2);
    d.StreamEntered(3, 9, 2);  // full: sender 1 goes
    SERReport_t out[4];
    n = 4;
    d.GetRRStatistics(out, &n);
    // Sender 3 has sent no report, so only sender 2 has a record.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0].ulUidLo, 2u);
    d.ClearRRDetails();
    d.GetRRDetailsSize(&n);
    EXPECT_EQ(n, 0);
}

TEST(RRStatDetails, GraphHandlerFillsTheRecordsAndGettersCheckArguments) {
    CQTTopo g;
    RRStatRecord_t rr = Report(5, 100, 100);
    // The first field tells the sides apart: the handler keeps the report marked 0 and drops the
    // one marked 1.
    RRStatNotify_t own{0, &rr};
    RRStatNotify_t remote{1, &rr};
    // Events carry the address of their payload as an integer, so the local must be alive during
    // the call.
    SysGenericType_t a = reinterpret_cast<SysGenericType_t>(&remote), b = 0;
    CQTTopo::GRRStatProc(&g, FEC_EVENT_RR, a, b);
    int n = -1;
    EXPECT_EQ(g.GetRRStatisticsSize(&n), 0);
    EXPECT_EQ(n, 0);  // the remote side's reports are not kept
    a = reinterpret_cast<SysGenericType_t>(&own);
    CQTTopo::GRRStatProc(&g, FEC_EVENT_RR, a, b);
    JITTERInfo_t info{5, 9, 60, 80, 100, 1, 2, 3, 4};
    a = reinterpret_cast<SysGenericType_t>(&info);
    b = sizeof(info);
    CQTTopo::GRRStatProc(&g, JITTER_EVENT_REPORT, a, b);
    ArqCommonReport_t arq{};
    // The same id pair as in the jitter and receiver reports puts all three into one record, which
    // is why the sizes below stay at 1.
    arq.ulUidLo = 5;
    arq.ulUidHi = 9;
    arq.ulMaxRtt = 120;
    a = reinterpret_cast<SysGenericType_t>(&arq);
    CQTTopo::GRRStatProc(&g, FEC_EVENT_ARQ_COMMON, a, b);

    EXPECT_EQ(g.GetJitterInfoSize(&n), 0);
    EXPECT_EQ(n, 1);
    JITTERInfo_t jit[2];
    n = 2;
    EXPECT_EQ(g.GetJitterInfoStatistic(jit, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(jit[0].nTargetMs, 80u);
    ArqReport_t reports[2];
    n = 2;
    EXPECT_EQ(g.GetZoftArqStat(reports, &n), 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(reports[0].common.ulMaxRtt, 120u);

    SERReport_t ser[2];
    // The graph's getter refuses a zero capacity, while CRRStatDetails::GetRRStatistics itself
    // would just copy nothing.
    n = 0;
    EXPECT_EQ(g.GetRRStatistics(ser, &n), -1);
    EXPECT_EQ(g.GetRRStatistics(nullptr, &n), -1);
    EXPECT_EQ(g.GetJitterInfoSize(nullptr), -1);
    RSFECReport_t fec[2];
    uint32_t loss = 55;
    n = 2;
    EXPECT_EQ(g.GetFECStatistics(fec, &n, &loss), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(loss, 55u);  // no FEC totals: the loss is left alone
    EXPECT_EQ(g.GetFECStatistics(fec, &n, nullptr), -1);

    // Switched off: nothing is reported and the records are gone.
    EXPECT_EQ(g.EnableRRStatistics(false), 0);
    n = 2;
    EXPECT_EQ(g.GetRRStatistics(ser, &n), 0);
    EXPECT_EQ(n, 0);
    n = 2;
    // Not finding the sender is no error: the call succeeds and n tells the outcome.
    EXPECT_EQ(g.GetFECStatisticsUID(5, 9, fec, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(g.EnableRRStatistics(true), 0);
    // Switching on again starts from an empty list; the old records do not come back.
    EXPECT_EQ(g.GetRRStatisticsSize(&n), 0);
    EXPECT_EQ(n, 0);

    uint32_t stat[8968 / 4];
    EXPECT_EQ(g.GetEngineStat(stat, sizeof(stat)), 0);
    EXPECT_EQ(stat[1], 6u);
}

}  // namespace
