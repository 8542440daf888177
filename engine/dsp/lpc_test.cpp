/*
 * Runs synthetic signals through the LPC processor and compares delay, level and signal-to-noise
 * ratio with what each mode should give. MakeLpc builds a prepared state and Process feeds it in
 * blocks, so state carries over from block to block as in streaming use. Root finding is checked
 * separately on a polynomial with known roots.
 */
#include "engine/dsp/lpc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "testing/signals.h"

namespace {

std::unique_ptr<LpcState> MakeLpc(int mode, int emphasis = 0) {
    auto lpc = std::make_unique<LpcState>();
    lpc->rate = 8000;
    // 320 samples make a hop of 160, the block size used throughout, so each call completes
    // exactly one hop.
    lpc->frameLen = 320;
    lpc->order = 12;
    lpc->mode = mode;
    lpc->emphasis = emphasis;
    VYX_LPCCalcu_API(lpc.get());
    return lpc;
}

std::vector<int16_t> Process(LpcState* lpc, const std::vector<int16_t>& x, int block) {
    std::vector<int16_t> y(x.size());
    // A remainder shorter than a block is not processed and stays zero in y.
    for (size_t pos = 0; pos + block <= x.size(); pos += block) {
        VYX_LPCRun_API(lpc, x.data() + pos, block, y.data() + pos);
    }
    return y;
}

TEST(Lpc, UnmodifiedFilterReconstructsWithOneHopDelay) {
    auto x = vyx::testing::SpeechLike(8000, 8000, 5);
    // Each of these modes ends with b equal to a, mode 0 directly and the others after a round
    // trip through poles or line spectral pairs.
    for (int mode : {0, 100, 102, 200}) {
        for (int emphasis : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " emphasis " << emphasis);
            auto lpc = MakeLpc(mode, emphasis);
            auto y = Process(lpc.get(), x, 160);
            size_t delay = vyx::testing::FindDelay(x, y, 400);
            EXPECT_EQ(delay, 160u);
            // Skips the start-up and the end, and shifts the output by the delay so that both
            // ranges line up.
            std::vector<int16_t> ref(x.begin() + 800, x.end() - 400),
                out(y.begin() + 800 + delay, y.end() - 400 + delay);
            EXPECT_GT(vyx::testing::SnrDb(ref, out), 20.0);
        }
    }
}

TEST(Lpc, FormantRulesChangeTheSignalButKeepItsLevel) {
    auto x = vyx::testing::SpeechLike(8000, 8000, 9);
    auto base = Process(MakeLpc(0).get(), x, 160);
    for (int mode : {1, 2, 3, 5, 101, -2}) {
        SCOPED_TRACE(mode);
        auto y = Process(MakeLpc(mode).get(), x, 160);
        // The bandwidth rule (-2) is a slight change; the others move formants audibly.
        EXPECT_LT(vyx::testing::SnrDb(base, y), mode == -2 ? 40.0 : 15.0);
        const double ratio = vyx::testing::Rms(y) / vyx::testing::Rms(base);
        EXPECT_GT(ratio, 0.2);
        EXPECT_LT(ratio, 5.0);
    }
}

TEST(Lpc, QuietHopPassesUnchangedAndModeSixAmplifies) {
    auto lpc = MakeLpc(0);
    std::vector<int16_t> quiet(160, 0), y(160, 5);
    // One sample of 1 has energy 1, below the analysis threshold, so the hop comes out in the same
    // call.
    quiet[3] = 1;
    VYX_LPCRun_API(lpc.get(), quiet.data(), 160, y.data());
    EXPECT_EQ(y, quiet);

    auto x = vyx::testing::Tone(8000, 300, 3200, 2000);
    // Modes 1 and 6 move the same poles by different angles, so the 1.45 gain should dominate the
    // comparison.
    auto plain = Process(MakeLpc(1).get(), x, 160);
    auto loud = Process(MakeLpc(6).get(), x, 160);
    EXPECT_GT(vyx::testing::Rms(loud), 1.2 * vyx::testing::Rms(plain));

    auto bad = std::make_unique<LpcState>();
    // An odd frame length makes the state invalid, and the run must then leave its output alone.
    bad->frameLen = 5;
    bad->order = 12;
    VYX_LPCCalcu_API(bad.get());
    std::vector<int16_t> untouched(160, 7);
    VYX_LPCRun_API(bad.get(), x.data(), 160, untouched.data());
    EXPECT_EQ(untouched, std::vector<int16_t>(160, 7));
}

TEST(Lpc, PolynomialRootsByQrIteration) {
    // (z - 2)(z^2 + 1)(z + 0.5) = z^4 - 1.5 z^3 + 0 z^2 - 1.5 z - 1
    const double c[5] = {-1.0, -1.5, 0.0, -1.5, 1.0};
    double re[4], im[4];
    ASSERT_TRUE(VYX_PolynomialRoots(c, 4, re, im));
    int found = 0;
    for (int k = 0; k < 4; ++k) {
        // One bit for each expected root, with the pair +i and -i sharing the third, so 7 means
        // all were found.
        if (std::fabs(re[k] - 2.0) < 1e-6 && std::fabs(im[k]) < 1e-6) found |= 1;
        if (std::fabs(re[k] + 0.5) < 1e-6 && std::fabs(im[k]) < 1e-6) found |= 2;
        if (std::fabs(re[k]) < 1e-6 && std::fabs(std::fabs(im[k]) - 1.0) < 1e-6) found |= 4;
    }
    EXPECT_EQ(found, 7);
}

}  // namespace
