#include "engine/dsp/nature_mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/dsp/sample_math.h"

namespace {

struct Preset {
    float knee;  // first knee, dB (input = output)
    float top;   // output for a 0 dB input, dB
};

// Fills the meter, smoothing times and the two knee points; f bounds the top piece's slope.
void Configure(VYX_NatureMix_memory* m, Preset p, float fallMs, float f) {
    m->configuredChannels = m->channels;
    m->configuredRate = m->rate;
    m->level.channels = m->channels;
    m->level.rate = m->rate;
    m->level.reserved = 0.5f;
    m->level.fallTime = fallMs;
    VYX_Dynamic_memory& d = m->dynamic;
    d.channels = m->channels;
    d.rate = m->rate;
    d.attackMs = 1.0f;
    d.releaseMs = 130.0f;
    d.bypass = 0;
    d.kneeCount = 2;
    d.slopeBelow = 1.0f;
    d.top = p.top;
    d.knees[0][0] = d.knees[0][1] = p.knee;
    // The second knee makes the top piece's slope -g, no steeper than 1/f below unity.
    const float T = p.top, k = p.knee;
    float g = T * k / (T - k);
    g = T / std::max(g + 0.01f, f);
    const float x1 = T / (1.0f + g);
    d.knees[1][0] = x1;
    d.knees[1][1] = T - x1 * g;
    VYX_DynamicCalcu_API(&d);
    VYX_LevelCalcu_API(&m->level);
}

float Spread(const VYX_NatureMix_memory* m, float one, float perInput) {
    return m->inputs <= 1 ? one : perInput * static_cast<float>(m->inputs - 1);
}

}  // namespace

void VYX_NatureMixCalcu_API(VYX_NatureMix_memory* m) {
    Preset p{-4.5f, -1.2f};
    switch (m->preset) {
        case 1:
            p = {-4.5f, -2.7f};
            break;
        case 2:
            p = {-4.5f, -3.0f};
            break;
        case 3:
            p = {-3.5f, -3.5f};
            break;
        default:
            break;
    }
    m->dynamic.hardLimit = m->preset == 3 ? 1 : 0;
    Configure(m, p, 2250.0f, Spread(m, 3.0f, 2.4f));
    m->lookAheadFrames = 10;
    m->lookAheadLine.length = std::clamp(m->channels, 1, 2) * m->lookAheadFrames;
}

void VYX_NatureMixCalcu_API_ForVMic(VYX_NatureMix_memory* m) {
    Preset p{-4.8f, -2.0f};
    switch (m->preset) {
        case 0:
            p = {-4.5f, -1.4f};
            break;
        case 1:
            p = {-4.8f, -3.3f};
            break;
        case 5:
            p = {-6.8f, -3.9f};
            break;
        case 7:
            p = {-22.0f, -20.0f};
            break;
        default:
            break;
    }
    m->dynamic.hardLimit = 1;
    Configure(m, p, 250.0f, Spread(m, 7.0f, 3.0f));
}

void VYX_NatureMixRun_API(VYX_NatureMix_memory* m, const int16_t* const* inputs, int count, int16_t* out,
                          float* levelsOrDebug) {
    if (count <= 0 || m->inputs < 1 || m->inputs > kVyxNatureMixMaxInputs) return;
    count = std::min(count, kVyxNatureMixMaxSamples);
    int32_t sum[kVyxNatureMixMaxSamples];
    const bool lookAheadOn = m->lookAhead != -1;
    if (m->inputs == 1 && std::fabs(m->gains[0]) <= 1.0f && m->preset == 0) {
        const int16_t* in = inputs[0];
        const float g = m->gains[0];
        if (m->bypass == 1 || !lookAheadOn) {
            if (g == 1.0f) {
                if (in != out) std::memmove(out, in, sizeof(int16_t) * count);
            } else {
                for (int i = 0; i < count; ++i) out[i] = static_cast<int16_t>(in[i] * g);
            }
            return;
        }
        for (int i = 0; i < count; ++i) sum[i] = g == 1.0f ? in[i] : static_cast<int32_t>(in[i] * g);
        VYX_DelayIntRun_API(&m->lookAheadLine, sum, count, sum);
        for (int i = 0; i < count; ++i) out[i] = static_cast<int16_t>(sum[i]);
        return;
    }
    // Input by input over the whole frame, so the inner loop runs along contiguous samples; every
    // sample still adds its inputs in input order, from zero, so the sums are the same.
    float acc[kVyxNatureMixMaxSamples];
    std::fill_n(acc, count, 0.0f);
    for (int k = 0; k < m->inputs; ++k) {
        const int16_t* in = inputs[k];
        const float g = m->gains[k];
        int i = 0;
#if defined(__SSE2__)
        // Eight samples a step (the compiler's own vector form of this loop widened the samples
        // one by one); the same product and sum per sample, so the same values.
        const __m128 gain = _mm_set1_ps(g);
        for (; i + 8 <= count; i += 8) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
            const __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
            _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_mul_ps(lo, gain)));
            _mm_storeu_ps(acc + i + 4, _mm_add_ps(_mm_loadu_ps(acc + i + 4), _mm_mul_ps(hi, gain)));
        }
#endif
        for (; i < count; ++i) acc[i] += static_cast<float>(in[i]) * g;
    }
    for (int i = 0; i < count; ++i) sum[i] = static_cast<int32_t>(std::clamp(acc[i], -2147483648.0f, 2147483520.0f));
    if (m->bypass == 1) {
        for (int i = 0; i < count; ++i) out[i] = TE::dsp::Sat16i(sum[i]);
        return;
    }
    float levels[kVyxNatureMixMaxSamples];
    VYX_LevelRun_API_intin(&m->level, sum, count, levels);
    if (lookAheadOn) {
        VYX_DelayIntRun_API(&m->lookAheadLine, sum, count, sum);
        VYX_DynamicRun_API_intinsout(&m->dynamic, sum, levels, count, out, levelsOrDebug);
    } else {
        const int frames = count / (m->channels == 2 ? 2 : 1);
        if (levelsOrDebug != nullptr) std::memcpy(levelsOrDebug, levels, sizeof(float) * frames);
        VYX_DynamicRun_API_intinsout(&m->dynamic, sum, levels, count, out, nullptr);
    }
}
