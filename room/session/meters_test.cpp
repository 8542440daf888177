#include <gtest/gtest.h>

#include "room/session/bit_rate_stat.h"
#include "room/session/cqos.h"
#include "room/session/ctransport_qos.h"

namespace korvane::av {
namespace {

TEST(BitRateStatTest, WindowOf401Ms) {
    BitRateStat meter(400, 0.9765625f);
    const uint64_t t0 = 100000;
    meter.Update(500, t0);
    meter.Update(500, t0 + 400);
    EXPECT_EQ(meter.Rate(t0 + 400), 2u);  // 1000 / 409.6 = 2.44
    // One millisecond later the first 500 bytes have left the window.
    EXPECT_EQ(meter.Rate(t0 + 401), 1u);
    EXPECT_EQ(meter.Rate(t0 + 900), 0u);
    // Earlier than the oldest bucket: ignored.
    meter.Update(100000, t0);
    EXPECT_EQ(meter.Rate(t0 + 900), 0u);
    meter.Update(4096, t0 + 1000);
    EXPECT_EQ(meter.Rate(t0 + 1000), 10u);
    meter.Reset();
    EXPECT_EQ(meter.Rate(t0 + 1000), 0u);
}

TEST(TransportQosTest, SequenceOrderWrapsAndOldPackets) {
    struct Case {
        uint32_t first;
        uint32_t next;
        uint32_t wraps;
        uint32_t old;
    };
    const Case cases[] = {
        {65535, 3, 1, 0},    // a wrap moves forward
        {3, 65535, 0, 1},    // a late packet from before the wrap is old
        {1000, 900, 0, 1},   // within 256 behind: old
        {1000, 700, 1, 0},   // 300 behind: taken as forward, the highest moves back
        {100, 50, 1, 0},     // below 256 the distance wraps: taken as forward
        {1000, 1001, 0, 0},  // plain forward
    };
    for (const Case& c : cases) {
        CTransportQos qos(0);
        qos.UpdateStatistics(c.first, 0, 0);
        qos.UpdateStatistics(c.next, 20, 20);
        EXPECT_EQ(qos.WrapCount(), c.wraps) << c.first << "->" << c.next;
        EXPECT_EQ(qos.OldCount(), c.old) << c.first << "->" << c.next;
        EXPECT_EQ(qos.InOrderCount(), 2 - c.old) << c.first << "->" << c.next;
    }
}

TEST(TransportQosTest, ReportsOncePerSecond) {
    CTransportQos qos(0);
    // Ten packets 20 ms apart with sequences 1..12 (two missing), arriving on time.
    for (uint32_t seq : {1u, 2u, 3u, 5u, 6u, 7u, 8u, 10u, 11u, 12u})
        qos.UpdateStatistics(seq, seq * 20, seq * 20);
    uint32_t expected = 0, received = 0, jitter = 99;
    float loss = 0;
    qos.Statistics(&expected, &received, &jitter, &loss, 1000);
    EXPECT_EQ(expected, 12u);
    EXPECT_EQ(received, 10u);
    EXPECT_EQ(jitter, 0u);
    EXPECT_NEAR(loss, 2.0f / 12, 1e-6);
    // A packet 100 ms late moves the jitter by (16 x 100 + 8) / 16 sixteenths: 100 >> 3 = 12.
    qos.UpdateStatistics(13, 260, 360);
    qos.Statistics(&expected, &received, &jitter, nullptr, 2000);
    EXPECT_EQ(jitter, 12u);
    EXPECT_EQ(expected, 1u);
    // Within 999 ms the same report comes back even after more packets.
    qos.UpdateStatistics(14, 280, 2100);
    qos.Statistics(&expected, &received, nullptr, &loss, 2500);
    EXPECT_EQ(expected, 1u);
    qos.Statistics(&expected, &received, nullptr, &loss, 3000);
    EXPECT_EQ(expected, 1u);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(loss, 0.0f);
}

TEST(CqosTest, FiveWindowsGiveTheLossRate) {
    CQOS qos;
    // Five windows of 50 sequences with five lost, each closed by its last packet 200 ms in.
    for (uint32_t w = 0; w < 5; ++w) {
        EXPECT_EQ(qos.LossRate(), 0.0f) << "no rate before five windows";
        const uint32_t base = w * 50;
        const uint64_t t0 = 1000 + w * 300;
        for (uint32_t i = 0; i < 50; ++i) {
            if (i >= 1 && i <= 5) continue;
            const uint64_t now = i == 49 ? t0 + 200 : t0 + i * 2;
            qos.CalQosParam(base + i, static_cast<uint32_t>(now), now);
        }
    }
    EXPECT_FLOAT_EQ(qos.LossRate(), 10.0f);
    // A window that does not close (under 200 ms) changes nothing.
    qos.CalQosParam(300, 3000, 3000);
    EXPECT_FLOAT_EQ(qos.LossRate(), 10.0f);
}

}  // namespace
}  // namespace korvane::av
