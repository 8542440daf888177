/*
 * Provides stateless arithmetic for the speech analysis, with results returned through pointers
 * that the caller must supply.
 */
#include "engine/dsp/speech_math.h"

#include <cmath>
#include <cstring>

void VYX_Polynomial_MUT(float* out, int* outLen, const float* a, int na, const float* b, int nb) {
    constexpr int kMax = 64;
    if (na < 1 || nb < 1 || na > kMax || nb > kMax) return;
    float ca[kMax], cb[kMax];
    std::memcpy(ca, a, sizeof(float) * na);
    std::memcpy(cb, b, sizeof(float) * nb);
    const int len = na + nb - 1;
    for (int i = 0; i < len; ++i) out[i] = 0.0f;
    for (int i = 0; i < na; ++i) {
        for (int j = 0; j < nb; ++j) out[i + j] += ca[i] * cb[j];
    }
    *outLen = len;
}

void QDSP_Get_lsp_pol(const float* x, float* f, int p) {
    f[0] = 1.0f;
    f[1] = -2.0f * x[0];
    if (p < 4) return;
    for (int i = 2; i <= p / 2; ++i) {
        float b = -2.0f * x[2 * i - 2];
        // The product so far is symmetric, so its coefficient i equals coefficient i - 2; doubling
        // f[i - 2] replaces a term that is not stored.
        f[i] = b * f[i - 1] + 2.0f * f[i - 2];
        // Going downwards keeps f[j - 1] and f[j - 2] at their values from before this factor.
        for (int j = i - 1; j > 1; --j) f[j] += b * f[j - 1] + f[j - 2];
        f[1] += b;
    }
}

void VYX_ab2rw(float re, float im, float* r, float* w) {
    constexpr float kPi = 3.14159265358979f;
    *r = std::sqrt(re * re + im * im);
    if (re == 0.0f) {
        *w = im >= 0.0f ? kPi / 2 : -kPi / 2;
    } else if (im == 0.0f) {
        *w = re <= 0.0f ? kPi : 0.0f;
    } else {
        *w = std::atan2(im, re);
    }
}

void VYX_QDSP_DX(const int16_t* x, int n, float* variance, float* mean) {
    if (n <= 0) {
        *variance = 0.0f;
        *mean = 0.0f;
        return;
    }
    double sum = 0.0, sq = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += x[i];
        sq += static_cast<double>(x[i]) * x[i];
    }
    // Variance is the mean square minus the squared mean; double sums keep precision when those
    // two are large and close.
    double m = sum / n;
    *mean = static_cast<float>(m);
    *variance = static_cast<float>(sq / n - m * m);
}
