#include "room/session/audio_quality.h"

#include <gtest/gtest.h>

#include "room/session/audio_quality_counters.h"

namespace korvane::av {
namespace {

uint32_t B(uint32_t q) {
    return q >> 8;
}
uint32_t K(uint32_t q) {
    return q & 0xFF;
}

TEST(AudioQualityTest, BreakScoreAndItsFlag) {
    struct Case {
        float large;
        float small;
        float bitRate;
        uint32_t b;
        uint8_t flags;
    };
    // Codec 1 at 32000 Hz scores K = B with no floor check, so B and the break flag stand alone.
    const Case cases[] = {
        {0, 0, 20000, 43, 0},  // no breaks
        {1, 0, 20000, 36, 0},  // one large break
        {2, 2, 20000, 30, 1},  // x = y = 6: below 3.3 with a known bit rate
        {2, 2, 0, 30, 0},      // the same with no bit rate: no flag
    };
    for (const Case& c : cases) {
        uint8_t flags = 0;
        const uint32_t q = GetAvgAudioQuality(1, 32000, 0, c.bitRate, 0, c.large, c.small, flags);
        EXPECT_EQ(B(q), c.b) << c.large << "/" << c.small;
        EXPECT_EQ(K(q), c.b);
        EXPECT_EQ(flags, c.flags) << c.large << "/" << c.small;
    }
    // Twenty large breaks or more all sit at the top of the curve.
    uint8_t f20 = 0, f100 = 0;
    EXPECT_EQ(GetAvgAudioQuality(1, 32000, 0, 20000, 0, 20, 0, f20),
              GetAvgAudioQuality(1, 32000, 0, 20000, 0, 100, 0, f100));
    EXPECT_NE(GetAvgAudioQuality(1, 32000, 0, 20000, 0, 19, 0, f20),
              GetAvgAudioQuality(1, 32000, 0, 20000, 0, 20, 0, f100));
    EXPECT_NEAR(CalLargeBreak(0), 431.9825, 1e-9);
    EXPECT_NEAR(CalSmallBreak(0), -1.02, 0.01);
}

TEST(AudioQualityTest, BitRateNormalisation) {
    struct Case {
        int codec;
        int rate;
        float bits;
        int expected;
    };
    const Case cases[] = {
        {kAudioCodecOpus, 16000, 10500, 12000},  // first step at least 11000
        {1, 48000, 100000, 64000},               // capped at 48000 Hz
        {1, 48000, 20000, 24000},
        {kAudioCodecSilk, 8000, 14000, 16000},  // three steps searched below 16000 Hz, capped at 16000
        {kAudioCodecSilk, 8000, 12000, 13000},
        {kAudioCodecSilk, 24000, 29000, 30000},
        {kAudioCodecOpus, 8000, 14000, 14500},   // beyond the three steps searched: the target itself
        {kAudioCodecOpus, 16000, 40000, 20000},  // capped
        {kAudioCodecOpus, 0, 10000, 0},
        {kAudioCodecOpus, 16000, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BitrateNomalized(c.codec, c.rate, c.bits), c.expected)
            << c.codec << " " << c.rate << " " << c.bits;
}

TEST(AudioQualityTest, CodecBranchesAndFloors) {
    uint8_t flags = 0;
    // Opus at 16000 Hz, 12 kbit/s: below the 13 kbit/s floor.
    uint32_t q = GetAvgAudioQuality(kAudioCodecOpus, 16000, 0, 10500, 0, 0, 0, flags);
    EXPECT_EQ(flags, 4);
    EXPECT_EQ(B(q), 43u);
    EXPECT_GT(K(q), 0u);
    // Opus at 8000 Hz: no codec score.
    flags = 0;
    q = GetAvgAudioQuality(kAudioCodecOpus, 8000, 0, 20000, 0, 0, 0, flags);
    EXPECT_EQ(K(q), 0u);
    EXPECT_EQ(B(q), 43u);
    // SILK at 8000 Hz with no bit rate: both scores 0 and no flags.
    flags = 0;
    q = GetAvgAudioQuality(kAudioCodecSilk, 8000, 0, 0, 0, 0, 0, flags);
    EXPECT_EQ(q, 0u);
    EXPECT_EQ(flags, 0);
    // SILK at 8000 Hz with a bit rate: narrow band, and 10 kbit/s is below its floor.
    flags = 0;
    q = GetAvgAudioQuality(kAudioCodecSilk, 8000, 0, 9000, 0, 0, 0, flags);
    EXPECT_EQ(flags, 2 | 4);
    EXPECT_GT(B(q), 0u);
    // 48000 Hz at 16 kbit/s: below the wide-band floor; the codec curve gives K.
    flags = 0;
    q = GetAvgAudioQuality(1, 48000, 0, 15000, 0, 0, 0, flags);
    EXPECT_EQ(flags, 4);
    EXPECT_EQ(K(q),
              31u);  // 10 x (9.311e-6 x 16^3 - 0.001563 x 16^2 + 0.09133 x 16 + 2.093), q / 4.33 just above 1
    // Flags already held stay and the whole is capped at 7.
    flags = 7;
    GetAvgAudioQuality(1, 32000, 0, 20000, 0, 0, 0, flags);
    EXPECT_EQ(flags, 7);
}

TEST(AudioQualityTest, RoomScoreAndLowFlags) {
    bool valid = true;
    const uint32_t zero[] = {0, 0};
    const uint32_t qualities[] = {(40u << 8) | 30u, (20u << 8) | 10u};
    EXPECT_EQ(GetMultiAudioQuality(2, zero, qualities, valid), 0u);
    EXPECT_FALSE(valid);
    EXPECT_EQ(GetMultiAudioQuality(0, zero, qualities, valid), 0u);
    EXPECT_FALSE(valid);
    const uint32_t weights[] = {3, 1};
    EXPECT_EQ(GetMultiAudioQuality(2, weights, qualities, valid), (35u << 8) | 25u);
    EXPECT_TRUE(valid);

    const uint8_t flags[] = {1, 3, 4, 0};
    EXPECT_EQ(GetMultiQualityLow(flags, 4, 0), 1);  // bit 0 in two of four; bits 1 and 2 in one
    const uint8_t upper[] = {2, 6, 4};
    EXPECT_EQ(GetMultiQualityLow(upper, 3, 0), 2 | 4);  // two of three each
    EXPECT_EQ(GetMultiQualityLow(flags, 0, 0), 0);
    const uint8_t all[] = {7};
    EXPECT_EQ(GetMultiQualityLow(all, 1, 0), 7);

    AudioDecInit();
    EXPECT_EQ(AudioDecLastQuality(), -1);
}

TEST(AudioQualityTest, CountersPackTheDistributions) {
    AudioQualityCounters counters;
    uint64_t h1 = 0, h2 = 0, h3 = 0;
    counters.GetAudioQuality(h1, h2, h3);
    EXPECT_EQ(h1 | h2 | h3, 0u) << "nothing before the first score";
    counters.Count((43u << 8) | 40u, 0);
    counters.Count((10u << 8) | 0u, 5);
    counters.Count((0u << 8) | 11u, 5);
    counters.Count((21u << 8) | 45u, 1);
    counters.GetAudioQuality(h1, h2, h3);
    // Four scores: each one is 50 (twice 25 %). Breaks: B=0, 1-10, 21-30, 41-50; average 74/4 = 18.
    EXPECT_EQ(h1, 0x32'32'00'32'00'32'12u);
    // Codec: K=0, 11-20, 31-40, 41-50 (45 counts in the last); average 96/4 = 24.
    EXPECT_EQ(h2, 0x32'00'32'00'32'32'18u);
    // Flags 0, 1 and twice 5.
    EXPECT_EQ(h3, 0x32'32'00'00'00'64'00'00u);
    counters.Reset();
    EXPECT_EQ(counters.Samples(), 0u);
}

}  // namespace
}  // namespace korvane::av
