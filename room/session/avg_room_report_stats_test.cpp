#include "room/session/avg_room_report_stats.h"

#include <gtest/gtest.h>

namespace korvane::av {
namespace {

using Stats = CAVGRoomReportStats;

// The bucket a distribution counted its only value in, or -1.
int OnlyBucket(const CVjxDetailStat& d) {
    int found = -1;
    for (unsigned i = 0; i < 8; ++i) {
        if (d.BucketCount(i) == 0) continue;
        if (found != -1 || d.BucketCount(i) != 1) return -2;
        found = static_cast<int>(i);
    }
    return found;
}

TEST(RoomReportStatsTest, APeriodCountsTheRatesOfActiveDirectionsAndIdleForTheOthers) {
    Stats stats;
    // 5000 audio bytes sent and 2500 received in the period: 20 and 10 kbit/s over 2 s.
    for (int i = 0; i < 50; ++i) stats.OnSent(1, 100);
    for (int i = 0; i < 25; ++i) stats.OnReceived(1, 100);
    stats.OnSent(0, 1000);  // not media: not counted
    Stats::Active active;
    active.sendAudio = active.recvAudio = true;
    stats.UpdateReportContent(active);

    struct Case {
        Stats::Dist dist;
        int bucket;
    };
    for (const Case c : {Case{Stats::kAudioSendRate, 2},     // 20 in (10, 30]
                         Case{Stats::kAudioRecvRate, 1},     // 10 in (0, 10]
                         Case{Stats::kTotalSendRate, 1},     // 20 in (0, 100]
                         Case{Stats::kTotalRecvRate, 1},     // 10 in (0, 100]
                         Case{Stats::kVideoSendRate, 7},     // idle
                         Case{Stats::kVideoRecvRate, 7}}) {  // idle
        SCOPED_TRACE(c.dist);
        EXPECT_EQ(OnlyBucket(stats.Distribution(c.dist)), c.bucket);
    }
    EXPECT_EQ(stats.Distribution(Stats::kAudioSendRate).SampleAverage(), 20u);
    // The idle marks stay out of the averages.
    EXPECT_EQ(stats.Distribution(Stats::kVideoSendRate).SampleAverage(), 0u);

    // A silent second period: the rates read 0, not the previous period's.
    stats.UpdateReportContent(active);
    EXPECT_EQ(stats.Distribution(Stats::kAudioSendRate).BucketCount(0), 1u);
    // The microphone went off in the third period, after some audio went out: the period counts
    // the direction by its state at the end, idle, and not by the media that went.
    for (int i = 0; i < 50; ++i) stats.OnSent(1, 100);
    for (int i = 0; i < 50; ++i) stats.OnReceived(1, 100);
    active.sendAudio = false;
    stats.UpdateReportContent(active);
    EXPECT_EQ(stats.Distribution(Stats::kAudioSendRate).BucketCount(2), 1u);
    EXPECT_EQ(stats.Distribution(Stats::kAudioSendRate).BucketCount(7), 1u);
    EXPECT_EQ(stats.Distribution(Stats::kTotalSendRate).BucketCount(7), 1u);
    EXPECT_EQ(stats.Distribution(Stats::kAudioRecvRate).BucketCount(2), 1u)
        << "the other member's audio is on";
    EXPECT_EQ(stats.Distribution(Stats::kVideoSendRate).BucketCount(7), 3u) << "still idle";
}

TEST(RoomReportStatsTest, HelloAnswersCountUpstreamLossAndThePeriodsAverageGap) {
    Stats stats;
    for (uint32_t lost : {2u, 2u, 2u, 0u}) stats.OnGap(false, lost);
    stats.UpdateReportContent({});
    stats.OnHelloReply(2000);  // a fifth of the sent packets, in 1/10000
    EXPECT_EQ(OnlyBucket(stats.Distribution(Stats::kAudioUpLoss)), 7);  // above 20
    EXPECT_EQ(OnlyBucket(stats.Distribution(Stats::kTotalUpLoss)), 5);  // (1500, 2000]
    EXPECT_EQ(OnlyBucket(stats.Distribution(Stats::kAudioGap)), 1);     // 2 in (0, 2]
    EXPECT_EQ(OnlyBucket(stats.Distribution(Stats::kVideoGap)), 0);
    EXPECT_EQ(OnlyBucket(stats.Distribution(Stats::kTotalGap)), 1);  // (0, 200]
}

TEST(RoomReportStatsTest, TheContentCarriesTheAveragesAndTheFilledDistributions) {
    Stats stats;
    for (int i = 0; i < 50; ++i) stats.OnSent(1, 100);
    Stats::Active active;
    active.sendAudio = true;
    stats.UpdateReportContent(active);
    stats.OnHelloReply(1500);
    stats.UpdateReportContent(active);
    stats.OnHelloReply(2500);

    AVGReportContent::tagAVGAllReportContent content;
    content.audioQuality.audioBasicInfo.dwAudioStatCount = 4;  // the session's audio updates
    stats.FillContent(content, 3);
    const auto& basic = content.audioQuality.audioBasicInfo;
    // The content divides by its update count: the report carries the averages.
    EXPECT_EQ(basic.dwAvgSendLoss / basic.dwAudioStatCount, 2000u);
    EXPECT_EQ(basic.dwAvgRecvLoss / basic.dwAudioStatCount, 0u);
    EXPECT_EQ(basic.dwAvgHelloRttSample / basic.dwAudioStatCount, 3u);
    // Half the periods sent 20 kbit/s, half nothing: shares of 255 split between two buckets.
    const auto& send = content.audioQuality.audioSendBitRate;
    EXPECT_EQ(send.dwRange[0], 127u);
    EXPECT_EQ(send.dwRange[2], 127u);
    const auto& loss = content.audioVideoQuality.audioVideoSendLossPackRate;
    EXPECT_EQ(loss.dwRange[4], 127u);  // 1500 in (1000, 1500]
    EXPECT_EQ(loss.dwRange[6], 127u);  // 2500 in (2000, 3000]
    EXPECT_GT(content.audioQuality.audioSendLossPackRate.dwTotal, 0u);
    // Nothing was received and no video went either way: idle shares only.
    EXPECT_EQ(content.audioQuality.audioRecvBitRate.dwRange[7], 255u);
}

}  // namespace
}  // namespace korvane::av
