#include "room/transport/band_estimator.h"

#include <gtest/gtest.h>

#include <memory>

namespace AVREST {
namespace {

struct EstimatorDeleter {
    void operator()(IBandEstimator* p) const { IBandEstimator::DestroyBandEstimator(p); }
};
using EstimatorPtr = std::unique_ptr<IBandEstimator, EstimatorDeleter>;

// Feeds a packet of `size` bytes every `sendStep` ms of media time, arriving every `arrivalStep` ms,
// from `start` for `durationMs`; calls Process once a second. Returns the next arrival time.
unsigned Feed(IBandEstimator& e, unsigned start, unsigned durationMs, unsigned size, unsigned sendStep,
              unsigned arrivalStep, unsigned& timestamp) {
    unsigned now = start;
    for (; now < start + durationMs; now += arrivalStep) {
        e.OnRecvPacket(size, timestamp, now);
        timestamp += sendStep;
        if (now % 1000 < arrivalStep) e.Process(now);
    }
    return now;
}

TEST(BandEstimatorTest, NothingIsEstimatedBeforeTheFirstPacketsAndHalfASecondOfRate) {
    EstimatorPtr e(IBandEstimator::CreateBandEstimator(5000));
    EXPECT_EQ(e->LatestEstimateBW(), 0u);
    EXPECT_EQ(e->LatestEstimateStatus(), 0);
    e->Process(5000);
    EXPECT_EQ(e->LatestEstimateBW(), 0u);

    // 125 bytes every 20 ms = 50 kbit/s, arriving evenly: normal, and a valid estimate near it.
    unsigned ts = 1000;
    Feed(*e, 10000, 3000, 125, 20, 20, ts);
    EXPECT_EQ(e->LatestEstimateStatus(), kBwNormal);
    EXPECT_GE(e->LatestEstimateBW(), 40000u);
    EXPECT_LE(e->LatestEstimateBW(), 75000u);
}

TEST(BandEstimatorTest, ProcessUpdatesAtMostOncePerSecond) {
    EstimatorPtr e(IBandEstimator::CreateBandEstimator(5000));
    unsigned ts = 0;
    unsigned now = Feed(*e, 10000, 3000, 125, 20, 20, ts);
    e->Process(now);
    const unsigned first = e->LatestEstimateBW();
    ASSERT_GT(first, 0u);
    e->OnRecvPacket(125, ts, now + 20);
    e->Process(now + 500);  // within the second: no update
    EXPECT_EQ(e->LatestEstimateBW(), first);
    e->Process(now + 1000);  // a second later: the controller moves on
    EXPECT_NE(e->LatestEstimateBW(), first);
}

TEST(BandEstimatorTest, GrowingQueuingDelayIsOverUseAndLowersTheEstimate) {
    EstimatorPtr e(IBandEstimator::CreateBandEstimator(5000));
    unsigned ts = 0;
    unsigned now = Feed(*e, 10000, 4000, 500, 20, 20, ts);
    const unsigned before = e->LatestEstimateBW();
    ASSERT_GT(before, 0u);
    bool overused = false;
    // Sent every 20 ms but arriving every 30 ms: the delay grows by 10 ms per packet.
    for (int i = 0; i < 100 && !overused; ++i) {
        e->OnRecvPacket(500, ts, now);
        ts += 20;
        now += 30;
        overused = e->LatestEstimateStatus() == kBwOverusing;
    }
    EXPECT_TRUE(overused);
    EXPECT_LT(e->LatestEstimateBW(), before);
}

TEST(BandEstimatorTest, ALongSilenceDropsTheDetectorAndRestartsTheController) {
    EstimatorPtr e(IBandEstimator::CreateBandEstimator(5000));
    unsigned ts = 0;
    unsigned now = Feed(*e, 10000, 3000, 125, 20, 20, ts);
    ASSERT_GT(e->LatestEstimateBW(), 0u);
    e->Process(now + 590000);  // short of the limit: still valid
    EXPECT_GT(e->LatestEstimateBW(), 0u);
    e->Process(now + 1600000);
    EXPECT_EQ(e->LatestEstimateBW(), 0u);
    EXPECT_EQ(e->LatestEstimateStatus(), 0);
}

}  // namespace
}  // namespace AVREST
