#include "engine/dsp/dynamics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/fast_db.h"
#include "engine/dsp/sample_math.h"

namespace {

// Frames handled per pass; longer calls are processed in pieces of this size.
constexpr int kChunk = 1056;

float Coefficient(float ms, int rate) {
    const double steps = ms / 1000.0 * rate;
    if (steps <= 0.0) return 0.0f;
    return static_cast<float>(std::pow(0.05, 1.0 / steps));
}

// Shared body of both run functions: gains per frame, then samples times gain. The 32-bit form (the
// mixers' limiter, compressing every frame while several loud inputs sum over full scale) turns
// its gains from dB with the polynomial power, within 3e-5 dB of the exact one and exactly 1 at
// 0 dB; the 16-bit form takes the library's power.
template <class Sample>
void Run(VYX_Dynamic_memory* m, const Sample* in, const float* levels, int count, int16_t* out, float* debug,
         bool hardLimit) {
    constexpr bool kPolynomialPower = sizeof(Sample) == 4;
    const int ch = m->channels == 2 ? 2 : 1;
    const int frames = count / ch;
    float dB[kChunk];
    float target[kChunk];
    float gain[kChunk];
    float hard[kChunk];
    const bool limit = hardLimit && m->hardLimit == 1 && m->zeroCrossing > 0.0f;
    // The gain in dB stays the same from frame to frame wherever the level lies on a piece of
    // slope one (below the first knee: 0 dB), so the power is taken only when its argument
    // changes; equal arguments give the same result, so the gains are exactly those of a power per
    // frame. pow(10, 0) is exactly 1.
    float lastDb = 0.0f;
    float lastTarget = 1.0f;
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        if constexpr (kPolynomialPower) {
            for (int i = 0; i < n; ++i) {
                const float level = levels[start + i];
                const bool over = limit && level > m->zeroCrossing;
                dB[i] = over ? -level : VYX_DynamicGainDb(m, level);
            }
            TE::dsp::FastDbToGain(dB, target, n);
            for (int i = 0; i < n; ++i) {
                const bool over = limit && levels[start + i] > m->zeroCrossing;
                hard[i] = over ? target[i] : 2.0f;
            }
        } else {
            for (int i = 0; i < n; ++i) {
                const float level = levels[start + i];
                const bool over = limit && level > m->zeroCrossing;
                dB[i] = over ? -level : VYX_DynamicGainDb(m, level);
                if (dB[i] != lastDb) {
                    lastDb = dB[i];
                    lastTarget = std::pow(10.0f, lastDb / 20.0f);
                }
                target[i] = lastTarget;
                hard[i] = over ? target[i] : 2.0f;
            }
        }
        VYX_Gain_d_To_Gain(target, gain, &m->smoothed, &m->lastTarget, n, m->oneMinusAttack, m->attack,
                           m->oneMinusRelease, m->release);
        // A limited frame takes its exact gain at once, so its peak cannot pass full scale while
        // the smoothed gain is still catching up.
        if (limit) {
            for (int i = 0; i < n; ++i) gain[i] = std::min(gain[i], hard[i]);
        }
        // Sat16 without branches (the same values: clamped to the int16 range, then truncated), so
        // the compiler runs the frame several samples at a time.
        auto sat = [](double v) {
            return static_cast<int16_t>(static_cast<int32_t>(std::min(std::max(v, -32768.0), 32767.0)));
        };
        if (ch == 1) {
            for (int i = 0; i < n; ++i) out[start + i] = sat(static_cast<double>(in[start + i]) * gain[i]);
        } else {
            for (int i = 0; i < n; ++i) {
                const int f = start + i;
                out[2 * f] = sat(static_cast<double>(in[2 * f]) * gain[i]);
                out[2 * f + 1] = sat(static_cast<double>(in[2 * f + 1]) * gain[i]);
            }
        }
        if (debug != nullptr && m->debugOut >= 1 && m->debugOut <= 3) {
            const float* src = m->debugOut == 1 ? dB : m->debugOut == 2 ? target : gain;
            std::memcpy(debug + start, src, sizeof(float) * n);
        }
    }
}

}  // namespace

void VYX_DynamicCalcu_API(VYX_Dynamic_memory* m) {
    const int count = std::clamp(m->kneeCount, 1, kVyxDynamicMaxKnees);
    m->kneeCountCopy = count;
    for (int i = 0; i < count; ++i) m->kneeIn[i] = m->knees[i][0];
    const float s = m->slopeBelow;
    m->slopeMinusOne[0] = s - 1.0f;
    m->intercept[0] = m->knees[0][1] - s * m->knees[0][0];
    for (int j = 1; j < count; ++j) {
        const float x0 = m->knees[j - 1][0], y0 = m->knees[j - 1][1];
        const float x1 = m->knees[j][0], y1 = m->knees[j][1];
        m->slopeMinusOne[j] = (y1 - y0) / (x1 - x0) - 1.0f;
        m->intercept[j] = (y0 * x1 - x0 * y1) / (x1 - x0);
    }
    const float xl = m->knees[count - 1][0], yl = m->knees[count - 1][1];
    const float T = m->top;
    const float slope = (yl - T) / xl;
    m->slopeMinusOne[count] = slope - 1.0f;
    m->intercept[count] = T;
    m->zeroCrossing = slope > 0.0f ? -T / slope : -1.0f;
    if (m->hardLimit > 1) m->hardLimit = 0;
    if (m->rate > 0) {
        m->attack = Coefficient(m->attackMs, m->rate);
        m->release = Coefficient(m->releaseMs, m->rate);
        m->oneMinusAttack = 1.0f - m->attack;
        m->oneMinusRelease = 1.0f - m->release;
    } else {
        m->attack = m->release = m->oneMinusAttack = m->oneMinusRelease = 0.5f;
    }
}

float VYX_DynamicGainDb(const VYX_Dynamic_memory* m, float level) {
    const int count = m->kneeCountCopy;
    int piece = -1;
    if (level <= m->kneeIn[0]) {
        piece = 0;
    } else if (level > m->kneeIn[count - 1]) {
        piece = count;
    } else {
        for (int j = 1; j < count; ++j) {
            if (level > m->kneeIn[j - 1] && level <= m->kneeIn[j]) {
                piece = j;
                break;
            }
        }
    }
    if (piece < 0) return 0.0f;
    return m->slopeMinusOne[piece] * level + m->intercept[piece];
}

void VYX_DynamicRun_API(VYX_Dynamic_memory* m, const int16_t* in, const float* levels, int count,
                        int16_t* out, float* debug) {
    if (count <= 0) return;
    if (m->bypass == 1) {
        if (in != out) std::memmove(out, in, sizeof(int16_t) * count);
        return;
    }
    Run(m, in, levels, count, out, debug, false);
}

void VYX_DynamicRun_API_intinsout(VYX_Dynamic_memory* m, const int32_t* in, const float* levels, int count,
                                  int16_t* out, float* debug) {
    if (count <= 0) return;
    if (m->bypass == 1) {
        for (int i = 0; i < count; ++i) out[i] = TE::dsp::Sat16i(in[i]);
        return;
    }
    Run(m, in, levels, count, out, debug, true);
}

void VYX_Gain_d_To_Gain(const float* target, float* smoothed, float* state, float* lastTarget, int n,
                        float oneMinusAttack, float attack, float oneMinusRelease, float release) {
    float g = *state;
    for (int i = 0; i < n; ++i) {
        const float t = target[i];
        if (t <= g) {
            g = g * attack + t * oneMinusAttack;
        } else {
            g = g * release + t * oneMinusRelease;
        }
        smoothed[i] = g;
    }
    *state = g;
    if (n > 0) *lastTarget = target[n - 1];
}
