/*
 * Tests the mixing interface for its return codes, its choice of mode, the exact weighted sum and
 * the limiting of loud input. Each test builds its mixer with Make, which creates and resets it
 * and hands ownership to a smart pointer.
 */
#include "engine/convert/mix_api.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/dsp/nature_mix.h"

namespace {

struct MixDeleter {
    void operator()(void* s) const { MIXFree_API(s); }
};
using MixPtr = std::unique_ptr<void, MixDeleter>;

MixPtr Make() {
    void* s = nullptr;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(MIXCreate_API(&s), 0);
    EXPECT_EQ(MIXReset_API(s), 0);
    return MixPtr(s);
}

TEST(MixApi, ConfigurationChecksAndModes) {
    MixPtr m = Make();
    const float w2[] = {1.5f, 1.0f};
    struct Case {
        int rate, count;
        const float* weights;
        // The null weights go with counts of 20 and 0, so these cases also show that the count is
        // refused before the weights are read.
        int rc;
    } cases[] = {{48000, 20, nullptr, -3}, {48000, 0, nullptr, -3}, {0, 2, w2, -1},
                 {96000, 2, w2, -1},       {48000, 2, w2, 0},       {1, 1, w2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(MIXCalcu_API(m.get(), c.rate, 1, c.count, c.weights), c.rc) << c.rate;

    auto* st = static_cast<VYX_NatureMix_memory*>(m.get());
    ASSERT_EQ(MIXCalcu_API(m.get(), 48000, 1, 2, w2), 0);
    EXPECT_EQ(st->preset, 2);
    EXPECT_FLOAT_EQ(st->dynamic.top, -3.0f);
    ASSERT_EQ(MIXCalcu_API(m.get(), 48000, 1, 1, w2), 0);  // a single loud weight keeps mode 1
    EXPECT_EQ(st->preset, 1);
    // Weights equal to 1.0 do not count as loud.
    const float w3[] = {1.0f, 0.5f, 1.0f};
    ASSERT_EQ(MIXCalcu_API(m.get(), 48000, 1, 3, w3), 0);
    EXPECT_EQ(st->preset, 1);
    EXPECT_EQ(MIXFree_API(nullptr), -1);
    EXPECT_EQ(MIXCreate_API(nullptr), -1);
}

TEST(MixApi, MixesWeightedInputsAndKeepsThemUnderFullScale) {
    MixPtr m = Make();
    const float w[] = {0.5f, 0.25f};
    ASSERT_EQ(MIXCalcu_API(m.get(), 16000, 1, 2, w), 0);
    std::vector<int16_t> a(320, 800), b(320, -400), out(320);
    const int16_t* in[] = {a.data(), b.data()};
    ASSERT_EQ(MIXRun_API(m.get(), in, 320, out.data()), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0);  // the look-ahead's 10 samples
    // 800 x 0.5 - 400 x 0.25 = 300.
    for (int i = 10; i < 320; ++i) ASSERT_EQ(out[i], 300);

    // Loud inputs: the limiter holds the sum below full scale once its gain has settled.
    const float w1[] = {1.0f, 1.0f};
    // Configures the same mixer again without a reset, so the limiter starts from the state the
    // quiet block left.
    ASSERT_EQ(MIXCalcu_API(m.get(), 16000, 1, 2, w1), 0);
    // The two equal inputs add up to peaks near 60000, well beyond 16 bits.
    for (int i = 0; i < 320; ++i) a[i] = b[i] = static_cast<int16_t>(30000 * std::sin(i * 0.3));
    int peak = 0;
    for (int f = 0; f < 20; ++f) {
        MIXRun_API(m.get(), in, 320, out.data());
        // Skips the first 5 blocks, 100 ms at 16000 Hz, while the gain settles.
        if (f < 5) continue;
        for (int16_t s : out) peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    EXPECT_LT(peak, 32767);
    // The lower bound catches a limiter that turns the sum down too far.
    EXPECT_GT(peak, 20000);
}

}  // namespace
