#include "engine/dsp/skewed_cascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/dsp/filter.h"

namespace {

using TE::dsp::SectionForm;
using TE::dsp::SkewedSections;

// The per-sample chain the skewed run must reproduce exactly: histories newest first, the flush
// of magnitudes below 1e-6 to +0.
struct Reference {
    std::vector<float> B, A, in, out;  // 3 coefficients per section; 2 past values per section
    float Run(float x, SectionForm form) {
        const int sections = static_cast<int>(B.size() / 3);
        float v = x;
        for (int s = 0; s < sections; ++s) {
            const float *b = &B[3 * s], *a = &A[3 * s];
            float* xi = &in[2 * s];
            float* yo = &out[2 * s];
            float y;
            if (form == SectionForm::kDirect) {
                y = b[0] * v + b[1] * xi[0] + b[2] * xi[1] - a[1] * yo[0] - a[2] * yo[1];
            } else {
                y = b[0] * v;
                y += b[1] * xi[0] - a[1] * yo[0];
                y += b[2] * xi[1] - a[2] * yo[1];
            }
            if (y < 1e-6f && y > -1e-6f) y = 0.0f;
            xi[1] = xi[0], xi[0] = v, yo[1] = yo[0], yo[0] = y, v = y;
        }
        return v;
    }
};

template <int S>
void CompareChains(SectionForm form, const std::vector<int>& blocks) {
    SCOPED_TRACE(testing::Message() << S << " sections, form " << static_cast<int>(form));
    Reference ref;
    ref.B.resize(3 * S);
    ref.A.resize(3 * S);
    ref.in.assign(2 * S, 0.0f);
    ref.out.assign(2 * S, 0.0f);
    // A real low-pass design, so that the chain is stable and its state grows and decays.
    VYX_ChebyII_Lowpassc(2 * S, ref.B.data(), ref.A.data(), 0.1f, 0.12f);
    std::vector<float> in(2 * S, 0.0f), out(2 * S, 0.0f);  // the skewed run's state between blocks
    std::mt19937 rng(S);
    std::uniform_real_distribution<float> noise(-20000.0f, 20000.0f);
    int pos = 0;
    for (int round = 0; round < 3; ++round) {
        for (int block : blocks) {
            std::vector<float> x(block);
            for (int i = 0; i < block; ++i) {
                // Loud noise, then silence that lets the state decay through the flush.
                x[i] = (pos + i) % 600 < 300 ? noise(rng) : 0.0f;
            }
            pos += block;
            std::vector<float> want, got;
            for (float v : x) want.push_back(ref.Run(v, form));
            SkewedSections<S> chain(ref.B.data(), ref.A.data(), 3, in.data(), out.data(), 2);
            if (form == SectionForm::kDirect) {
                chain.template Run<SectionForm::kDirect>(
                    block, [&](int i) { return x[i]; }, [&](float v) { got.push_back(v); });
            } else {
                chain.template Run<SectionForm::kPaired>(
                    block, [&](int i) { return x[i]; }, [&](float v) { got.push_back(v); });
            }
            chain.Save(in.data(), out.data(), 2);
            ASSERT_EQ(got.size(), want.size()) << "block " << block;
            for (int i = 0; i < block; ++i) {
                // Bit for bit, the flushed zeros included (+0, never -0).
                ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0)
                    << "block " << block << " sample " << i << ": " << got[i] << " vs " << want[i];
            }
            ASSERT_EQ(std::memcmp(in.data(), ref.in.data(), sizeof(float) * in.size()), 0)
                << "block " << block;
            ASSERT_EQ(std::memcmp(out.data(), ref.out.data(), sizeof(float) * out.size()), 0)
                << "block " << block;
        }
    }
}

TEST(SkewedSections, GiveThePerSampleChainBitForBitAcrossBlocksOfEveryLength) {
    // Blocks shorter than the skew (2 steps per section), around it, and whole frames.
    const std::vector<int> blocks = {1, 2, 3, 5, 7, 13, 15, 16, 17, 160, 960, 0, 441};
    for (SectionForm form : {SectionForm::kDirect, SectionForm::kPaired}) {
        CompareChains<1>(form, blocks);
        CompareChains<2>(form, blocks);
        CompareChains<3>(form, blocks);
        CompareChains<4>(form, blocks);
        CompareChains<5>(form, blocks);
        CompareChains<6>(form, blocks);
        CompareChains<7>(form, blocks);
        CompareChains<8>(form, blocks);
    }
}

}  // namespace
