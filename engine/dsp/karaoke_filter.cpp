/*
 * Designs second-order sections through the bilinear transform and runs them over a buffer.
 * ApeqFredivSet divides the coefficients by a, so ApeqFredivTick needs no division, and clears the
 * history, so a redesign in mid-stream restarts the filter. ApeqFredivFbSioProc keeps its history
 * in the section, so a signal may be split into blocks of any size.
 */
#include "engine/dsp/karaoke_filter.h"

#include <cmath>
#include <numbers>

namespace {
constexpr float kHalfSqrt2 = 0.70710677f;
constexpr float kPi = std::numbers::pi_v<float>;
}  // namespace

void ApeqFredivSet(ApeqFredivSection* s, const ApeqFredivConfig* cfg) {
    if (cfg->type == 2 || cfg->type == 3) {
        // The edges must differ, as q divides by their distance.
        const float fc = (cfg->fHi + cfg->fLo) / 2.0f;
        const float q = fc / (cfg->fHi - cfg->fLo);
        const float g = std::tan(kPi * fc / cfg->rate);
        const float a = g + g * g * q + q;
        if (cfg->type == 2) {
            s->b0 = g / a;
            s->b1 = 0.0f;
            s->b2 = -g / a;
            s->a1 = 2.0f * q * (g * g - 1.0f) / a;
        } else {
            s->b0 = (1.0f + g * g) * q / a;
            s->b2 = s->b0;
            s->b1 = 2.0f * (g * g - 1.0f) * q / a;
            s->a1 = s->b1;
        }
        s->a2 = (g * g * q - g + q) / a;
    } else {
        // The tangent maps f onto the bilinear frequency scale; f must stay below half the rate.
        const float t = std::tan(kPi * cfg->f / cfg->rate);
        const float a = kHalfSqrt2 + t + kHalfSqrt2 * t * t;
        if (cfg->type == 1) {
            s->b0 = kHalfSqrt2 / a;
            s->b1 = -2.0f * s->b0;
        } else {
            s->b0 = kHalfSqrt2 * t * t / a;
            s->b1 = 2.0f * s->b0;
        }
        s->b2 = s->b0;
        s->a1 = 2.0f * kHalfSqrt2 * (t * t - 1.0f) / a;
        s->a2 = (kHalfSqrt2 * t * t - t + kHalfSqrt2) / a;
    }
    s->x1 = s->x2 = s->ny1 = s->ny2 = 0.0f;
}

void ApeqFredivFbSioProc(int n, ApeqFredivSection* s, float* buf) {
    for (int i = 0; i < n; ++i) buf[i] = ApeqFredivTick(s, buf[i]);
}
