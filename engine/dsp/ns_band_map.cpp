/*
 * Spreads FFT bin values over 24 perceptual bands and interpolates band values back to bins, using
 * tables computed once per rate set. The Bin2Bark calls clear the bands and then accumulate, while
 * the Bark2Bin calls overwrite the bins. Because each weight pair sums to one, the band total
 * matches the bin total, up to rounding, but a round trip does not restore the bins.
 */
#include "engine/dsp/ns_band_map.h"

#include <array>
#include <cmath>

namespace {

double Bark(double f) {
    return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0));
}

template <int E>
struct Set {
    std::array<int16_t, E> left{};
    std::array<int16_t, E> right{};
    std::array<float, E> wl{};
    std::array<float, E> wr{};
    VYX_ZOFT_BandTables view{};

    // With E = 129 and 8000 Hz, bin 16 is 1000 Hz and p is about 9.18, so band 9 gets 0.82 and
    // band 10 gets 0.18.
    Set(double nyquist, double top) {
        const double binHz = nyquist / (E - 1);
        const double scale = top / Bark(nyquist);
        for (int k = 0; k < E; ++k) {
            // The last entry repeats its neighbour's position.
            const int kk = k == E - 1 ? E - 2 : k;
            const double p = k == E - 1 || k == E - 2 ? top : scale * Bark(kk * binHz);
            const int l = static_cast<int>(p);
            left[k] = static_cast<int16_t>(l);
            // Stays within the 24 bands because top is below 23, so l is at most 22.
            right[k] = static_cast<int16_t>(l + 1);
            wr[k] = static_cast<float>(p - l);
            wl[k] = 1.0f - wr[k];
        }
        // The view points into this object's own arrays, so a copied Set would still refer to the
        // original's storage.
        view = {left.data(), right.data(), wl.data(), wr.data(), E};
    }
};

}  // namespace

const VYX_ZOFT_BandTables& VYX_ZOFT_BandTablesForRate(int rate) {
    static const Set<65> set8k(4000.0, 22.884);
    static const Set<129> set16k(8000.0, 22.955);
    static const Set<257> set32k(16000.0, 22.986);
    if (rate == 8000) return set8k.view;
    if (rate == 16000) return set16k.view;
    return set32k.view;
}

void VYX_ZOFT_Bin2Bark(const float* x, float* bands, int K, const VYX_ZOFT_BandTables& t) {
    for (int b = 0; b < kNsBands; ++b) bands[b] = 0.0f;
    for (int k = 0; k < K; ++k) {
        bands[t.left[k]] += x[k] * t.wl[k];
        bands[t.right[k]] += x[k] * t.wr[k];
    }
}

void VYX_ZOFT_Bark2Bin(float* y, const float* bands, int K, const VYX_ZOFT_BandTables& t) {
    for (int k = 0; k < K; ++k) y[k] = bands[t.left[k]] * t.wl[k] + bands[t.right[k]] * t.wr[k];
}

void VYX_ZOFT_Bin2Bark_Update(const float* x, float* bands, int K, const VYX_ZOFT_BandTables& t) {
    for (int b = 0; b < kNsBands; ++b) bands[b] = 0.0f;
    // K must be odd: K = 257 gives M = 129, where 128 pairs cover bins 0 to 255 and bin 256 stands
    // alone.
    const int M = (K - 1) / 2 + 1;
    for (int i = 0; i < M - 1; ++i) {
        const float v = x[2 * i] + x[2 * i + 1];
        bands[t.left[i]] += v * t.wl[i];
        bands[t.right[i]] += v * t.wr[i];
    }
    bands[t.left[M - 1]] += x[2 * (M - 1)] * t.wl[M - 1];
    bands[t.right[M - 1]] += x[2 * (M - 1)] * t.wr[M - 1];
}

void VYX_ZOFT_Bark2Bin_Update(float* y, const float* bands, int K, const VYX_ZOFT_BandTables& t) {
    const int M = (K - 1) / 2 + 1;
    for (int i = 0; i < M - 1; ++i)
        y[2 * i] = y[2 * i + 1] = bands[t.left[i]] * t.wl[i] + bands[t.right[i]] * t.wr[i];
    y[2 * (M - 1)] = bands[t.left[M - 1]] * t.wl[M - 1] + bands[t.right[M - 1]] * t.wr[M - 1];
}
