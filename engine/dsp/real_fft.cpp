/*
 * Transforms blocks of real samples to a packed half spectrum and back, for power-of-two lengths
 * up to 1024. VYX_ZOFT_RealFFT_Init must run first: it fills a record with twiddle factors and a
 * cosine table, which the transforms only read. The forward path treats n reals as n/2 complex
 * values, puts them in bit-reversed order, runs radix-4 stages with a radix-4 or radix-2 finish,
 * and then splits the result into the spectrum of the real signal. The inverse path undoes the
 * split first and then reuses the same stages.
 */
#include "engine/dsp/real_fft.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#define VYX_REAL_FFT_SSE 1
#endif

namespace {

constexpr int kMaxFft = 1024;

#if defined(VYX_REAL_FFT_SSE)
// Two complex values (re, im, re, im) a register. Every lane makes the same operations, on the
// same operands in the same order, as the scalar passes: a negation is a sign flip and x - y is
// x + (-y) exactly, so the register passes give the scalar results bit for bit.
inline __m128 Load(const float* p) {
    return _mm_loadu_ps(p);
}
inline void Store(float* p, __m128 v) {
    _mm_storeu_ps(p, v);
}
// (im, re) of each value.
inline __m128 Swap(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
}
// (re, re) and (im, im) of each value.
inline __m128 DupRe(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0));
}
inline __m128 DupIm(__m128 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1));
}
// Real parts negated, or imaginary parts negated.
inline __m128 NegRe(__m128 v) {
    // _mm_set_ps names the highest lane first, so the last argument is the first real part.
    // Flipping the sign bit also turns 0 into -0, which 0 - v would not.
    return _mm_xor_ps(v, _mm_set_ps(0.0f, -0.0f, 0.0f, -0.0f));
}
inline __m128 NegIm(__m128 v) {
    return _mm_xor_ps(v, _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f));
}
// (wr xr - wi xi, wr xi + wi xr).
inline __m128 CMul(__m128 wr, __m128 wi, __m128 x) {
    return _mm_add_ps(_mm_mul_ps(wr, x), NegRe(_mm_mul_ps(wi, Swap(x))));
}
// The real parts of a with the imaginary parts of b.
inline __m128 ReIm(__m128 a, __m128 b) {
    const __m128 re = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
    return _mm_or_ps(_mm_and_ps(re, a), _mm_andnot_ps(re, b));
}

// The radix-4 butterflies without twiddles of the l/2 values from j0 on (forward direction).
inline void Radix4Plain(float* a, int j0, int l) {
    // Needs l to be a multiple of 4, as one step handles the complex values at j and j + 2. The
    // four quarters lie l floats apart and are loaded before the first store, because each output
    // depends on all four.
    for (int j = j0; j < j0 + l; j += 4) {
        const __m128 a0 = Load(a + j), a1 = Load(a + j + l), a2 = Load(a + j + 2 * l), a3 = Load(a + j + 3 * l);
        const __m128 x0 = _mm_add_ps(a0, a1), x1 = _mm_sub_ps(a0, a1);
        const __m128 x2 = _mm_add_ps(a2, a3), x3 = _mm_sub_ps(a2, a3);
        const __m128 s3 = Swap(x3);
        Store(a + j, _mm_add_ps(x0, x2));
        Store(a + j + 2 * l, _mm_sub_ps(x0, x2));
        Store(a + j + l, _mm_add_ps(x1, NegRe(s3)));      // (x1r - x3i, x1i + x3r)
        Store(a + j + 3 * l, _mm_add_ps(x1, NegIm(s3)));  // (x1r + x3i, x1i - x3r)
    }
}
#endif

void Swap2(float* a, int j1, int k1) {
    float xr = a[j1], xi = a[j1 + 1];
    a[j1] = a[k1];
    a[j1 + 1] = a[k1 + 1];
    a[k1] = xr;
    a[k1 + 1] = xi;
}

// Runs the first and middle radix-4 stages, the same in both directions; returns the span l the
// direction's last butterfly stage works on.
int CftStages(int n, float* a, const float* w) {
    // Spans count floats, two per complex value. For n = 128 the first stage leaves 8, one middle
    // stage makes it 32, and 32 * 4 = 128 asks for a radix-4 finish. For n = 64 it also ends at
    // 32, but 32 * 4 is too large, so a radix-2 finish follows.
    int l = 2;
    // web_cft1st handles the first 16 floats unconditionally, so shorter transforms go straight to
    // the last butterfly with l = 2.
    if (n > 8) {
        web_cft1st(n, a, w);
        l = 8;
        while ((l << 2) < n) {
            web_cftmdl(n, l, a, w);
            l <<= 2;
        }
    }
    return l;
}

// Computes the conjugate of what web_cftfsub gives. RftbSub hands over conjugated values, and
// conjugating before and after a forward transform is an inverse transform without its scale
// factor, so the twiddles and earlier stages can be shared. The sign changes are folded into the
// last butterfly.
void web_cftbsub(int n, float* a, const float* w) {
    const int l = CftStages(n, a, w);
#if defined(VYX_REAL_FFT_SSE)
    if (l >= 4 && (l << 2) == n) {
        for (int j = 0; j < l; j += 4) {
            const __m128 a0 = NegIm(Load(a + j)), a1 = Load(a + j + l);
            const __m128 a2 = Load(a + j + 2 * l), a3 = Load(a + j + 3 * l);
            const __m128 x0 = _mm_add_ps(a0, NegIm(a1));  // (a0r + a1r, -a0i - a1i)
            const __m128 x1 = _mm_add_ps(a0, NegRe(a1));  // (a0r - a1r, -a0i + a1i)
            const __m128 x2 = _mm_add_ps(a2, a3), x3 = _mm_sub_ps(a2, a3);
            const __m128 s3 = Swap(x3);
            Store(a + j, _mm_add_ps(x0, NegIm(x2)));          // (x0r + x2r, x0i - x2i)
            Store(a + j + 2 * l, _mm_add_ps(x0, NegRe(x2)));  // (x0r - x2r, x0i + x2i)
            Store(a + j + l, _mm_sub_ps(x1, s3));             // (x1r - x3i, x1i - x3r)
            Store(a + j + 3 * l, _mm_add_ps(x1, s3));         // (x1r + x3i, x1i + x3r)
        }
        return;
    }
    if (l >= 4) {
        for (int j = 0; j < l; j += 4) {
            const __m128 a0 = NegIm(Load(a + j)), a1 = Load(a + j + l);
            Store(a + j + l, _mm_add_ps(a0, NegRe(a1)));  // (a0r - a1r, -a0i + a1i)
            Store(a + j, _mm_add_ps(a0, NegIm(a1)));      // (a0r + a1r, -a0i - a1i)
        }
        return;
    }
#endif
    if ((l << 2) == n) {
        for (int j = 0; j < l; j += 2) {
            int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1];
            float x0i = -a[j + 1] - a[j1 + 1];
            float x1r = a[j] - a[j1];
            float x1i = -a[j + 1] + a[j1 + 1];
            float x2r = a[j2] + a[j3];
            float x2i = a[j2 + 1] + a[j3 + 1];
            float x3r = a[j2] - a[j3];
            float x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i - x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i + x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i - x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i + x3r;
        }
    } else {
        for (int j = 0; j < l; j += 2) {
            int j1 = j + l;
            float x0r = a[j] - a[j1];
            float x0i = -a[j + 1] + a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] = -a[j + 1] - a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// Turns the spectrum of the n/2 packed complex values into that of the real signal. Values j and n
// - j are handled as a pair: their weighted difference y is taken from the first and added,
// conjugated, to the second. The value at m is its own partner and needs no change, so the loops
// stop before it.
void RftfSub(int n, float* a, int nc, const float* c) {
    int m = n >> 1;
    // Stride through the cosine table. VYX_ZOFT_RealFFT_Init sets nc to n / 4, so for n = 512 this
    // is 2 * 128 / 256 = 1, the case that the register loop requires.
    int ks = 2 * nc / m;
    int kk = 0;
    int j = 2;
#if defined(VYX_REAL_FFT_SSE)
    // Two values j, j + 2 a register against k = n - j, k - 2 (loaded from k - 2 and swapped).
    if (ks == 1) {
        // Runs while both j and j + 2 are below m, so the two registers never overlap. For n = 16,
        // m is 8: one step covers 2 and 4, and the scalar loop goes on with j = 6 and the kk
        // reached here.
        for (; j + 2 < m; j += 4, kk += 2) {
            const int k = n - j;
            const __m128 A = Load(a + j);
            const __m128 raw = Load(a + k - 2);
            const __m128 K = _mm_shuffle_ps(raw, raw, _MM_SHUFFLE(1, 0, 3, 2));
            const __m128 wkr = _mm_sub_ps(_mm_set1_ps(0.5f), _mm_setr_ps(c[nc - kk - 1], c[nc - kk - 1],
                                                                          c[nc - kk - 2], c[nc - kk - 2]));
            const __m128 wki = _mm_setr_ps(c[kk + 1], c[kk + 1], c[kk + 2], c[kk + 2]);
            const __m128 x = _mm_add_ps(A, NegRe(K));  // (aj - ak, aj1 + ak1)
            const __m128 y = CMul(wkr, wki, x);         // (wkr xr - wki xi, wkr xi + wki xr)
            Store(a + j, _mm_sub_ps(A, y));
            const __m128 k2 = _mm_add_ps(K, NegIm(y));  // (ak + yr, ak1 - yi)
            Store(a + k - 2, _mm_shuffle_ps(k2, k2, _MM_SHUFFLE(1, 0, 3, 2)));
        }
    }
#endif
    for (; j < m; j += 2) {
        int k = n - j;
        kk += ks;
        // With t = 2 pi kk / n, the table holds half cosines from its start and half sines from
        // its far end, so the weight is (0.5 - 0.5 sin t, 0.5 cos t).
        float wkr = 0.5f - c[nc - kk];
        float wki = c[kk];
        float xr = a[j] - a[k];
        float xi = a[j + 1] + a[k + 1];
        float yr = wkr * xr - wki * xi;
        float yi = wkr * xi + wki * xr;
        a[j] -= yr;
        a[j + 1] -= yi;
        a[k] += yr;
        a[k + 1] -= yi;
    }
}

// Reverses RftfSub with the conjugated weight and leaves each value conjugated, the form
// web_cftbsub expects. The first and middle values have no partner in the loop, so only their
// imaginary signs change, here and on the last line.
void RftbSub(int n, float* a, int nc, const float* c) {
    a[1] = -a[1];
    int m = n >> 1;
    int ks = 2 * nc / m;
    int kk = 0;
    int j = 2;
#if defined(VYX_REAL_FFT_SSE)
    if (ks == 1) {
        for (; j + 2 < m; j += 4, kk += 2) {
            const int k = n - j;
            const __m128 A = Load(a + j);
            const __m128 raw = Load(a + k - 2);
            const __m128 K = _mm_shuffle_ps(raw, raw, _MM_SHUFFLE(1, 0, 3, 2));
            const __m128 wkr = _mm_sub_ps(_mm_set1_ps(0.5f), _mm_setr_ps(c[nc - kk - 1], c[nc - kk - 1],
                                                                          c[nc - kk - 2], c[nc - kk - 2]));
            const __m128 wki = _mm_setr_ps(c[kk + 1], c[kk + 1], c[kk + 2], c[kk + 2]);
            const __m128 x = _mm_add_ps(A, NegRe(K));  // (aj - ak, aj1 + ak1)
            // (wkr xr + wki xi, wkr xi - wki xr)
            const __m128 y = _mm_add_ps(_mm_mul_ps(wkr, x), NegIm(_mm_mul_ps(wki, Swap(x))));
            Store(a + j, _mm_sub_ps(ReIm(A, y), ReIm(y, A)));               // (aj - yr, yi - aj1)
            const __m128 k2 = _mm_add_ps(ReIm(K, y), NegIm(ReIm(y, K)));  // (ak + yr, yi - ak1)
            Store(a + k - 2, _mm_shuffle_ps(k2, k2, _MM_SHUFFLE(1, 0, 3, 2)));
        }
    }
#endif
    for (; j < m; j += 2) {
        int k = n - j;
        kk += ks;
        float wkr = 0.5f - c[nc - kk];
        float wki = c[kk];
        float xr = a[j] - a[k];
        float xi = a[j + 1] + a[k + 1];
        float yr = wkr * xr + wki * xi;
        float yi = wkr * xi - wki * xr;
        a[j] -= yr;
        a[j + 1] = yi - a[j + 1];
        a[k] += yr;
        a[k + 1] = yi - a[k + 1];
    }
    a[m + 1] = -a[m + 1];
}

}  // namespace

// Exchanges complex values whose indices are bit reversals of each other. ip is scratch that gets
// overwritten with reversed offsets. For n = 16 it becomes 0, 8, and the swaps are a[8] with a[2]
// and a[12] with a[6], that is complex 4 with 1 and 6 with 3.
void web_bitrv2(int n, int32_t* ip, float* a) {
    ip[0] = 0;
    int l = n;
    int m = 1;
    // Each round doubles the filled part of ip. For n = 1024 it ends with m = 16 and l = 64, so
    // that length uses 16 entries.
    while ((m << 3) < l) {
        l >>= 1;
        for (int j = 0; j < m; j++) ip[m + j] = ip[j] + l;
        m <<= 1;
    }
    int m2 = 2 * m;
    // An even number of index bits, as with n = 32 and its 16 values, gives four swaps for each j
    // and k and one more for each k.
    if ((m << 3) == l) {
        for (int k = 0; k < m; k++) {
            // j < k visits each pair once; a second visit would undo the swap.
            for (int j = 0; j < k; j++) {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                Swap2(a, j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                Swap2(a, j1, k1);
                j1 += m2;
                k1 -= m2;
                Swap2(a, j1, k1);
                j1 += m2;
                k1 += 2 * m2;
                Swap2(a, j1, k1);
            }
            int j1 = 2 * k + m2 + ip[k];
            int k1 = j1 + m2;
            Swap2(a, j1, k1);
        }
    } else {
        for (int k = 1; k < m; k++) {
            for (int j = 0; j < k; j++) {
                int j1 = 2 * j + ip[k];
                int k1 = 2 * k + ip[j];
                Swap2(a, j1, k1);
                j1 += m2;
                k1 += m2;
                Swap2(a, j1, k1);
            }
        }
    }
}

// The forward sign is positive, exp(+2 pi i jk / N), so imaginary parts come out opposite to the
// more common negative convention. The last stage is a single block and needs no twiddle factors.
void web_cftfsub(int n, float* a, const float* w) {
    const int l = CftStages(n, a, w);
#if defined(VYX_REAL_FFT_SSE)
    if (l >= 4 && (l << 2) == n) {
        Radix4Plain(a, 0, l);
        return;
    }
    if (l >= 4) {
        for (int j = 0; j < l; j += 4) {
            const __m128 a0 = Load(a + j), a1 = Load(a + j + l);
            Store(a + j + l, _mm_sub_ps(a0, a1));
            Store(a + j, _mm_add_ps(a0, a1));
        }
        return;
    }
#endif
    if ((l << 2) == n) {
        for (int j = 0; j < l; j += 2) {
            int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1];
            float x0i = a[j + 1] + a[j1 + 1];
            float x1r = a[j] - a[j1];
            float x1i = a[j + 1] - a[j1 + 1];
            float x2r = a[j2] + a[j3];
            float x2i = a[j2 + 1] + a[j3 + 1];
            float x3r = a[j2] - a[j3];
            float x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i - x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i + x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i - x3r;
        }
    } else {
        for (int j = 0; j < l; j += 2) {
            int j1 = j + l;
            float x0r = a[j] - a[j1];
            float x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// First radix-4 stage, on neighbouring complex values; n must be at least 16. Twiddles lie in
// bit-reversed order, which lets the groups read w from front to back. The first group has factor
// 1 and is written without multiplications.
void web_cft1st(int n, float* a, const float* w) {
    float x0r = a[0] + a[2], x0i = a[1] + a[3];
    float x1r = a[0] - a[2], x1i = a[1] - a[3];
    float x2r = a[4] + a[6], x2i = a[5] + a[7];
    float x3r = a[4] - a[6], x3i = a[5] - a[7];
    a[0] = x0r + x2r;
    a[1] = x0i + x2i;
    a[4] = x0r - x2r;
    a[5] = x0i - x2i;
    a[2] = x1r - x3i;
    a[3] = x1i + x3r;
    a[6] = x1r + x3i;
    a[7] = x1i - x3r;
    // This entry is the 45 degree twiddle, whose two parts are equal, so one factor with a sum or
    // difference replaces a full complex product.
    float wk1r = w[2];
    x0r = a[8] + a[10];
    x0i = a[9] + a[11];
    x1r = a[8] - a[10];
    x1i = a[9] - a[11];
    x2r = a[12] + a[14];
    x2i = a[13] + a[15];
    x3r = a[12] - a[14];
    x3i = a[13] - a[15];
    a[8] = x0r + x2r;
    a[9] = x0i + x2i;
    // The product of x0 - x2 with i.
    a[12] = x2i - x0i;
    a[13] = x0r - x2r;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[10] = wk1r * (x0r - x0i);
    a[11] = wk1r * (x0r + x0i);
    x0r = x3i + x1r;
    x0i = x3r - x1i;
    a[14] = wk1r * (x0i - x0r);
    a[15] = wk1r * (x0i + x0r);
    int k1 = 0;
    for (int j = 16; j < n; j += 16) {
        // Each pass covers two groups of 8 floats. For n = 1024 the last one has k1 = 126 and k2 =
        // 252 and reads up to w[255], the last of the 256 twiddle floats.
        k1 += 2;
        int k2 = 2 * k1;
        float wk2r = w[k1], wk2i = w[k1 + 1];
        wk1r = w[k2];
        float wk1i = w[k2 + 1];
        // Derives the triple-angle factor from the single and double ones, so it needs no table
        // entry: at 45 degrees wk2i is 1, and 0.7071 - 2 * 0.7071 = -0.7071, the cosine of 135
        // degrees.
        float wk3r = wk1r - 2 * wk2i * wk1i;
        float wk3i = 2 * wk2i * wk1r - wk1i;
        x0r = a[j] + a[j + 2];
        x0i = a[j + 1] + a[j + 3];
        x1r = a[j] - a[j + 2];
        x1i = a[j + 1] - a[j + 3];
        x2r = a[j + 4] + a[j + 6];
        x2i = a[j + 5] + a[j + 7];
        x3r = a[j + 4] - a[j + 6];
        x3i = a[j + 5] - a[j + 7];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 4] = wk2r * x0r - wk2i * x0i;
        a[j + 5] = wk2r * x0i + wk2i * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 2] = wk1r * x0r - wk1i * x0i;
        a[j + 3] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 6] = wk3r * x0r - wk3i * x0i;
        a[j + 7] = wk3r * x0i + wk3i * x0r;
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        // The second group's double angle lies 90 degrees further on, which makes its factor
        // (-wk2i, wk2r). Its sine is therefore wk2r, used here in place of wk2i.
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        x0r = a[j + 8] + a[j + 10];
        x0i = a[j + 9] + a[j + 11];
        x1r = a[j + 8] - a[j + 10];
        x1i = a[j + 9] - a[j + 11];
        x2r = a[j + 12] + a[j + 14];
        x2i = a[j + 13] + a[j + 15];
        x3r = a[j + 12] - a[j + 14];
        x3i = a[j + 13] - a[j + 15];
        a[j + 8] = x0r + x2r;
        a[j + 9] = x0i + x2i;
        x0r -= x2r;
        x0i -= x2i;
        a[j + 12] = -wk2i * x0r - wk2r * x0i;
        a[j + 13] = -wk2i * x0i + wk2r * x0r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j + 10] = wk1r * x0r - wk1i * x0i;
        a[j + 11] = wk1r * x0i + wk1i * x0r;
        x0r = x1r + x3i;
        x0i = x1i - x3r;
        a[j + 14] = wk3r * x0r - wk3i * x0i;
        a[j + 15] = wk3r * x0i + wk3i * x0r;
    }
}

// Middle radix-4 stage on blocks of m = 4l floats, built like web_cft1st with the quarters l
// apart: the first block without factors, the second with the 45 degree factor, then blocks in
// pairs. For n = 128 and l = 8 the blocks start at 0, 32, 64 and 96, and the k loop runs once, for
// the last two.
void web_cftmdl(int n, int l, float* a, const float* w) {
    int m = l << 2;
#if defined(VYX_REAL_FFT_SSE)
    if (l >= 4) {
        Radix4Plain(a, 0, l);
        const __m128 wk1r = _mm_set1_ps(w[2]);
        for (int j = m; j < l + m; j += 4) {
            const __m128 a0 = Load(a + j), a1 = Load(a + j + l), a2 = Load(a + j + 2 * l), a3 = Load(a + j + 3 * l);
            const __m128 x0 = _mm_add_ps(a0, a1), x1 = _mm_sub_ps(a0, a1);
            const __m128 x2 = _mm_add_ps(a2, a3), x3 = _mm_sub_ps(a2, a3);
            const __m128 s3 = Swap(x3);
            Store(a + j, _mm_add_ps(x0, x2));
            // (x2i - x0i, x0r - x2r)
            const __m128 t2 = _mm_shuffle_ps(x2, x0, _MM_SHUFFLE(2, 0, 3, 1));
            const __m128 t0 = _mm_shuffle_ps(x0, x2, _MM_SHUFFLE(2, 0, 3, 1));
            // The shuffles above gather two imaginary and two real parts; _MM_SHUFFLE(3, 1, 2, 0)
            // interleaves them back into pairs, so the subtraction gives the product of x0 - x2
            // with i.
            Store(a + j + 2 * l, _mm_sub_ps(_mm_shuffle_ps(t2, t2, _MM_SHUFFLE(3, 1, 2, 0)),
                                            _mm_shuffle_ps(t0, t0, _MM_SHUFFLE(3, 1, 2, 0))));
            // y = (x1r - x3i, x1i + x3r); (wk1r (yr - yi), wk1r (yr + yi))
            const __m128 y0 = _mm_add_ps(x1, NegRe(s3));
            Store(a + j + l, _mm_mul_ps(wk1r, _mm_add_ps(DupRe(y0), NegRe(DupIm(y0)))));
            // y = (x3i + x1r, x3r - x1i); (wk1r (yi - yr), wk1r (yi + yr))
            const __m128 y1 = _mm_add_ps(s3, NegIm(x1));
            Store(a + j + 3 * l, _mm_mul_ps(wk1r, _mm_add_ps(DupIm(y1), NegRe(DupRe(y1)))));
        }
        int k1 = 0;
        const int m2 = 2 * m;
        for (int k = m2; k < n; k += m2) {
            k1 += 2;
            const int k2 = 2 * k1;
            const float wk2r = w[k1], wk2i = w[k1 + 1];
            float wk1rs = w[k2], wk1is = w[k2 + 1];
            float wk3rs = wk1rs - 2 * wk2i * wk1is;
            float wk3is = 2 * wk2i * wk1rs - wk1is;
            // The two blocks of a pair differ only in their factors, so one body serves both.
            for (int pass = 0; pass < 2; ++pass) {
                // The second run: the next twiddles, and the second-stage factor (-wk2i, wk2r).
                const __m128 w2r = _mm_set1_ps(pass == 0 ? wk2r : -wk2i);
                const __m128 w2i = _mm_set1_ps(pass == 0 ? wk2i : wk2r);
                const __m128 w1r = _mm_set1_ps(wk1rs), w1i = _mm_set1_ps(wk1is);
                const __m128 w3r = _mm_set1_ps(wk3rs), w3i = _mm_set1_ps(wk3is);
                const int from = pass == 0 ? k : k + m;
                for (int j = from; j < l + from; j += 4) {
                    const __m128 a0 = Load(a + j), a1 = Load(a + j + l);
                    const __m128 a2 = Load(a + j + 2 * l), a3 = Load(a + j + 3 * l);
                    const __m128 x0 = _mm_add_ps(a0, a1), x1 = _mm_sub_ps(a0, a1);
                    const __m128 x2 = _mm_add_ps(a2, a3), x3 = _mm_sub_ps(a2, a3);
                    const __m128 s3 = Swap(x3);
                    Store(a + j, _mm_add_ps(x0, x2));
                    Store(a + j + 2 * l, CMul(w2r, w2i, _mm_sub_ps(x0, x2)));
                    Store(a + j + l, CMul(w1r, w1i, _mm_add_ps(x1, NegRe(s3))));      // (x1r - x3i, x1i + x3r)
                    Store(a + j + 3 * l, CMul(w3r, w3i, _mm_add_ps(x1, NegIm(s3))));  // (x1r + x3i, x1i - x3r)
                }
                wk1rs = w[k2 + 2];
                wk1is = w[k2 + 3];
                wk3rs = wk1rs - 2 * wk2r * wk1is;
                wk3is = 2 * wk2r * wk1rs - wk1is;
            }
        }
        return;
    }
#endif
    for (int j = 0; j < l; j += 2) {
        int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
        float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
        float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
        float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
        float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x0r - x2r;
        a[j2 + 1] = x0i - x2i;
        a[j1] = x1r - x3i;
        a[j1 + 1] = x1i + x3r;
        a[j3] = x1r + x3i;
        a[j3 + 1] = x1i - x3r;
    }
    float wk1r = w[2];
    for (int j = m; j < l + m; j += 2) {
        int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
        float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
        float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
        float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
        float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x2i - x0i;
        a[j2 + 1] = x0r - x2r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j1] = wk1r * (x0r - x0i);
        a[j1 + 1] = wk1r * (x0r + x0i);
        x0r = x3i + x1r;
        x0i = x3r - x1i;
        a[j3] = wk1r * (x0i - x0r);
        a[j3 + 1] = wk1r * (x0i + x0r);
    }
    // From here on the factors advance as in web_cft1st: one double-angle factor for a pair of
    // blocks, one single-angle factor for each block.
    int k1 = 0;
    int m2 = 2 * m;
    for (int k = m2; k < n; k += m2) {
        k1 += 2;
        int k2 = 2 * k1;
        float wk2r = w[k1], wk2i = w[k1 + 1];
        wk1r = w[k2];
        float wk1i = w[k2 + 1];
        float wk3r = wk1r - 2 * wk2i * wk1i;
        float wk3i = 2 * wk2i * wk1r - wk1i;
        for (int j = k; j < l + k; j += 2) {
            int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
            float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
            float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
            float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = wk2r * x0r - wk2i * x0i;
            a[j2 + 1] = wk2r * x0i + wk2i * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        for (int j = k + m; j < l + (k + m); j += 2) {
            int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
            float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
            float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
            float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            // The product with (-wk2i, wk2r), the double-angle factor turned by 90 degrees.
            a[j2] = -wk2i * x0r - wk2r * x0i;
            a[j2 + 1] = -wk2i * x0i + wk2r * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
    }
}

// Transforms a in place without scaling, so forward and then inverse multiplies the data by n / 2.
// The spectrum holds bin 0 in a[0], bin n / 2 in a[1] and then pairs of real and imaginary parts.
// With n = 4, the input 1 2 3 4 becomes 4 6 -2 -2 after the butterflies and 10 -2 -2 -2 at the
// end.
void VYX_web_rdft(int n, int direction, float* a, const int32_t* ip, const float* w) {
    int nw = ip[0];
    int nc = ip[1];
    const float* c = w + nw;
    // The bit-reversal pass needs scratch indices; keeping them off the record lets several
    // transforms share one initialised record.
    int32_t work[128];
    if (direction >= 0) {
        if (n > 4) {
            web_bitrv2(n, work, a);
            web_cftfsub(n, a, w);
            RftfSub(n, a, nc, c);
        } else if (n == 4) {
            web_cftfsub(n, a, w);
        }
        // Bins 0 and n / 2 of real input have no imaginary part, so they share the first slot as
        // the sum and difference of the even and odd totals.
        float xi = a[0] - a[1];
        a[0] += a[1];
        a[1] = xi;
    } else {
        // Undoes the packing, a[1] first because a[0] is then derived from it: 10 and -2 give 6
        // and then 4.
        a[1] = 0.5f * (a[0] - a[1]);
        a[0] -= a[1];
        if (n > 4) {
            RftbSub(n, a, nc, c);
            web_bitrv2(n, work, a);
            web_cftbsub(n, a, w);
        } else if (n == 4) {
            // Two complex values need only a sum and a difference, the same in both directions, so
            // the forward routine serves the inverse too.
            web_cftfsub(n, a, w);
        }
    }
}

// Fills the record for one length, which must be a power of two. A length outside 2 to 1024
// returns early and leaves the record as it was. The array w gets n / 4 twiddle floats followed by
// n / 4 cosine floats, 512 in total for n = 1024.
void VYX_ZOFT_RealFFT_Init(VYX_ZOFT_RealFFT_memory* memory, int n) {
    if (n > kMaxFft || n < 2) return;
    memory->n = n;
    memory->scale = 1.0f / static_cast<float>(n >> 1);
    int nw = n >> 2;
    int32_t* ip = memory->ip;
    float* w = memory->w;
    ip[0] = nw;
    ip[1] = 1;
    // For n of 8 or less no stage reads a twiddle.
    if (nw > 2) {
        int nwh = nw >> 1;
        // 0.7853982 is a quarter of pi, so index nwh lands on 45 degrees.
        float delta = 0.7853982f / static_cast<float>(nwh);
        w[0] = 1;
        w[1] = 0;
        w[nwh] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nwh))));
        w[nwh + 1] = w[nwh];
        if (nwh > 2) {
            for (int j = 2; j < nwh; j += 2) {
                double angle = delta * static_cast<float>(j);
                float x = static_cast<float>(std::cos(angle));
                float y = static_cast<float>(std::sin(angle));
                w[j] = x;
                w[j + 1] = y;
                // sin t equals the cosine of 90 degrees minus t, so one evaluation also fills the
                // mirrored entry.
                w[nw - j] = y;
                w[nw - j + 1] = x;
            }
        }
        // Puts the twiddles into the order in which the stages read them. The scratch starts at ip
        // + 2 because ip[0] and ip[1] hold the table sizes.
        web_bitrv2(nw, ip + 2, w);
    }
    int nc = n >> 2;
    ip[1] = nc;
    if (nc > 1) {
        float* c = w + nw;
        int nch = nc >> 1;
        float delta = 0.7853982f / static_cast<float>(nch);
        c[0] = static_cast<float>(std::cos(static_cast<double>(delta * static_cast<float>(nch))));
        c[nch] = 0.5f * c[0];
        // Half cosines go up from the front and half sines down from the end; they meet at c[nch],
        // where both are half of cos 45 degrees.
        for (int j = 1; j < nch; j++) {
            double angle = delta * static_cast<float>(j);
            c[j] = static_cast<float>(0.5 * std::cos(angle));
            c[nc - j] = static_cast<float>(0.5 * std::sin(angle));
        }
    }
}

// Returns -1 and leaves out untouched when n is not the length the record was made for. The record
// is only read, so several transforms may use it at once with separate outputs.
int16_t VYX_ZOFT_RealFFT_Run(const VYX_ZOFT_RealFFT_memory* memory, const float* in, float* out, int n) {
    if (n != memory->n) return -1;
    if (in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(n));
    VYX_web_rdft(n, 1, out, memory->ip, memory->w);
    return 0;
}

int16_t VYX_ZOFT_InverseRealFFT_Run(const VYX_ZOFT_RealFFT_memory* memory, const float* in, float* out,
                                    int n) {
    if (n != memory->n) return -1;
    // Scaling by 2 / n cancels the growth of a round trip. It goes element by element, so in and
    // out may be the same buffer.
    for (int i = 0; i < n; ++i) out[i] = in[i] * memory->scale;
    VYX_web_rdft(n, -1, out, memory->ip, memory->w);
    return 0;
}

// Gives squared magnitudes of the packed spectrum, where bins is n / 2 + 1 and the last bin comes
// from spectrum[1]. For n = 4 and the spectrum 10 -2 -2 -2, the three powers are 100, 8 and 4.
void VYX_ZOFT_FFTPowerSpectrum(const float* spectrum, float* power, int bins) {
    if (bins < 1) return;
    power[0] = spectrum[0] * spectrum[0];
    if (bins < 2) return;
    power[bins - 1] = spectrum[1] * spectrum[1];
    for (int k = 1; k <= bins - 2; ++k) {
        power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    }
}
