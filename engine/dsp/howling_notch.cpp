// Howling tracker: finds pure tones standing far above their neighbourhood in the level spectrum
// and places notch sections on them; a notch not re-detected widens its radius to 1 and is freed.
#include <algorithm>
#include <cmath>

#include "engine/dsp/noise_suppressor.h"

namespace {

// Adds a half and truncates, so it suits non-negative values only: 3.5 gives 4, but -1.0 gives 0.
int Round(double x) {
    return static_cast<int>(x + 0.5);
}

// The zeros lie on the unit circle and the poles at radius r on the same angle, so the notch
// narrows as r nears 1, where both cancel. a1 and a2 are stored negated because NotchRun adds
// them. The sample history is left alone, so retuning does not restart the filter.
void SetNotch(VYX_ZOFT_NotchSection* s, float d, float r) {
    s->d = d;
    s->r = r;
    s->b0 = 1.0f;
    s->b1 = d;
    s->b2 = 1.0f;
    s->a1 = -d * r;
    s->a2 = -r * r;
}

float NotchD(const VYX_ZOFT_Ns_memory* st, float pos) {
    const double omega = 6.2832 * pos * st->binWidth / st->rate;
    return static_cast<float>(-2.0 * std::cos(omega));
}

}  // namespace

// Smooths in place: bins below k are already averaged when k is reached, so the result leans on
// the direction of travel. The half-width grows with k; with bins 31.25 Hz wide, k = 100 gives
// trunc(0.79 + 10.8) + 1 = 12. The two end bins are copied and kept out of the averages.
void Afc_SmoothingSpectrum(const VYX_ZOFT_Ns_memory* st, const float* src, float* dst) {
    const int K = st->bins;
    std::copy(src, src + K, dst);
    for (int k = 1; k <= K - 2; ++k) {
        const int w = std::max(4, static_cast<int>(24.7f / st->binWidth + 0.108f * k) + 1);
        const int lo = std::max(1, k - w), hi = std::min(K - 2, k + w);
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i) sum += dst[i];
        dst[k] = static_cast<float>(sum / (hi - lo + 1));
    }
}

// A notchFreq of 0 marks a free slot. The first one is taken with the radius it already holds;
// with none free the call does nothing.
void Afc_NewMpAnfRun(VYX_ZOFT_Ns_memory* st, float pos) {
    for (int i = 0; i < 20; ++i) {
        if (st->notchFreq[i] > 0.0f) continue;
        st->activeNotches += 1;
        st->notchFreq[i] = pos;
        SetNotch(&st->notch[i], NotchD(st, pos), st->notch[i].r);
        return;
    }
}

void Afc_CheckMpAnfRun(VYX_ZOFT_Ns_memory* st, int k) {
    const float* l = st->level;
    // A parabola through three levels refines the peak: 10, 20, 16 dB give den = -14 and an offset
    // of 0.5 * -6 / -14 = 0.21 bin towards the louder side. It reads k - 1 and k + 1, so k must
    // not be an end bin.
    const float den = l[k - 1] + l[k + 1] - 2.0f * l[k];
    const float pos = den != 0.0f ? k + 0.5f * (l[k - 1] - l[k + 1]) / den : static_cast<float>(k);
    st->candidate = pos;
    for (int i = 0; i < 20; ++i) {
        if (st->notchFreq[i] <= 0.0f || std::fabs(st->notchFreq[i] - pos) > st->binTolerance) continue;
        // A known tone pulls its notch halfway to the new position and sets the radius back to
        // 0.95, which restarts its ageing.
        st->notchFreq[i] = 0.5f * (st->notchFreq[i] + pos);
        SetNotch(&st->notch[i], NotchD(st, st->notchFreq[i]), 0.95f);
        return;
    }
    Afc_NewMpAnfRun(st, pos);
}

void VYX_ZOFT_AfcTrack(VYX_ZOFT_Ns_memory* st, const float* P) {
    const int K = st->bins;
    // Every active section narrows; one that reaches radius 1 is released.
    for (int i = 0; i < 20; ++i) {
        if (st->notchFreq[i] <= 0.0f) continue;
        VYX_ZOFT_NotchSection& s = st->notch[i];
        s.r = std::min(1.0f, s.r * s.g);
        s.a1 = -s.d * s.r;
        s.a2 = -s.r * s.r;
        if (s.r >= 1.0f) {
            // Clearing the history keeps the old tone out of the slot's next use. Release comes
            // before detection, so the slot can be taken again in this same call.
            s.x1 = s.x2 = s.y1 = s.y2 = 0.0f;
            s.r = 0.95f;
            s.a1 = -0.95f * s.d;
            s.a2 = -0.9025f;
            st->notchFreq[i] = 0.0f;
            st->activeNotches -= 1;
        }
    }

    // The floor keeps the logarithm finite: an empty bin reads -100 dB.
    for (int k = 0; k < K; ++k) st->level[k] = 10.0f * std::log10(std::max(P[k], 1e-10f));
    float fwd[kNsMaxBins], rev[kNsMaxBins], revSmooth[kNsMaxBins];
    Afc_SmoothingSpectrum(st, st->level, fwd);
    // The second pass runs over the mirrored spectrum, so averaging both cancels much of the
    // directional lean of the smoothing.
    for (int k = 0; k < K; ++k) rev[k] = st->level[K - 1 - k];
    Afc_SmoothingSpectrum(st, rev, revSmooth);
    float smooth[kNsMaxBins];
    for (int k = 0; k < K; ++k) smooth[k] = 0.5f * fwd[k] + 0.5f * revSmooth[K - 1 - k];

    const float* l = st->level;
    const float th = st->peakThreshold;
    for (int k = std::max(st->b150, 1); k <= K - 2 && st->activeNotches < 20; ++k) {
        if (l[k] - smooth[k] <= th || l[k] <= l[k - 1] || l[k] <= l[k + 1]) continue;
        // In this lower range the peak must also beat bins k/2 and 2k by the threshold: k = 7 is
        // compared with bins 4 and 14.
        if (k <= st->b300) {
            // Only a pure tone, not one partial of a harmonic series.
            const int half = Round(k / 2.0), twice = std::min(Round(2.0 * k), K - 1);
            if (l[k] <= l[half] + th || l[k] <= l[twice] + th) continue;
        }
        Afc_CheckMpAnfRun(st, k);
    }
}

// Filters x in place; the input is saved in `in` before x[i] is overwritten, and the history in s
// carries over to the next block.
void VYX_ZOFT_NotchRun(VYX_ZOFT_NotchSection* s, float* x, int n) {
    for (int i = 0; i < n; ++i) {
        const float in = x[i];
        const float y = s->b0 * in + s->b1 * s->x1 + s->b2 * s->x2 + s->a1 * s->y1 + s->a2 * s->y2;
        s->x2 = s->x1;
        s->x1 = in;
        s->y2 = s->y1;
        s->y1 = y;
        x[i] = y;
    }
}
