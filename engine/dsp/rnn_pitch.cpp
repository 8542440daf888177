/*
 * Estimates the pitch period of a signal by correlating it with its own past. The signal is first
 * halved in rate and whitened, then a coarse-to-fine search yields a lag, and last that lag is
 * tested against its fractions, because correlation also peaks at multiples of the true period. No
 * state is kept here: the caller brings the previous period and gain, and buffers long enough for
 * the largest lag.
 */
#include "engine/dsp/rnn_pitch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

float InnerProd(const float* x, const float* y, int n) {
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s += x[i] * y[i];
    return s;
}

// Levinson recursion; stops once the error is 30 dB below the energy.
void Lpc(float* lpc, const float* ac, int p) {
    float error = ac[0];
    for (int i = 0; i < p; ++i) lpc[i] = 0.0f;
    // Silence leaves all coefficients at 0 and avoids dividing by a zero error below.
    if (ac[0] == 0.0f) return;
    for (int i = 0; i < p; ++i) {
        float rr = 0.0f;
        for (int j = 0; j < i; ++j) rr += lpc[j] * ac[i - j];
        rr += ac[i + 1];
        const float r = -rr / error;
        lpc[i] = r;
        // Updates the earlier coefficients in place, in pairs from both ends. For i = 3 the pairs
        // are (0, 2) and (1, 1); the middle one meets itself and both writes store the same value.
        for (int j = 0; j < (i + 1) >> 1; ++j) {
            const float t1 = lpc[j], t2 = lpc[i - 1 - j];
            lpc[j] = t1 + r * t2;
            lpc[i - 1 - j] = t2 + r * t1;
        }
        error -= r * r * error;
        if (error < 0.001f * ac[0]) break;
    }
}

// Normalised correlation; the added 1 keeps the denominator positive, so silence gives 0.
float PitchGain(float xy, float xx, float yy) {
    return xy / std::sqrt(1.0f + xx * yy);
}

}  // namespace

void rnn_pitch_downsample(const float* x, float* x_lp, int len) {
    const int half = len >> 1;
    // Smooths with weights 1/4, 1/2, 1/4 around each even sample before dropping the odd ones, to
    // limit aliasing. Index 0 has no left neighbour and is handled apart.
    for (int i = 1; i < half; ++i) x_lp[i] = 0.5f * (0.5f * (x[2 * i - 1] + x[2 * i + 1]) + x[2 * i]);
    x_lp[0] = 0.5f * (0.5f * x[1] + x[0]);

    float ac[5];
    for (int k = 0; k <= 4; ++k) {
        float s = 0.0f;
        for (int i = k; i < half; ++i) s += x_lp[i] * x_lp[i - k];
        ac[k] = s;
    }
    ac[0] *= 1.0001f;  // noise floor at -40 dB
    // Shrinks the higher lags slightly, by about 0.1% at lag 4, which blunts sharp spectral peaks.
    for (int i = 1; i <= 4; ++i) ac[i] -= ac[i] * (0.008f * i) * (0.008f * i);
    float lpc[4];
    Lpc(lpc, ac, 4);
    // Scales the coefficients by 0.9, 0.81, 0.729 and 0.6561, which makes the whitening milder.
    float tmp = 1.0f;
    for (float& c : lpc) {
        tmp *= 0.9f;
        c *= tmp;
    }
    const float c1 = 0.8f;
    // Product of the order-4 whitening filter and 1 + 0.8 z^-1; the leading 1 is implicit and
    // appears as v in the loop.
    const float num[5] = {lpc[0] + c1, lpc[1] + c1 * lpc[0], lpc[2] + c1 * lpc[1], lpc[3] + c1 * lpc[2],
                          c1 * lpc[3]};
    // Holds past inputs, since x_lp is overwritten in place.
    float mem[5] = {};
    for (int i = 0; i < half; ++i) {
        const float v = x_lp[i];
        const float y =
            v + num[0] * mem[0] + num[1] * mem[1] + num[2] * mem[2] + num[3] * mem[3] + num[4] * mem[4];
        mem[4] = mem[3];
        mem[3] = mem[2];
        mem[2] = mem[1];
        mem[1] = mem[0];
        mem[0] = v;
        x_lp[i] = y;
    }
}

void celt_pitch_xcorr(const float* x, const float* y, float* xcorr, int len, int max_pitch) {
    for (int i = 0; i < max_pitch; ++i) xcorr[i] = InnerProd(x, y + i, len);
}

// Ranks lags by xcorr^2 / energy, cross-multiplying instead of dividing. The starting score of -1
// over 0 loses to the first positive correlation; with none, lags 0 and 1 stand. y must hold len +
// max_pitch samples.
void find_best_pitch(const float* xcorr, const float* y, int len, int max_pitch, int* best_pitch) {
    float Syy = 1.0f;
    float best_num[2] = {-1.0f, -1.0f};
    float best_den[2] = {0.0f, 0.0f};
    best_pitch[0] = 0;
    best_pitch[1] = 1;
    for (int j = 0; j < len; ++j) Syy += y[j] * y[j];
    for (int i = 0; i < max_pitch; ++i) {
        if (xcorr[i] > 0.0f) {
            // The common scale keeps the square within float range without changing the ranking.
            const float x16 = xcorr[i] * 1e-12f;
            const float num = x16 * x16;
            if (num * best_den[1] > best_num[1] * Syy) {
                if (num * best_den[0] > best_num[0] * Syy) {
                    best_num[1] = best_num[0];
                    best_den[1] = best_den[0];
                    best_pitch[1] = best_pitch[0];
                    best_num[0] = num;
                    best_den[0] = Syy;
                    best_pitch[0] = i;
                } else {
                    best_num[1] = num;
                    best_den[1] = Syy;
                    best_pitch[1] = i;
                }
            }
        }
        // Slides the energy window on to lag i + 1; the clamp below stops rounding from driving it
        // under 1.
        Syy += y[i + len] * y[i + len] - y[i] * y[i];
        Syy = std::max(1.0f, Syy);
    }
}

void rnn_pitch_search(const float* x_lp, const float* y, int len, int max_pitch, int* pitch) {
    const int lag = len + max_pitch;
    // These sizes bound the arguments: max_pitch >> 1 and (len + max_pitch) >> 2 must not exceed
    // 256.
    float x4[256], y4[256], xcorr[256];
    for (int j = 0; j < len >> 2; ++j) x4[j] = x_lp[2 * j];
    for (int j = 0; j < lag >> 2; ++j) y4[j] = y[2 * j];
    int best[2] = {0, 0};
    celt_pitch_xcorr(x4, y4, xcorr, len >> 2, max_pitch >> 2);
    find_best_pitch(xcorr, y4, len >> 2, max_pitch >> 2, best);

    for (int i = 0; i < max_pitch >> 1; ++i) {
        xcorr[i] = 0.0f;
        // Refines only within 2 of each doubled coarse lag: coarse 30 gives 58..62. Skipped lags
        // stay 0 and cannot win.
        if (std::abs(i - 2 * best[0]) > 2 && std::abs(i - 2 * best[1]) > 2) continue;
        xcorr[i] = std::max(-1.0f, InnerProd(x_lp, y + i, len >> 1));
    }
    find_best_pitch(xcorr, y, len >> 1, max_pitch >> 1, best);

    int offset = 0;
    // Both neighbours must exist for the peak comparison.
    if (best[0] > 0 && best[0] < (max_pitch >> 1) - 1) {
        const float a = xcorr[best[0] - 1], b = xcorr[best[0]], c = xcorr[best[0] + 1];
        if (c - a > 0.7f * (b - a))
            offset = 1;
        else if (a - c > 0.7f * (b - c))
            offset = -1;
    }
    *pitch = 2 * best[0] - offset;
}

float rnn_remove_doubling(const float* x, int maxperiod, int minperiod, int N, int* T0_, int prev_period,
                          float prev_gain) {
    // Multiplier of T0 / k for the second lag tested, which must also correlate if T0 / k is a
    // true period. With T0 = 120 and k = 3, T1 is 40 and T1b is 80.
    static constexpr int kSecondCheck[16] = {0, 0, 3, 2, 3, 2, 5, 2, 3, 2, 3, 2, 5, 2, 3, 2};
    const int minperiod0 = minperiod;
    maxperiod /= 2;
    minperiod /= 2;
    *T0_ /= 2;
    prev_period /= 2;
    N /= 2;
    x += maxperiod;
    // Leaves room for the probe at lag T + 1 near the end, which then reaches back no further than
    // the start of the buffer.
    if (*T0_ >= maxperiod) *T0_ = maxperiod - 1;

    int T = *T0_;
    const int T0 = *T0_;
    float yyLookup[257];
    const float xx = InnerProd(x, x, N);
    float xy = InnerProd(x, x - T0, N);
    yyLookup[0] = xx;
    float yy = xx;
    for (int i = 1; i <= maxperiod; ++i) {
        // Moves the energy window one sample back: x[-i] enters and x[N - i] leaves. The table
        // holds 257 entries, so the halved maxperiod may be at most 256.
        yy = yy + x[-i] * x[-i] - x[N - i] * x[N - i];
        yyLookup[i] = std::max(0.0f, yy);
    }
    yy = yyLookup[T0];
    float best_xy = xy, best_yy = yy;
    const float g0 = PitchGain(xy, xx, yy);
    float g = g0;
    for (int k = 2; k <= 15; ++k) {
        const int T1 = (2 * T0 + k) / (2 * k);
        if (T1 < minperiod) break;
        int T1b;
        if (k == 2)
            T1b = T1 + T0 > maxperiod ? T0 : T0 + T1;
        else
            T1b = (2 * kSecondCheck[k] * T0 + k) / (2 * k);
        xy = 0.5f * (InnerProd(x, x - T1, N) + InnerProd(x, x - T1b, N));
        yy = 0.5f * (yyLookup[T1] + yyLookup[T1b]);
        const float g1 = PitchGain(xy, xx, yy);
        // Lowers the threshold for candidates near the previous period, favouring continuity. The
        // looser match needs 5 * k * k < T0, so T0 = 120 allows k up to 4.
        float cont = 0.0f;
        if (std::abs(T1 - prev_period) <= 1)
            cont = prev_gain;
        else if (std::abs(T1 - prev_period) <= 2 && 5 * k * k < T0)
            cont = 0.5f * prev_gain;
        // With g0 = 0.8 and no continuity the bar is 0.56; a bonus of 0.5 would leave 0.06, so the
        // floor of 0.3 applies.
        float thresh = std::max(0.3f, 0.7f * g0 - cont);
        // Bias against very short periods, where short-term correlation fakes a pitch.
        if (T1 < 3 * minperiod) thresh = std::max(0.4f, 0.85f * g0 - cont);
        // Candidates are held against the threshold, not the best so far, so the shortest passing
        // period wins.
        if (g1 > thresh) {
            best_xy = xy;
            best_yy = yy;
            T = T1;
            g = g1;
        }
    }
    best_xy = std::max(0.0f, best_xy);
    // Silence gives 1 here, which the cap by g below brings down to 0.
    float pg = best_yy <= best_xy ? 1.0f : best_xy / (best_yy + 1.0f);
    float xc[3];
    for (int k = 0; k < 3; ++k) xc[k] = InnerProd(x, x - (T + k - 1), N);
    int offset = 0;
    // Regains the full-rate resolution lost by halving: correlations 10, 100, 80 give 70 > 63, so
    // T = 40 becomes 81.
    if (xc[2] - xc[0] > 0.7f * (xc[1] - xc[0]))
        offset = 1;
    else if (xc[0] - xc[2] > 0.7f * (xc[1] - xc[2]))
        offset = -1;
    if (pg > g) pg = g;
    *T0_ = 2 * T + offset;
    if (*T0_ < minperiod0) *T0_ = minperiod0;
    return pg;
}
