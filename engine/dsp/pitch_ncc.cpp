/*
 * Estimates the pitch lag of successive 160-sample blocks by correlating the newest filtered block
 * with earlier samples. VYX_pitch_NCCRun_API removes the mean, runs both filters in place, shifts
 * the block into prev and cur, and leaves early on quiet blocks. Otherwise three searches over
 * separate lag ranges compete. Blocks must arrive in order, since prev is taken as the samples
 * directly before cur.
 */
#include "engine/dsp/pitch_ncc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/sample_math.h"

namespace {

// Every product of two samples and every sum of 160 of them is an integer well inside 2^53, so
// these integer sums are exactly the values double accumulation gives, in any order; integers
// let the loops run without a chain of dependent floating-point additions.
int64_t Dot(const int16_t* a, const int16_t* b) {
    int64_t sum = 0;
    for (int n = 0; n < 160; ++n) sum += static_cast<int32_t>(a[n]) * b[n];
    return sum;
}

float Nccf(int64_t cross, int64_t e0, int64_t e1, double* energy) {
    // The product can reach about 3e22, beyond int64, hence double. A silent window makes it 0,
    // and the correlation is then 0 instead of a division by zero.
    const double product = static_cast<double>(e0) * static_cast<double>(e1);
    if (energy != nullptr) *energy = product;
    return product > 0.0 ? static_cast<float>(static_cast<double>(cross) / std::sqrt(product)) : 0.0f;
}

// The best lag in from..to (the first of equal values) and its correlation.
void Search(const int16_t* x, int from, int to, int* bestLag, float* bestValue) {
    *bestLag = from;
    *bestValue = -2.0f;
    const int64_t e0 = Dot(x, x);
    int64_t e1 = Dot(x - from, x - from);
    for (int lag = from; lag <= to; ++lag) {
        // Raising the lag by one moves the window back one sample: x[-lag] enters and x[160 - lag]
        // leaves.
        if (lag > from)
            e1 += static_cast<int32_t>(x[-lag]) * x[-lag] - static_cast<int32_t>(x[160 - lag]) * x[160 - lag];
        const float v = Nccf(Dot(x, x - lag), e0, e1, nullptr);
        if (v > *bestValue) {
            *bestValue = v;
            *bestLag = lag;
        }
    }
}

}  // namespace

float VYX_QDSP_NCCF(const int16_t* x, int lag, double* energy) {
    return Nccf(Dot(x, x - lag), Dot(x, x), Dot(x - lag, x - lag), energy);
}

void VYX_PitchNccSetup(PitchNccState* pnc, float minLevel, float minScore) {
    static constexpr float kB[6] = {0.008233f, -0.004879f, 0.007632f, 0.007632f, -0.004879f, 0.008233f};
    static constexpr float kA[6] = {1.0f, -3.6868f, 5.8926f, -5.0085f, 2.2518f, -0.4271f};
    VYX_Filter_memory& f1 = pnc->filter1;
    std::copy(kB, kB + 6, f1.B);
    std::copy(kA, kA + 6, f1.A);
    f1.nb = f1.na = 6;
    f1.order = 5;
    f1.channels = 1;
    f1.kind = kVyxFilterIir;
    VYX_Filter_memory& f2 = pnc->filter2;
    f2.nb = 9;
    f2.channels = 1;
    f2.kind = kVyxFilterMovingAverage;
    pnc->minLevel = minLevel;
    pnc->minScore = minScore;
}

void VYX_pitch_NCCRun_API(PitchNccState* pnc, const int16_t* block, int* lag, float* levelDb) {
    int16_t work[160];
    double sum = 0.0;
    for (int i = 0; i < 160; ++i) sum += block[i];
    const double mean = sum / 160.0;
    for (int i = 0; i < 160; ++i) work[i] = TE::dsp::Sat16(block[i] - mean);
    VYX_FilterRun_API(&pnc->filter1, work, 160, work);
    VYX_FilterRun_API(&pnc->filter2, work, 160, work);
    // prev must take the old cur before it is overwritten. Doing this ahead of the level test
    // keeps the history continuous across quiet blocks.
    std::memcpy(pnc->prev, pnc->cur, sizeof(pnc->prev));
    std::memcpy(pnc->cur, work, sizeof(pnc->cur));

    double energy = 0.0;
    for (int16_t v : pnc->cur) energy += static_cast<double>(v) * v;
    // An all-zero block gives minus infinity here, so it returns at the level test below.
    const float level = static_cast<float>(10.0 * std::log10(energy / 160.0));
    *levelDb = level;
    *lag = 0;
    if (level <= pnc->minLevel || pnc->enabled == 0) return;

    int16_t buffer[320];
    std::memcpy(buffer, pnc->prev, sizeof(pnc->prev));
    std::memcpy(buffer + 160, pnc->cur, sizeof(pnc->cur));
    const int16_t* x = buffer + 160;
    int la, lb, lc;
    float va, vb, vc;
    Search(x, 80, 147, &la, &va);
    Search(x, 40, 79, &lb, &vb);
    Search(x, 20, 39, &lc, &vc);
    // A shorter lag wins unless it falls below 0.96 of the longer one's correlation, which guards
    // against picking a multiple of the period. With va 0.90, vb 0.87 and vc 0.80, vb beats 0.864
    // but vc misses 0.835, so lb is chosen and the score is 0.857 + 0.87 = 1.727.
    const bool takeA = vb < 0.96f * va;
    const float w = takeA ? va : vb;
    const bool takeW = vc < 0.96f * w;
    pnc->score = (va + vb + vc) / 3.0f + (takeW ? w : vc);
    if (pnc->score <= pnc->minScore) return;
    *lag = takeW ? (takeA ? la : lb) : lc;
}
