#pragma once
// Decibel conversions for per-sample loops, without a library call: branch-free polynomials the
// compiler can run four lanes at a time. Both stay within 3e-5 dB of the exact functions over the
// ranges their users need (checked by fast_db_test.cpp); see each function for its range.
#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TE::dsp {

// 20 log10(a / 32768) for an amplitude a of at least 1 (any finite float up to 2^31 and beyond).
// The exponent is taken from the float's bits, the mantissa is brought into [sqrt(1/2), sqrt(2))
// and its logarithm summed from the series of atanh((m - 1) / (m + 1)), whose terms beyond t^9
// stay below 1e-9 there.
inline float FastAmplitudeDb(float a) {
    constexpr uint32_t kSqrtHalfBits = 0x3f3504f3u;  // sqrt(1/2)
    const uint32_t bits = std::bit_cast<uint32_t>(a) - kSqrtHalfBits;
    const int32_t e = static_cast<int32_t>(bits) >> 23;  // a = 2^e * m
    const float m = std::bit_cast<float>((bits & 0x007fffffu) + kSqrtHalfBits);
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = 1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9))));
    constexpr float kLn2 = 0.693147180559945f;
    constexpr float kDbPerNeper = 8.68588963806504f;  // 20 / ln 10
    // 32768 = 2^15: the division is taken out of the exponent exactly.
    const float ln = static_cast<float>(e - 15) * kLn2 + 2.0f * t * series;
    return kDbPerNeper * ln;
}

// The Taylor coefficients of 2^f, highest power first: ln(2)^k / k! for k = 7 .. 0.
inline constexpr float kPow2Series[] = {
    0.0000152527338040598f, 0.000154035303933816f, 0.00133335581464284f, 0.00961812910762848f,
    0.0555041086648216f,    0.240226506959101f,    0.693147180559945f,   1.0f};

// 10^(db / 20) for db in [-700, 700] dB (clamped to 2^-126..2^126 beyond). 0 dB gives exactly 1.
// 2^y with y = db log2(10) / 20 split into its nearest integer k and f in [-1/2, 1/2]: 2^k from
// the bits, 2^f from its Taylor series to f^7 (remainder below 6e-9).
inline float FastDbToGain(float db) {
    constexpr float kLog2TenOver20 = 0.166096404744368f;
    float y = db * kLog2TenOver20;
    y = y < -126.0f ? -126.0f : y;
    y = y > 126.0f ? 126.0f : y;
    // Adding and taking away 1.5 * 2^23 rounds to the nearest integer in the current (nearest)
    // rounding mode, for |y| far below 2^22.
    constexpr float kRound = 12582912.0f;
    const float k = (y + kRound) - kRound;
    const float f = y - k;
    float p = kPow2Series[0];
    for (int i = 1; i < 8; ++i) p = kPow2Series[i] + f * p;
    const float scale = std::bit_cast<float>(static_cast<uint32_t>(static_cast<int32_t>(k) + 127) << 23);
    return p * scale;
}

// gain[i] = FastDbToGain(db[i]) for n values, four at a time where SSE2 is there (the compiler
// does not turn the clamp's comparisons into vector code itself). The same operations in the same
// order as the one-value form, so the values are the same.
inline void FastDbToGain(const float* db, float* gain, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 lo = _mm_set1_ps(-126.0f), hi = _mm_set1_ps(126.0f), round = _mm_set1_ps(12582912.0f);
    for (; i + 4 <= n; i += 4) {
        __m128 y = _mm_mul_ps(_mm_loadu_ps(db + i), _mm_set1_ps(0.166096404744368f));
        y = _mm_min_ps(_mm_max_ps(y, lo), hi);
        const __m128 k = _mm_sub_ps(_mm_add_ps(y, round), round);
        const __m128 f = _mm_sub_ps(y, k);
        __m128 p = _mm_set1_ps(kPow2Series[0]);
        for (int j = 1; j < 8; ++j) p = _mm_add_ps(_mm_set1_ps(kPow2Series[j]), _mm_mul_ps(f, p));
        const __m128i e = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(k), _mm_set1_epi32(127)), 23);
        _mm_storeu_ps(gain + i, _mm_mul_ps(p, _mm_castsi128_ps(e)));
    }
#endif
    for (; i < n; ++i) gain[i] = FastDbToGain(db[i]);
}

}  // namespace TE::dsp
