#include "engine/dsp/echo_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>


#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VYX_ECHO_RATE_X86 1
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
#if defined(__SSE__) || defined(__x86_64__)
    const __m128 c = _mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_set_ss(-32768.0f)), _mm_set_ss(32767.0f));
    return static_cast<int16_t>(_mm_cvtss_si32(c));
#else
    v = std::clamp(v, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::lrintf(v));
#endif
}

// One output: the dot product of taps coefficients h with inputs x in eight running sums (lane l
// takes the products k = l mod 8, in order), added pairwise at the end.
inline float Dot1(const float* h, const float* x, int32_t taps) {
    float acc[8] = {};
    for (int32_t k = 0; k < taps; k += 8)
        for (int32_t l = 0; l < 8; ++l) acc[l] += h[k + l] * x[k + l];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// The outputs of one chunk w (inputs with the taps - 1 before them) from the converter's position,
// which moves past the chunk; returns the count written to out. Four outputs at a time while
// four fit, each exactly as Dot1 computes it (the same products, summed in the same order per lane
// and added pairwise the same way), so that four independent chains of sums overlap instead of
// waiting on one another; the rest one by one.
using ChunkFn = int32_t (*)(EchoRateConv* c, const float* w, int32_t chunk, int16_t* out);

// Steps the position to the next output: phase += down, carried into next (the ratio's whole part,
// then at most one carry).
inline void Advance(EchoRateConv* c, int32_t step, int32_t rem) {
    c->next += step;
    c->phase += rem;
    if (c->phase >= c->up) {
        c->phase -= c->up;
        ++c->next;
    }
}

// Kernel: void Dot4(h[4], x[4], taps, int16_t* out4) writes four rounded outputs.
template <class Kernel>
inline __attribute__((always_inline)) int32_t RunChunk(EchoRateConv* c, const float* w, int32_t chunk,
                                                       int16_t* out) {
    const int32_t step = c->down / c->up, rem = c->down % c->up;
    const int32_t taps = c->taps;
    int32_t written = 0;
    while (c->next < chunk) {
        const float* h[4];
        const float* x[4];
        int m = 0;
        for (; m < 4 && c->next < chunk; ++m) {
            h[m] = c->coef + c->phase * taps;
            x[m] = w + c->next;
            Advance(c, step, rem);
        }
        if (m == 4) {
            Kernel::Dot4(h, x, taps, out + written);
            written += 4;
        } else {
            for (int o = 0; o < m; ++o) out[written++] = RoundToSample(Dot1(h[o], x[o], taps));
        }
    }
    return written;
}

#if !defined(VYX_ECHO_RATE_X86)
struct PortableKernel {
    static void Dot4(const float* const h[4], const float* const x[4], int32_t taps, int16_t* out) {
        for (int o = 0; o < 4; ++o) out[o] = RoundToSample(Dot1(h[o], x[o], taps));
    }
};

int32_t PortableChunk(EchoRateConv* c, const float* w, int32_t chunk, int16_t* out) {
    return RunChunk<PortableKernel>(c, w, chunk, out);
}
#else
// Per output the lanes 0..3 and 4..7 of the eight sums; the final pairwise adds run across the
// four outputs after a transpose: ((l0 + l1) + (l2 + l3)) + ((l4 + l5) + (l6 + l7)). Then clamped
// to 16 bits and rounded to the nearest, ties to even, as RoundToSample.
inline __attribute__((always_inline)) void Finish4(__m128 lo0, __m128 lo1, __m128 lo2, __m128 lo3, __m128 hi0,
                                                   __m128 hi1, __m128 hi2, __m128 hi3, int16_t* out) {
    _MM_TRANSPOSE4_PS(lo0, lo1, lo2, lo3);
    _MM_TRANSPOSE4_PS(hi0, hi1, hi2, hi3);
    const __m128 lo = _mm_add_ps(_mm_add_ps(lo0, lo1), _mm_add_ps(lo2, lo3));
    const __m128 hi = _mm_add_ps(_mm_add_ps(hi0, hi1), _mm_add_ps(hi2, hi3));
    const __m128 sum = _mm_add_ps(lo, hi);
    const __m128 clamped = _mm_min_ps(_mm_max_ps(sum, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i v = _mm_cvtps_epi32(clamped);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(v, v));
}

struct SseKernel {
    static inline __attribute__((always_inline)) void Dot4(const float* const h[4], const float* const x[4],
                                                           int32_t taps, int16_t* out) {
        __m128 lo[4], hi[4];
        for (int o = 0; o < 4; ++o) lo[o] = hi[o] = _mm_setzero_ps();
        for (int32_t k = 0; k < taps; k += 8) {
            for (int o = 0; o < 4; ++o) {
                lo[o] = _mm_add_ps(lo[o], _mm_mul_ps(_mm_loadu_ps(h[o] + k), _mm_loadu_ps(x[o] + k)));
                hi[o] = _mm_add_ps(hi[o], _mm_mul_ps(_mm_loadu_ps(h[o] + k + 4), _mm_loadu_ps(x[o] + k + 4)));
            }
        }
        Finish4(lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3], out);
    }
};

// The same with eight lanes a register. Multiplies and adds stay separate (no fused multiply-add,
// which rounds once and would change the result).
struct AvxKernel {
    static inline __attribute__((always_inline, target("avx"))) void Dot4(const float* const h[4],
                                                                          const float* const x[4], int32_t taps,
                                                                          int16_t* out) {
        __m256 acc[4];
        for (int o = 0; o < 4; ++o) acc[o] = _mm256_setzero_ps();
        for (int32_t k = 0; k < taps; k += 8) {
            for (int o = 0; o < 4; ++o)
                acc[o] =
                    _mm256_add_ps(acc[o], _mm256_mul_ps(_mm256_loadu_ps(h[o] + k), _mm256_loadu_ps(x[o] + k)));
        }
        Finish4(_mm256_castps256_ps128(acc[0]), _mm256_castps256_ps128(acc[1]), _mm256_castps256_ps128(acc[2]),
                _mm256_castps256_ps128(acc[3]), _mm256_extractf128_ps(acc[0], 1), _mm256_extractf128_ps(acc[1], 1),
                _mm256_extractf128_ps(acc[2], 1), _mm256_extractf128_ps(acc[3], 1), out);
    }
};

int32_t SseChunk(EchoRateConv* c, const float* w, int32_t chunk, int16_t* out) {
    return RunChunk<SseKernel>(c, w, chunk, out);
}

// RunChunk<AvxKernel> written out: a function without the instruction set cannot take the kernel
// inline.
// G outputs of a filter with U phases, G a multiple of U: output u + U t uses the coefficients
// h[u] and the inputs from x[u] + t down (every U outputs the position moves on by down and the
// phase comes round again), so one load of each phase's coefficients serves G / U outputs. Each
// output as Dot1.
template <int U, int G>
__attribute__((target("avx"))) inline void AvxDotGroup(const float* const h[U], const float* const x[U],
                                                       int32_t down, int32_t taps, int16_t* out) {
    __m256 acc[G];
    for (int o = 0; o < G; ++o) acc[o] = _mm256_setzero_ps();
    for (int32_t k = 0; k < taps; k += 8) {
        for (int u = 0; u < U; ++u) {
            const __m256 hk = _mm256_loadu_ps(h[u] + k);
            for (int t = 0; t < G / U; ++t)
                acc[u + U * t] =
                    _mm256_add_ps(acc[u + U * t], _mm256_mul_ps(hk, _mm256_loadu_ps(x[u] + t * down + k)));
        }
    }
    for (int g = 0; g < G; g += 4) {
        Finish4(_mm256_castps256_ps128(acc[g]), _mm256_castps256_ps128(acc[g + 1]),
                _mm256_castps256_ps128(acc[g + 2]), _mm256_castps256_ps128(acc[g + 3]),
                _mm256_extractf128_ps(acc[g], 1), _mm256_extractf128_ps(acc[g + 1], 1),
                _mm256_extractf128_ps(acc[g + 2], 1), _mm256_extractf128_ps(acc[g + 3], 1), out + g);
    }
}

// Whole groups of G outputs while the group's last output fits the chunk; returns the count written.
template <int U, int G>
__attribute__((target("avx"))) int32_t AvxGroups(EchoRateConv* c, const float* w, int32_t chunk, int16_t* out) {
    const int32_t step = c->down / c->up, rem = c->down % c->up;
    int32_t written = 0;
    for (;;) {
        // The first U outputs' positions; the converter's position is put back after.
        const int32_t next0 = c->next, phase0 = c->phase;
        const float* h[U];
        const float* x[U];
        int32_t lastNext = 0;
        for (int u = 0; u < U; ++u) {
            h[u] = c->coef + c->phase * c->taps;
            x[u] = w + c->next;
            lastNext = c->next;
            Advance(c, step, rem);
        }
        c->next = next0;
        c->phase = phase0;
        // Output G - 1 is output U - 1 moved on G / U - 1 times.
        if (lastNext + (G / U - 1) * c->down >= chunk) break;
        AvxDotGroup<U, G>(h, x, c->down, c->taps, out + written);
        written += G;
        c->next += (G / U) * c->down;
    }
    return written;
}

__attribute__((target("avx"))) int32_t AvxChunk(EchoRateConv* c, const float* w, int32_t chunk, int16_t* out) {
    const int32_t step = c->down / c->up, rem = c->down % c->up;
    const int32_t taps = c->taps;
    int32_t written = 0;
    // Small ratios (3:1, 3:2, 2:3) in groups sharing the coefficient loads; the rest four at a time.
    if (c->up == 1) {
        written += AvxGroups<1, 8>(c, w, chunk, out);
    } else if (c->up == 2) {
        written += AvxGroups<2, 8>(c, w, chunk, out);
    } else if (c->up == 3) {
        written += AvxGroups<3, 12>(c, w, chunk, out);
    }
    while (c->next < chunk) {
        const float* h[4];
        const float* x[4];
        int m = 0;
        for (; m < 4 && c->next < chunk; ++m) {
            h[m] = c->coef + c->phase * taps;
            x[m] = w + c->next;
            Advance(c, step, rem);
        }
        if (m == 4) {
            AvxKernel::Dot4(h, x, taps, out + written);
            written += 4;
        } else {
            for (int o = 0; o < m; ++o) out[written++] = RoundToSample(Dot1(h[o], x[o], taps));
        }
    }
    return written;
}
#endif

// Chosen at the first call rather than by a load-time resolver, which would run before a sanitizer's
// runtime is ready.
ChunkFn ChooseChunk() {
#if defined(VYX_ECHO_RATE_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx")) return AvxChunk;
    return SseChunk;
#else
    return PortableChunk;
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
    c->coef = static_cast<float*>(std::calloc(static_cast<size_t>(length), sizeof(float)));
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

int32_t EchoRateDelayUs(const EchoRateConv* c) {
    if (c == nullptr || c->coef == nullptr || c->inRate <= 0 || c->up <= 0) return 0;
    // The prototype's centre, in samples at up x inRate.
    const double centre = (static_cast<double>(c->taps) * c->up - 1) / 2.0;
    return static_cast<int32_t>(std::lround(centre * 1e6 / (static_cast<double>(c->inRate) * c->up)));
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
    static const ChunkFn runChunk = ChooseChunk();
    const int32_t hist = c->taps - 1;
    int32_t written = 0;
    for (int32_t done = 0; done < n;) {
        const int32_t chunk = std::min(n - done, EchoRateConv::kChunk);
        float* w = c->work;
        for (int32_t i = 0; i < chunk; ++i) w[hist + i] = in[done + i];
        // Output y at input index i (newest input it uses) and phase p: the dot product of the
        // phase's coefficients with inputs i - taps + 1 .. i, in eight independent sums.
        written += runChunk(c, w, chunk, out + written);
        c->next -= chunk;
        std::memmove(w, w + chunk, sizeof(float) * static_cast<size_t>(hist));
        done += chunk;
    }
    return written;
}
