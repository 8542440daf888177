#include "engine/convert/resample_poly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "engine/convert/dmix.h"

namespace {

TEST(ResamplePoly, InitChoosesTheReducedRatioTable) {
    TE::resample_state s;
    ASSERT_EQ(TE::resample_init(&s, 2, 16000, 48000), 0);
    ASSERT_NE(s.filter, nullptr);
    EXPECT_EQ(std::string(s.filter->name), "FILTER_I1O3B12N256");
    EXPECT_EQ(s.P, 1);
    EXPECT_EQ(s.Q, 3);
    EXPECT_EQ(TE::resample_src_size(&s), 1020);

    EXPECT_EQ(TE::resample_init(&s, 3, 16000, 48000), -1);
    EXPECT_EQ(s.mark, TE::RESAMPLE_INVALID);
    uint8_t in[1024] = {};
    uint8_t out[64];
    int left = 0;
    EXPECT_EQ(TE::resample_process(&s, in, 1024, &left, out, 64), -1);

    // 44100:48000 has no table: the state stays valid but produces nothing.
    EXPECT_EQ(TE::resample_init(&s, 1, 44100, 48000), -1);
    EXPECT_EQ(TE::resample_process(&s, in, 1024, &left, out, 64), 0);
    EXPECT_EQ(left, 1024);
}

TEST(ResamplePoly, EveryPhaseHasUnityGainAtZeroHz) {
    for (const TE::resample_filter& f : TE::resample_filters()) {
        for (int o = 0; o < f.Q; ++o) {
            const float* h = f.coeffs + static_cast<size_t>(o) * f.taps;
            EXPECT_NEAR(std::accumulate(h, h + f.taps, 0.0), 1.0, 1e-4) << f.name;
        }
    }
}

TEST(ResamplePoly, ConstantInputGivesConstantOutputAndKeepsTheTail) {
    struct Case {
        int type, in, out;
    };
    for (const Case& k : {Case{1, 8000, 48000}, Case{2, 48000, 16000}, Case{1, 16000, 8000}}) {
        TE::resample_state s;
        ASSERT_EQ(TE::resample_init(&s, k.type, k.in, k.out), 0);
        std::vector<int16_t> in(static_cast<size_t>(k.type) * 600, 1000);
        std::vector<int16_t> out(8192);
        int unconsumed = 0;
        const int inBytes = static_cast<int>(in.size() * 2);
        const int n =
            TE::resample_process(&s, reinterpret_cast<uint8_t*>(in.data()), inBytes, &unconsumed,
                                 reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size() * 2));
        ASSERT_GT(n, 0);
        // The tail kept for the next call holds at least the filter's history.
        EXPECT_GE(unconsumed, TE::resample_src_size(&s) - 2 * k.type * (s.P - 1));
        EXPECT_LE(unconsumed, inBytes);
        const int consumedFrames = (inBytes - unconsumed) / (2 * k.type);
        EXPECT_EQ(n / (2 * k.type), consumedFrames * k.out / k.in);
        for (int i = 0; i < n / 2; ++i) ASSERT_NEAR(out[static_cast<size_t>(i)], 1000, 2) << i;
    }
}

TEST(Dmix, MonoStereoFunctions) {
    TE::dmix_state st;
    TE::dmix_configure(&st, 1, 2);
    const int16_t mono[2] = {7, -9};
    int16_t stereo[4];
    EXPECT_EQ(st.mix(&st, reinterpret_cast<const uint8_t*>(mono), reinterpret_cast<uint8_t*>(stereo), 4), 8);
    EXPECT_EQ(stereo[0], 7);
    EXPECT_EQ(stereo[1], 7);
    EXPECT_EQ(stereo[3], -9);
    EXPECT_EQ(st.to_src_size(&st, 8), 4);
    TE::dmix_configure(&st, 2, 1);
    EXPECT_EQ(st.to_dst_size(&st, 8), 4);
    TE::dmix_configure(&st, 2, 3);
    EXPECT_EQ(st.mix, nullptr);
}

}  // namespace
