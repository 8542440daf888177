#include "engine/jitter/lowc_fe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using TE::ZoftLowcFE;

double Rms(const int16_t* x, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / n);
}

// A voiced-like periodic signal: fundamental and two harmonics.
int16_t Voice(int i, int rate) {
    const double t = static_cast<double>(i) / rate;
    return static_cast<int16_t>(6000 * std::sin(2 * M_PI * 150 * t) + 3000 * std::sin(2 * M_PI * 300 * t) +
                                1500 * std::sin(2 * M_PI * 450 * t));
}

// Fills block with the next frame of the voice from sample n on and saves it as history.
void SaveVoiceBlock(ZoftLowcFE& fe, std::vector<int16_t>& block, int& n, int rate) {
    for (auto& v : block) v = Voice(n++, rate);
    fe.addtohistory(block.data(), rate);
}

// The first concealed block after the voice up to sample n stays near what the voice would have
// been there: the output is delayed by the largest overlap.
void ExpectFirstConcealedBlockNearTheVoice(ZoftLowcFE& fe, std::vector<int16_t>& block, int n, int rate,
                                           const ZoftLowcFE::Params* p) {
    fe.dofe(block.data(), rate);
    std::vector<int16_t> truth(p->frame), error(p->frame);
    for (int i = 0; i < p->frame; ++i) {
        truth[i] = Voice(n - p->poverlap_max + i, rate);
        error[i] = static_cast<int16_t>(block[i] - truth[i]);
    }
    EXPECT_LT(Rms(error.data(), p->frame), 0.35 * Rms(truth.data(), p->frame));
}

class LowcFeTest : public ::testing::TestWithParam<int> {};

TEST_P(LowcFeTest, ContinuesThePeriodThenFadesToSilence) {
    const int rate = GetParam();
    const ZoftLowcFE::Params* p = ZoftLowcFE::ParamsFor(rate);
    ASSERT_NE(p, nullptr);
    ZoftLowcFE fe;
    std::vector<int16_t> block(p->frame);
    int n = 0;
    for (int b = 0; b < 20; ++b) SaveVoiceBlock(fe, block, n, rate);
    ExpectFirstConcealedBlockNearTheVoice(fe, block, n, rate, p);
    double previous = Rms(block.data(), p->frame);
    for (int b = 1; b < 7; ++b) {
        fe.dofe(block.data(), rate);
        const double level = Rms(block.data(), p->frame);
        if (b >= 3) {
            EXPECT_LT(level, previous * 1.05) << "block " << b;
        }
        previous = level;
    }
    // From the seventh lost block on, the concealment is silent (after the delayed tail).
    for (int b = 0; b < 2; ++b) fe.dofe(block.data(), rate);
    EXPECT_EQ(Rms(block.data(), p->frame), 0.0);
    EXPECT_EQ(fe.erase_count(), 9);
    // A good block ends the erasure.
    SaveVoiceBlock(fe, block, n, rate);
    EXPECT_EQ(fe.erase_count(), 0);
}

// Saved blocks come back delayed by the largest overlap, sample for sample, over many blocks (the
// history moves along its store and back many times), and a loss after them is still concealed
// from the latest history.
TEST_P(LowcFeTest, ALongRunOfBlocksComesBackDelayedAndStillConceals) {
    const int rate = GetParam();
    const ZoftLowcFE::Params* p = ZoftLowcFE::ParamsFor(rate);
    ASSERT_NE(p, nullptr);
    ZoftLowcFE fe;
    std::vector<int16_t> block(p->frame);
    int n = 0;
    for (int b = 0; b < 400; ++b) {
        SaveVoiceBlock(fe, block, n, rate);
        for (int i = 0; i < p->frame; ++i) {
            const int at = n - p->frame - p->poverlap_max + i;
            ASSERT_EQ(block[i], at < 0 ? 0 : Voice(at, rate)) << "block " << b << " sample " << i;
        }
    }
    ExpectFirstConcealedBlockNearTheVoice(fe, block, n, rate, p);
}

// History kept without the delayed block handed back conceals exactly as history added with it:
// through single losses and runs of them (each good block after a run is the one cross-faded from
// the concealment, and the next loss conceals from it), and over enough blocks that the history
// moves back to the start of its store.
TEST_P(LowcFeTest, KeptHistoryConcealsAsAddedHistory) {
    const int rate = GetParam();
    const ZoftLowcFE::Params* p = ZoftLowcFE::ParamsFor(rate);
    ASSERT_NE(p, nullptr);
    ZoftLowcFE added, kept;
    std::vector<int16_t> a(p->frame), k(p->frame);
    const std::string pattern = "GGGGGGGGGGGGLGLGGLLGLLLGGGGLLLLLLLLLGLGGGGGGGGGGLLLLLGGGGGLG";
    int n = 0;
    for (int round = 0; round < 4; ++round) {
        for (size_t b = 0; b < pattern.size(); ++b) {
            if (pattern[b] == 'G') {
                // A changing mix of the voice and a second tone, so each run conceals a new period.
                for (int i = 0; i < p->frame; ++i, ++n) {
                    a[i] = static_cast<int16_t>(Voice(n, rate) / 2 +
                                                4000 * std::sin(n * (0.01 + 0.002 * round)));
                }
                k = a;
                added.addtohistory(a.data(), rate);
                kept.keephistory(k.data(), rate);
            } else {
                added.dofe(a.data(), rate);
                kept.dofe(k.data(), rate);
                ASSERT_EQ(a, k) << "round " << round << " block " << b;
                // The first six concealed blocks of a run carry sound; later ones are silent.
                if (kept.erase_count() <= 6) ASSERT_GT(Rms(a.data(), p->frame), 0.0) << "block " << b;
            }
            ASSERT_EQ(added.erase_count(), kept.erase_count());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LowcFeTest, ::testing::Values(8000, 16000, 48000));

TEST(LowcFeRates, OtherRatesAreNotConcealed) {
    EXPECT_EQ(ZoftLowcFE::ParamsFor(44100), nullptr);
    ZoftLowcFE fe;
    std::vector<int16_t> block(441, 7);
    fe.dofe(block.data(), 44100);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(fe.erase_count(), 0);
}

}  // namespace
