#pragma once
// The sum of squares and the peak of a block of 16-bit samples, eight samples a step.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace TE::dsp {

struct PcmStats {
    int64_t energy = 0;  // the exact sum of the squares (0 when not asked for)
    int peak = 0;        // the largest magnitude, at least the floor given
};

// pmaddwd gives the sum of two squares, at most 2^31, which is exact as an unsigned 32-bit lane and
// is widened before it is added up; the extremes are kept as 16-bit lanes (a magnitude of 32768
// exists only as a minimum) and the peak taken from them at the end. WithEnergy false takes the
// peak alone.
template <bool WithEnergy>
inline PcmStats MeasurePcm(const int16_t* samples, int count, int floor = 0) {
    PcmStats r;
    r.peak = floor;
    int i = 0;
    if (count >= 8) {
        __m128i sumLo = _mm_setzero_si128(), sumHi = _mm_setzero_si128();
        __m128i hi = _mm_set1_epi16(INT16_MIN), lo = _mm_set1_epi16(INT16_MAX);
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= count; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
            if constexpr (WithEnergy) {
                const __m128i sq = _mm_madd_epi16(v, v);
                sumLo = _mm_add_epi64(sumLo, _mm_unpacklo_epi32(sq, zero));
                sumHi = _mm_add_epi64(sumHi, _mm_unpackhi_epi32(sq, zero));
            }
            hi = _mm_max_epi16(hi, v);
            lo = _mm_min_epi16(lo, v);
        }
        if constexpr (WithEnergy) {
            alignas(16) uint64_t sums[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_add_epi64(sumLo, sumHi));
            r.energy = static_cast<int64_t>(sums[0] + sums[1]);
        }
        alignas(16) int16_t his[8], los[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(his), hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(los), lo);
        for (int k = 0; k < 8; ++k)
            r.peak = std::max({r.peak, static_cast<int>(his[k]), -static_cast<int>(los[k])});
    }
    for (; i < count; ++i) {
        const int32_t v = samples[i];
        if constexpr (WithEnergy) r.energy += static_cast<int64_t>(v) * v;
        r.peak = std::max(r.peak, std::abs(v));
    }
    return r;
}

}  // namespace TE::dsp
