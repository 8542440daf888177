#pragma once
// Bit counts eight 32-bit words a register, for the delay estimator and the fingerprint's AVX2
// paths. Callers compile their AVX2 functions with target("avx2") and pick them at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace vyx::dsp {

// The bits set in every byte of x (0..8 each), through a nibble table.
__attribute__((target("avx2"), always_inline)) inline __m256i Avx2ByteBitCounts(__m256i x) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1,
                                           2, 2, 3, 2, 3, 3, 4);
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_shuffle_epi8(table, _mm256_and_si256(x, low4));
    const __m256i hi = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), low4));
    return _mm256_add_epi8(lo, hi);
}

// The unsigned bytes of b summed per 32-bit lane.
__attribute__((target("avx2"), always_inline)) inline __m256i Avx2SumBytesPerLane(__m256i b) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(b, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
}

}  // namespace vyx::dsp
#endif
