#include "engine/dsp/pitch_ncc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/sample_math.h"

float VYX_QDSP_NCCF(const int16_t* x, int lag, double* energy) {
    double cross = 0.0, e0 = 0.0, e1 = 0.0;
    for (int n = 0; n < 160; ++n) {
        double a = x[n];
        double b = x[n - lag];
        cross += a * b;
        e0 += a * a;
        e1 += b * b;
    }
    const double product = e0 * e1;
    if (energy != nullptr) *energy = product;
    return product > 0.0 ? static_cast<float>(cross / std::sqrt(product)) : 0.0f;
}

namespace {

void Search(const int16_t* x, int from, int to, int* bestLag, float* bestValue) {
    *bestLag = from;
    *bestValue = -2.0f;
    for (int lag = from; lag <= to; ++lag) {
        float v = VYX_QDSP_NCCF(x, lag, nullptr);
        if (v > *bestValue) {
            *bestValue = v;
            *bestLag = lag;
        }
    }
}

}  // namespace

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
    std::memcpy(pnc->prev, pnc->cur, sizeof(pnc->prev));
    std::memcpy(pnc->cur, work, sizeof(pnc->cur));

    double energy = 0.0;
    for (int16_t v : pnc->cur) energy += static_cast<double>(v) * v;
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
    const bool takeA = vb < 0.96f * va;
    const float w = takeA ? va : vb;
    const bool takeW = vc < 0.96f * w;
    pnc->score = (va + vb + vc) / 3.0f + (takeW ? w : vc);
    if (pnc->score <= pnc->minScore) return;
    *lag = takeW ? (takeA ? la : lb) : lc;
}
