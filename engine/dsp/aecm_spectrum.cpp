#include "engine/dsp/aecm_spectrum.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>
#define VYX_AECM_SSE2 1
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;

// Q14 sqrt-Hanning: round(16384 sin(pi i / 129)) for i < 64 and full scale at the centre, so
// the window's two halves meet at exactly 1.0.
std::array<int16_t, 65> MakeSqrtHanning() {
    std::array<int16_t, 65> w{};
    for (int i = 0; i < 64; ++i)
        w[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(kPi * i / 129.0)));
    w[64] = 16384;
    return w;
}

const std::array<int16_t, 65> kSqrtHanning = MakeSqrtHanning();

std::array<int16_t, 1024> MakeSinTable() {
    std::array<int16_t, 1024> t{};
    for (int k = 0; k < 1024; ++k)
        t[k] = static_cast<int16_t>(std::lround(32767.0 * std::sin(2.0 * kPi * k / 1024.0)));
    return t;
}

const std::array<int16_t, 1024> kSinTable = MakeSinTable();

// Largest left shift that keeps v (0..32767) below 32768; 0 for v = 0.
int NormU15(int v) {
    if (v == 0) return 0;
    int s = 0;
    while ((v << s) < 16384) ++s;
    return s;
}

// floor(sqrt(v)): the correctly rounded square root of a double holding v (exact below 2^53)
// never reaches the next integer when v is not a square, so its whole part is exact.
uint32_t SqrtFloor(uint32_t v) {
    return static_cast<uint32_t>(std::sqrt(static_cast<double>(v)));
}

// The pairs (i, bitrev7(i)) with i < bitrev7(i), in increasing i.
struct SwapPairs {
    std::array<uint8_t, 128> a{}, b{};
    int count = 0;
};

constexpr SwapPairs MakeSwapPairs() {
    SwapPairs p;
    for (int i = 1; i < 128; ++i) {
        int r = 0;
        for (int bit = 0; bit < 7; ++bit)
            if (i & (1 << bit)) r |= 1 << (6 - bit);
        if (r > i) {
            p.a[p.count] = static_cast<uint8_t>(i);
            p.b[p.count] = static_cast<uint8_t>(r);
            ++p.count;
        }
    }
    return p;
}

constexpr SwapPairs kSwapPairs = MakeSwapPairs();

// One butterfly of the complex FFT in 32-bit integers (every intermediate fits: the twiddles stay
// within +-32767), the results truncated to 16 bits.
inline void Butterfly(int16_t* data, int i, int j, int32_t wr, int32_t wi) {
    const int32_t rej = data[2 * j], imj = data[2 * j + 1];
    const int32_t tr = (wr * rej - wi * imj + 1) >> 1;
    const int32_t ti = (wr * imj + wi * rej + 1) >> 1;
    const int32_t qr = static_cast<int32_t>(data[2 * i]) * 16384;
    const int32_t qi = static_cast<int32_t>(data[2 * i + 1]) * 16384;
    data[2 * j] = static_cast<int16_t>((qr - tr + 16384) >> 15);
    data[2 * j + 1] = static_cast<int16_t>((qi - ti + 16384) >> 15);
    data[2 * i] = static_cast<int16_t>((qr + tr + 16384) >> 15);
    data[2 * i + 1] = static_cast<int16_t>((qi + ti + 16384) >> 15);
}

#if defined(VYX_AECM_SSE2)
// Twiddles of the stages whose groups hold at least four butterflies, as pairs for a 16-bit
// multiply-add: (wr, -wi, wi, wr) per butterfly m of the stage of half-size l, at entry l - 4 + m
// (l = 4, 8, .., 512). The stage of half-size l steps through the sine table by 512 / l.
struct Twiddles {
    std::array<int16_t, 4 * 1024> w{};
};

Twiddles MakeTwiddles() {
    Twiddles t;
    for (int l = 4, k = 7; l < 1024; l <<= 1, --k) {
        for (int m = 0; m < l; ++m) {
            const int idx = m << k;
            const int16_t wr = kSinTable[idx + 256];
            const int16_t wi = static_cast<int16_t>(-kSinTable[idx]);
            int16_t* e = &t.w[4 * (l - 4 + m)];
            e[0] = wr;
            e[1] = static_cast<int16_t>(-wi);
            e[2] = wi;
            e[3] = wr;
        }
    }
    return t;
}

const Twiddles kTwiddles = MakeTwiddles();

// 32-bit lanes truncated to their low 16 bits, sign-extended (the cast of the scalar butterfly).
inline __m128i Wrap16(__m128i v) {
    return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
}

// Four butterflies on registers: complex lane q of di against lane q of dj, lanes 0 and 1 with the
// twiddle pairs in w01, lanes 2 and 3 with those in w23; exactly as Butterfly.
inline void Butterfly4(__m128i& di, __m128i& dj, __m128i w01, __m128i w23) {
    const __m128i one = _mm_set1_epi32(1);
    const __m128i round = _mm_set1_epi32(16384);
    // (re, im, re, im) per butterfly against (wr, -wi, wi, wr): (tr, ti) before the halving.
    __m128i t01 = _mm_madd_epi16(_mm_unpacklo_epi32(dj, dj), w01);
    __m128i t23 = _mm_madd_epi16(_mm_unpackhi_epi32(dj, dj), w23);
    t01 = _mm_srai_epi32(_mm_add_epi32(t01, one), 1);
    t23 = _mm_srai_epi32(_mm_add_epi32(t23, one), 1);
    // (qr, qi) per butterfly: the i entries sign-extended, times 16384, plus the rounding.
    const __m128i q01 = _mm_add_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(di, di), 16), 14), round);
    const __m128i q23 = _mm_add_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(di, di), 16), 14), round);
    const __m128i oj01 = Wrap16(_mm_srai_epi32(_mm_sub_epi32(q01, t01), 15));
    const __m128i oj23 = Wrap16(_mm_srai_epi32(_mm_sub_epi32(q23, t23), 15));
    const __m128i oi01 = Wrap16(_mm_srai_epi32(_mm_add_epi32(q01, t01), 15));
    const __m128i oi23 = Wrap16(_mm_srai_epi32(_mm_add_epi32(q23, t23), 15));
    dj = _mm_packs_epi32(oj01, oj23);
    di = _mm_packs_epi32(oi01, oi23);
}

inline __m128i LoadC(const int16_t* data, int c) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * c));
}

inline void StoreC(int16_t* data, int c, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + 2 * c), v);
}

// Four butterflies m .. m+3 of one group: i = base + m .., j = i + l, exactly as Butterfly.
inline void Butterfly4(int16_t* data, int i, int l, const int16_t* tw) {
    __m128i di = LoadC(data, i), dj = LoadC(data, i + l);
    Butterfly4(di, dj, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tw)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(tw + 8)));
    StoreC(data, i + l, dj);
    StoreC(data, i, di);
}

// Twiddle pair (wr, -wi, wi, wr) of butterfly m in the stage of sine-table step 2^k, as 32 bits.
inline int32_t TwiddlePair(int m, int k, bool second) {
    const int t = m << k;
    const int16_t wr = kSinTable[t + 256];
    const int16_t wi = static_cast<int16_t>(-kSinTable[t]);
    const uint16_t a = static_cast<uint16_t>(second ? wi : wr);
    const uint16_t b = static_cast<uint16_t>(second ? wr : -wi);
    return static_cast<int32_t>(static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 16));
}

// The first two stages (half-sizes 1 and 2) over n >= 8 values, eight values at a time: the i and
// j values of each butterfly gathered into two registers, then put back.
inline void FirstTwoStages(int16_t* data, int n) {
    // Half-size 1: butterflies (0, 1), (2, 3), .. all with twiddle 0 (sine step 2^9).
    const __m128i w1 = _mm_set_epi32(TwiddlePair(0, 9, true), TwiddlePair(0, 9, false), TwiddlePair(0, 9, true),
                                     TwiddlePair(0, 9, false));
    // Half-size 2: butterflies (0, 2) with twiddle 0 and (1, 3) with twiddle 1 (sine step 2^8).
    const __m128i w2 = _mm_set_epi32(TwiddlePair(1, 8, true), TwiddlePair(1, 8, false), TwiddlePair(0, 8, true),
                                     TwiddlePair(0, 8, false));
    for (int c = 0; c < n; c += 8) {
        const __m128 r0 = _mm_castsi128_ps(LoadC(data, c)), r1 = _mm_castsi128_ps(LoadC(data, c + 4));
        __m128i di = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0)));  // values 0 2 4 6
        __m128i dj = _mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1)));  // values 1 3 5 7
        Butterfly4(di, dj, w1, w1);
        // Back in order: values 0 1 2 3 and 4 5 6 7, then regrouped as (0 1 4 5) against (2 3 6 7).
        const __m128i v0 = _mm_unpacklo_epi32(di, dj), v1 = _mm_unpackhi_epi32(di, dj);
        __m128i ei = _mm_unpacklo_epi64(v0, v1), ej = _mm_unpackhi_epi64(v0, v1);
        Butterfly4(ei, ej, w2, w2);
        StoreC(data, c, _mm_unpacklo_epi64(ei, ej));
        StoreC(data, c + 4, _mm_unpackhi_epi64(ei, ej));
    }
}
#endif

}  // namespace

const int16_t* const VYX_Aecmaec_kSqrtHanning = kSqrtHanning.data();

const int16_t* ZoftWebRtcSpl_SinTable1024() {
    return kSinTable.data();
}

void ZoftWebRtcSpl_ComplexFFT(int16_t* data, int stages) {
    if (stages < 1 || stages > 10) return;
    const int n = 1 << stages;
    int l = 1;
    int k = 9;
#if defined(VYX_AECM_SSE2)
    if (n >= 8) {
        FirstTwoStages(data, n);
        l = 4;
        k = 7;
    }
#endif
    while (l < n) {
        const int istep = l << 1;
#if defined(VYX_AECM_SSE2)
        if (l >= 4) {
            const int16_t* tw = &kTwiddles.w[4 * (l - 4)];
            for (int base = 0; base < n; base += istep) {
                for (int m = 0; m < l; m += 4) Butterfly4(data, base + m, l, tw + 4 * m);
            }
            --k;
            l = istep;
            continue;
        }
#endif
        for (int m = 0; m < l; ++m) {
            const int t = m << k;
            const int32_t wr = kSinTable[t + 256];
            const int32_t wi = -kSinTable[t];
            for (int i = m; i < n; i += istep) Butterfly(data, i, i + l, wr, wi);
        }
        --k;
        l = istep;
    }
}

void ZoftWebRtcSpl_ComplexBitReverse128(int16_t* data) {
    for (int p = 0; p < kSwapPairs.count; ++p) {
        const int i = kSwapPairs.a[p], r = kSwapPairs.b[p];
        std::swap(data[2 * i], data[2 * r]);
        std::swap(data[2 * i + 1], data[2 * r + 1]);
    }
}

int AecmaecTimeToFrequencyDomain(const int16_t* time_signal, int16_t* fft_work, uint16_t* spectrum,
                                 uint32_t* sum) {
    int maxAbs = 0;
    for (int i = 0; i < 128; ++i) {
        const int a = std::abs(static_cast<int>(time_signal[i]));
        if (a > maxAbs) maxAbs = a;
    }
    if (maxAbs > 32767) maxAbs = 32767;
    const int shift = NormU15(maxAbs);

    for (int i = 0; i < 64; ++i) {
        const auto a = static_cast<int16_t>(time_signal[i] * (1 << shift));
        const auto b = static_cast<int16_t>(time_signal[64 + i] * (1 << shift));
        fft_work[2 * i] = static_cast<int16_t>((a * kSqrtHanning[i]) >> 14);
        fft_work[2 * (64 + i)] = static_cast<int16_t>((b * kSqrtHanning[64 - i]) >> 14);
        fft_work[2 * i + 1] = 0;
        fft_work[2 * (64 + i) + 1] = 0;
    }
    ZoftWebRtcSpl_ComplexBitReverse128(fft_work);
    ZoftWebRtcSpl_ComplexFFT(fft_work, 7);

    uint32_t total = 0;
    for (int k = 0; k <= 64; ++k) {
        const int32_t re = fft_work[2 * k];
        const int32_t im = (k == 0 || k == 64) ? 0 : -fft_work[2 * k + 1];
        uint32_t mag;
        if (im == 0) {
            mag = static_cast<uint32_t>(std::abs(re));
        } else if (re == 0) {
            mag = static_cast<uint32_t>(std::abs(im));
        } else {
            mag = SqrtFloor(static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im));
        }
        spectrum[k] = static_cast<uint16_t>(mag);
        total += mag;
    }
    *sum = total;
    return shift;
}
