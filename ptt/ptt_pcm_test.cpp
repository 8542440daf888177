/*
 * Pins the gain table, the in-place gain and the peak level to worked values. The inputs sit at
 * the edges: index clamping on both sides, 16-bit saturation, an odd last byte, null input and the
 * absolute value of -32768, which needs a result wider than 16 bits.
 */
#include "ptt/ptt_pcm.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/signals.h"

namespace vyx::ptt {
namespace {

TEST(PttPcmTest, GainTable) {
    EXPECT_EQ(Myvolumes[0], 0.0);
    EXPECT_DOUBLE_EQ(Myvolumes[1], 0.032734);
    EXPECT_DOUBLE_EQ(Myvolumes[50], 0.177828);
    EXPECT_DOUBLE_EQ(Myvolumes[100], 1.0);
    EXPECT_DOUBLE_EQ(Myvolumes[150], 1.995262);
    EXPECT_DOUBLE_EQ(Myvolumes[200], 3.981072);
}

TEST(PttPcmTest, GainByIndex) {
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 1600);
    struct Case {
        int index;
        int16_t in;
        int16_t out;
    };
    // Above 150 the factor f becomes f / 2 + 1: index 200 gives 3.981072 / 2 + 1 = 2.990536, so
    // 1000 turns into 2990, while 150 still uses 1.995262 and gives 1995. Index 1 gives 32.734,
    // which shows that the fraction is cut, not rounded.
    const Case cases[] = {
        {0, 12345, 0},         {-5, 12345, 0},    {200, 20000, 32767}, {250, 20000, 32767},
        {200, -20000, -32768}, {200, 1000, 2990}, {151, 1000, 2011},   {150, 1000, 1995},
        {175, 1000, 2409},     {1, 1000, 32},     {99, -1000, -966},
    };
    for (const Case& c : cases) {
        int16_t sample = c.in;
        VYX_PTT_applyGain(&sample, 2, c.index, 16000, 1);
        EXPECT_EQ(sample, c.out) << "index " << c.index << " of " << c.in;
    }
    std::vector<int16_t> copy = speech;
    VYX_PTT_applyGain(copy.data(), static_cast<int>(copy.size() * 2), 100, 16000, 1);
    EXPECT_EQ(copy, speech) << "index 100 is bit-exact";
    int16_t odd[2] = {1000, 1000};
    VYX_PTT_applyGain(odd, 3, 0, 16000, 1);
    EXPECT_EQ(odd[1], 1000) << "an odd last byte is left alone";
    VYX_PTT_applyGain(nullptr, 10, 0, 16000, 1);
}

TEST(PttPcmTest, PeakLevel) {
    const int16_t samples[] = {3, -32768, 32767, -5};
    EXPECT_EQ(VYX_PTT_calcLevel(samples, sizeof samples), 32768);
    EXPECT_EQ(VYX_PTT_calcLevel(samples + 2, 4), 32767);
    EXPECT_EQ(VYX_PTT_calcLevel(samples + 2, 5), 32767) << "an odd last byte is ignored";
    EXPECT_EQ(VYX_PTT_calcLevel(nullptr, 8), 0);
    EXPECT_EQ(VYX_PTT_calcLevel(samples, 1), 0);
    EXPECT_EQ(VYX_PTT_calcLevel(samples, 0), 0);
}

}  // namespace
}  // namespace vyx::ptt
