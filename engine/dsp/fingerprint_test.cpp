#include "engine/dsp/fingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "testing/signals.h"

namespace {

// The distances of every offset equal the bit count of the masked words, for windows of one word
// up to the largest, offsets not a multiple of the vector width, and masks leaving bands out.
TEST(Fingerprint, WindowDistancesCountEveryMaskedBit) {
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed ^ (seed >> 13) * 2654435761u;
    };
    for (int W : {1, 6, 20, 30, 31, 32, 62, kVyxFpRingMax}) {
        for (int N : {0, 1, 7, 8, 9, 250}) {
            for (uint32_t mask : {0xFFFFFFFFu, 0xFFFFFFFFu >> 5, 0u}) {
                std::vector<uint32_t> ref(static_cast<size_t>(N + W)), obs(static_cast<size_t>(W));
                for (auto& r : ref) r = next();
                for (auto& o : obs) o = next();
                // Whole-word agreement and disagreement too.
                ref[0] = obs[0];
                if (N > 0) ref[static_cast<size_t>(N)] = ~obs[0];
                std::vector<int32_t> dist(static_cast<size_t>(N + 1), -1);
                VyxFpWindowDistances(ref.data(), obs.data(), W, N, mask, dist.data());
                for (int j = 0; j <= N; ++j) {
                    int want = 0;
                    for (int k = 0; k < W; ++k) {
                        for (uint32_t x = mask & (ref[static_cast<size_t>(j + k)] ^ obs[static_cast<size_t>(k)]); x != 0;
                             x &= x - 1)
                            ++want;
                    }
                    ASSERT_EQ(dist[static_cast<size_t>(j)], want) << "W " << W << " N " << N << " j " << j;
                }
            }
        }
    }
}

TEST(Fingerprint, ExtractorRateEdgesAndWarmUp) {
    auto x = std::make_unique<AHRAFS>();
    x->inRate = 16000;
    x->mode = 1;
    x->withLevels = 1;
    VYX_AHRAFSCalcu_API(x.get());
    EXPECT_EQ(x->fpRate, 5535);
    EXPECT_EQ(x->edges[0], 14);
    EXPECT_EQ(x->edges[33], 254);
    for (int i = 0; i < 33; ++i) EXPECT_LE(x->edges[i], x->edges[i + 1]);

    struct Mode {
        int mode, fpRate;
    } modes[] = {{0, 16000}, {2, 691}};
    for (const Mode& m : modes) {
        auto y = std::make_unique<AHRAFS>();
        y->inRate = 16000;
        y->mode = m.mode;
        VYX_AHRAFSCalcu_API(y.get());
        EXPECT_EQ(y->fpRate, m.fpRate);
    }

    // Mode 0 runs at the input rate: three hops give levels but no words, the fourth the first word.
    auto z = std::make_unique<AHRAFS>();
    z->inRate = 16000;
    z->mode = 0;
    z->withLevels = 1;
    VYX_AHRAFSCalcu_API(z.get());
    std::vector<int16_t> s = vyx::testing::SpeechLike(16000, 320);
    uint32_t words[8];
    float levels[8];
    int nw = -1, nl = -1;
    VYX_AHRAFSExtractionRun_API(z.get(), s.data(), 192, words, &nw, levels, &nl);
    EXPECT_EQ(nw, 0);
    EXPECT_EQ(nl, 3);
    VYX_AHRAFSExtractionRun_API(z.get(), s.data() + 192, 128, words, &nw, levels, &nl);
    EXPECT_EQ(nw, 2);
    EXPECT_EQ(nl, 2);
}

std::unique_ptr<FPAUTHENTICATE> Matcher(int index, int rate) {
    auto m = std::make_unique<FPAUTHENTICATE>();
    FPAUTHENTICATESettings_API(m.get(), index, rate);
    FPAUTHENTICATECalcu_API(m.get());
    FPAUTHENTICATEReset_API(m.get());
    return m;
}

TEST(Fingerprint, MatcherSettingsGiveThresholdsAndMaxLag) {
    auto a = Matcher(0, 16000);
    EXPECT_EQ(a->maxLag, 67);
    EXPECT_EQ(a->window, 30);
    EXPECT_EQ(a->acceptThreshold, static_cast<int>((1.0f - 0.6f) * 32 * 30));
    EXPECT_EQ(a->delayMs, -123.0f);
    EXPECT_EQ(a->bestDistance, 8192);
    auto b = Matcher(1, 48000);
    EXPECT_EQ(b->maxLag, 155);
    EXPECT_EQ(b->windowIdle, 6);
}

TEST(Fingerprint, DelayedCopyConvergesToItsLag) {
    // 20 words at 5535 Hz are 1280 samples there, 3700 samples at 16000 Hz (231 ms).
    const int rate = 16000, delay = 3700;
    auto m = Matcher(0, rate);
    std::vector<int16_t> ref = vyx::testing::SpeechLike(rate, rate * 8, 3);
    for (int16_t& v : ref) v = static_cast<int16_t>(v * 2);
    std::vector<int16_t> obs(ref.size(), 0);
    for (size_t i = delay; i < ref.size(); ++i) obs[i] = ref[i - delay];
    for (size_t i = 0; i + 160 <= ref.size(); i += 160) {
        FPAUTHENTICATEProcess_API(m.get(), ref.data() + i, obs.data() + i, 160);
    }
    EXPECT_EQ(m->currentLag, 20);
    EXPECT_NEAR(m->delayMs, 64.0f * 20 * 1000 / 5535, 0.01f);

    // A current lag beyond the scanned range (as after a window change) counts as unknown, so the
    // best lag replaces it instead of a distance read from outside the scan.
    m->currentLag = 90;
    for (size_t i = 0; i + 160 <= 16000; i += 160) {
        FPAUTHENTICATEProcess_API(m.get(), ref.data() + i + 16000, obs.data() + i + 16000, 160);
    }
    EXPECT_EQ(m->currentLag, 20);
}

TEST(Fingerprint, SilentObservedSignalIsNeverMatched) {
    auto m = Matcher(0, 16000);
    std::vector<int16_t> ref(16000 * 3, 0), obs(16000 * 3, 0);
    for (size_t i = 0; i + 160 <= ref.size(); i += 160) {
        FPAUTHENTICATEProcess_API(m.get(), ref.data() + i, obs.data() + i, 160);
    }
    EXPECT_GT(m->quietCount, 59);
    EXPECT_EQ(m->matchedOnce, 0);
    EXPECT_EQ(m->delayMs, -123.0f);
}

TEST(Fingerprint, LargeUpwardMoveWaitsForFiveMatchedBlocks) {
    // A short delay is learnt first, then the delay jumps past the small-step limit (set low).
    const int rate = 16000;
    auto m = Matcher(1, rate);
    m->smallStepMs = 100;
    std::vector<int16_t> ref = vyx::testing::SpeechLike(rate, rate * 16, 5);
    for (int16_t& v : ref) v = static_cast<int16_t>(v * 2);
    const float target = 64.0f * 30 * 1000 / 5535;
    int matchedSinceMove = -1;  // matched blocks since the lag first moved to 30, that one included
    int matchedWhenTaken = -1;
    auto feed = [&](int delay, size_t from, size_t to) {
        for (size_t i = from; i + 160 <= to; i += 160) {
            int16_t obs[160];
            for (int k = 0; k < 160; ++k)
                obs[k] = i + k >= static_cast<size_t>(delay) ? ref[i + k - delay] : 0;
            FPAUTHENTICATEProcess_API(m.get(), ref.data() + i, obs, 160);
            if (m->currentLag == 30 && matchedSinceMove < 0) matchedSinceMove = 0;
            if (matchedSinceMove >= 0 && m->matchedNow == 1) ++matchedSinceMove;
            if (matchedWhenTaken < 0 && std::abs(m->delayMs - target) < 0.01f)
                matchedWhenTaken = matchedSinceMove;
        }
    };
    feed(555, 0, rate * 6);  // 555 samples at 16000 Hz are 3 words
    ASSERT_EQ(m->currentLag, 3);
    const float early = m->delayMs;
    feed(5550, rate * 6, rate * 16);  // 30 words, 347 ms: an upward move of more than 100 ms
    EXPECT_EQ(m->currentLag, 30);
    EXPECT_NEAR(m->delayMs, target, 0.01f);
    EXPECT_LT(early, 40.0f);
    EXPECT_EQ(matchedWhenTaken, 5);
}

}  // namespace
