#include "engine/dsp/echo_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

constexpr double kBeta = 8.0;          // Kaiser window: about 80 dB stop band
constexpr double kZeroCrossings = 40;  // filter length in samples of the lower rate

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

// Clamps to 16 bits and rounds to the nearest sample, ties to even (as lrintf in the default
// rounding mode), without a library call per sample.
inline int16_t RoundToSample(float v) {
    v = std::clamp(v, -32768.0f, 32767.0f);
#if defined(__SSE__) || defined(__x86_64__)
    return static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(v)));
#else
    return static_cast<int16_t>(std::lrintf(v));
#endif
}

}  // namespace

bool EchoRateInit(EchoRateConv* c, int32_t inRate, int32_t outRate) {
    if (c == nullptr) return false;
    EchoRateFree(c);
    if (inRate < 8000 || inRate > 48000 || outRate < 8000 || outRate > 48000) return false;
    c->inRate = inRate;
    c->outRate = outRate;
    if (inRate == outRate) return true;
    const int32_t g = std::gcd(inRate, outRate);
    c->up = outRate / g;
    c->down = inRate / g;
    const double low = std::min(inRate, outRate);
    // Taps per phase, a multiple of eight (the dot product runs eight lanes).
    const int32_t wanted = static_cast<int32_t>(std::ceil(kZeroCrossings * inRate / low));
    c->taps = std::min(EchoRateConv::kMaxTaps, (wanted + 7) / 8 * 8);
    const int32_t length = c->taps * c->up;
    c->coef = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(length)));
    if (c->coef == nullptr) {
        EchoRateFree(c);
        return false;
    }
    // The prototype at up x inRate: cutoff in the middle of the transition band, gain up.
    const double fs = static_cast<double>(inRate) * c->up;
    const double cutoff = 0.4375 * low / fs;  // cycles per sample
    const double centre = (length - 1) / 2.0;
    const double norm = BesselI0(kBeta);
    for (int32_t p = 0; p < c->up; ++p) {
        for (int32_t k = 0; k < c->taps; ++k) {
            const int32_t n = p + c->up * k;
            const double t = n - centre;
            const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * t) / (M_PI * t);
            const double r = 2.0 * t / (length - 1);
            const double window = BesselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
            // Oldest input first, so that coefficients and inputs run the same way.
            c->coef[p * c->taps + (c->taps - 1 - k)] = static_cast<float>(c->up * sinc * window);
        }
    }
    return true;
}

void EchoRateFree(EchoRateConv* c) {
    if (c == nullptr) return;
    std::free(c->coef);
    std::memset(c, 0, sizeof(*c));
}

int32_t EchoRateProcess(EchoRateConv* c, const int16_t* in, int32_t n, int16_t* out) {
    if (c == nullptr || c->inRate <= 0 || n <= 0) return 0;
    if (c->coef == nullptr) {
        if (c->inRate != c->outRate) return 0;
        if (in != out) std::memmove(out, in, sizeof(int16_t) * static_cast<size_t>(n));
        return n;
    }
    const int32_t hist = c->taps - 1;
    const int32_t step = c->down / c->up, rem = c->down % c->up;
    int32_t written = 0;
    for (int32_t done = 0; done < n;) {
        const int32_t chunk = std::min(n - done, EchoRateConv::kChunk);
        float* w = c->work;
        for (int32_t i = 0; i < chunk; ++i) w[hist + i] = in[done + i];
        // Output y at input index i (newest input it uses) and phase p: the dot product of the
        // phase's coefficients with inputs i - taps + 1 .. i, in eight independent sums.
        while (c->next < chunk) {
            const float* h = c->coef + c->phase * c->taps;
            const float* x = w + c->next;
            float acc[8] = {};
            for (int32_t k = 0; k < c->taps; k += 8)
                for (int32_t l = 0; l < 8; ++l) acc[l] += h[k + l] * x[k + l];
            const float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
            out[written++] = RoundToSample(sum);
            // phase += down, carried into next: the ratio's whole part, then at most one carry.
            c->next += step;
            c->phase += rem;
            if (c->phase >= c->up) {
                c->phase -= c->up;
                ++c->next;
            }
        }
        c->next -= chunk;
        std::memmove(w, w + chunk, sizeof(float) * static_cast<size_t>(hist));
        done += chunk;
    }
    return written;
}
