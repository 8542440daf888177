/*
 * Computes real discrete Fourier transforms of any length by running a complex transform and using
 * the symmetry of real signals. Opening a setup factorises the length and tabulates the twiddles;
 * forward and inverse calls then load the setup's work area, run one pass per factor and copy the
 * result out. The inverse direction reuses the same table with conjugated entries. Because the
 * work area belongs to the setup, one setup must not serve two transforms at the same time.
 */
#include "engine/dsp/kft.h"

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using cplx = std::complex<double>;

// Two less than the 32 entries of the factor table, whose first two hold n and the count. An int
// cannot reach the limit: at most one factor is 2 and the others are 3 or more, which allows no
// more than 19.
constexpr int kMaxFactors = 30;

// Trial divisors 4, 2, 3, 5, then every odd number; a 2 found later than first moves to the front.
int Factorise(int n, int32_t* factors) {
    factors[0] = n;
    int nf = 0;
    int nl = n;
    int tryIndex = 0;
    const int kFirst[4] = {4, 2, 3, 5};
    int ntry = 0;
    while (nl != 1 && nf < kMaxFactors) {
        // After 5 come 7, 9, 11 and so on. Composite divisors such as 9 never divide, because
        // their prime factors have already been taken out.
        ntry = tryIndex < 4 ? kFirst[tryIndex] : ntry + 2;
        ++tryIndex;
        while (nl % ntry == 0 && nf < kMaxFactors) {
            ++nf;
            factors[nf + 1] = ntry;
            nl /= ntry;
            // For n = 8 the divisors are found as 4, 2 and stored as 2, 4. The order does not
            // alter the result, since each pass works out its strides from the factor at hand.
            if (ntry == 2 && nf != 1) {
                for (int i = nf; i > 1; --i) factors[i + 1] = factors[i];
                factors[2] = 2;
            }
        }
    }
    factors[1] = nf;
    return nf;
}

// One complex transform of length n, natural order in and out, sign -1 forward, +1 backward.
// Stockham passes (one per factor, radix 2 and 4 unrolled) ping-pong between a and b; the
// result's buffer is returned.
cplx* Transform(zoft_kft_setup* s, cplx* a, cplx* b, int sign) {
    // For n = 1 there are no factors, so the loop is skipped and the input buffer itself is
    // returned. Otherwise both buffers are overwritten, including the input.
    const int n = s->n;
    const cplx* tw = reinterpret_cast<const cplx*>(s->trig);
    cplx* v = reinterpret_cast<cplx*>(s->work) + 2 * n;  // radix scratch, as long as the largest factor
    auto twiddle = [&](int index) { return sign > 0 ? std::conj(tw[index]) : tw[index]; };
    const cplx rot(0.0, sign > 0 ? 1.0 : -1.0);  // e^(sign i pi/2)
    int ns = 1;
    const int nf = s->factors[1];
    for (int f = 0; f < nf; ++f) {
        const int p = s->factors[2 + f];
        const int stride = n / p;
        // ns is the length of the sub-transforms finished so far. For n = 12 with factors 4 and 3,
        // the first pass has stride 3, step 3 and 3 blocks of 1; the second has stride 4, step 1
        // and 1 block of 4.
        const int step = n / (ns * p);
        const int blocks = stride / ns;
        for (int blk = 0; blk < blocks; ++blk) {
            for (int k = 0; k < ns; ++k) {
                const int j = blk * ns + k;
                // Inputs are read n / p apart and outputs written ns apart. This reorders the data
                // as the passes go, so no separate digit reversal is needed.
                const int base = blk * ns * p + k;
                if (p == 2) {
                    const cplx a0 = a[j];
                    const cplx a1 = a[j + stride] * twiddle(k * step);
                    b[base] = a0 + a1;
                    b[base + ns] = a0 - a1;
                } else if (p == 4) {
                    const cplx v0 = a[j];
                    const cplx v1 = a[j + stride] * twiddle(k * step);
                    const cplx v2 = a[j + 2 * stride] * twiddle(2 * k * step);
                    const cplx v3 = a[j + 3 * stride] * twiddle(3 * k * step);
                    const cplx s02 = v0 + v2, d02 = v0 - v2, s13 = v1 + v3, d13 = (v1 - v3) * rot;
                    b[base] = s02 + s13;
                    b[base + ns] = d02 + d13;
                    b[base + 2 * ns] = s02 - s13;
                    b[base + 3 * ns] = d02 - d13;
                } else {
                    // r * k * step stays below n, because r < p, k < ns and step = n / (ns * p);
                    // the table therefore needs no wrap-around. The general case costs p * p
                    // products per butterfly, so a large prime length is slow.
                    for (int r = 0; r < p; ++r) v[r] = a[j + r * stride] * twiddle(r * k * step);
                    for (int q = 0; q < p; ++q) {
                        cplx sum = 0.0;
                        int index = 0;  // r * q mod p
                        for (int r = 0; r < p; ++r) {
                            sum += v[r] * twiddle(index * stride);
                            index += q;
                            // One subtraction is enough, since both index and q are below p before
                            // the addition.
                            if (index >= p) index -= p;
                        }
                        b[base + q * ns] = sum;
                    }
                }
            }
        }
        // After the swap the newest data is in a again. Which physical buffer that is depends on
        // whether the number of passes is odd or even, so callers must use the returned pointer.
        std::swap(a, b);
        ns *= p;
    }
    return a;
}

}  // namespace

zoft_kft_setup* zoft_kft_open(int n) {
    if (n < 1) return nullptr;
    // Zeroed memory matters here: if a later allocation fails, close frees the remaining pointers,
    // and those not yet set must be null.
    auto s = static_cast<zoft_kft_setup*>(std::calloc(1, sizeof(zoft_kft_setup)));
    if (s == nullptr) return nullptr;
    s->n = n;
    s->trig = static_cast<double*>(std::calloc(2 * static_cast<size_t>(n), sizeof(double)));
    s->factors = static_cast<int32_t*>(std::calloc(32, sizeof(int32_t)));
    // Two complex buffers of n values plus a radix scratch of at most n values.
    s->work = static_cast<double*>(std::calloc(6 * static_cast<size_t>(n), sizeof(double)));
    if (s->trig == nullptr || s->factors == nullptr || s->work == nullptr) {
        zoft_kft_close(s);
        return nullptr;
    }
    Factorise(n, s->factors);
    constexpr double kTwoPi = 6.283185307179586;
    for (int k = 0; k < n; ++k) {
        double angle = kTwoPi * k / n;
        s->trig[2 * k] = std::cos(angle);
        s->trig[2 * k + 1] = -std::sin(angle);
    }
    return s;
}

void zoft_kft_close(zoft_kft_setup* setup) {
    if (setup == nullptr) return;
    std::free(setup->trig);
    std::free(setup->factors);
    std::free(setup->work);
    std::free(setup);
}

void zoft_kft(zoft_kft_setup* setup, const double* in, double* out) {
    const int n = setup->n;
    cplx* a = reinterpret_cast<cplx*>(setup->work);
    cplx* b = a + n;
    // The input is copied before anything is written to out, so both may be the same array if it
    // has room for the spectrum.
    for (int j = 0; j < n; ++j) a[j] = cplx(in[j], 0.0);
    cplx* r = Transform(setup, a, b, -1);
    for (int k = 0; k <= n / 2; ++k) {
        out[2 * k] = r[k].real();
        out[2 * k + 1] = r[k].imag();
    }
    // For real input, bin 0 and, with even n, bin n/2 are real. Writing zero removes any rounding
    // residue; for n = 8 the second one is out[9].
    out[1] = 0.0;
    if (n % 2 == 0) out[n + 1] = 0.0;
}

void zoft_ikft(zoft_kft_setup* setup, const double* in, double* out) {
    const int n = setup->n;
    const double scale = static_cast<double>(1.0f / static_cast<float>(n));
    cplx* a = reinterpret_cast<cplx*>(setup->work);
    cplx* b = a + n;
    a[0] = cplx(in[0] * scale, 0.0);
    for (int k = 1; k <= n / 2; ++k) {
        cplx x(in[2 * k] * scale, in[2 * k + 1] * scale);
        if (n % 2 == 0 && k == n / 2) x = cplx(x.real(), 0.0);
        a[k] = x;
        // The upper bins are the conjugates of the lower ones, which makes the result real. For n
        // = 5, bins 1 and 2 fill 4 and 3; for n = 4, bin 2 is its own mirror and must not be
        // written again.
        if (n - k != k) a[n - k] = std::conj(x);
    }
    cplx* r = Transform(setup, a, b, +1);
    for (int j = 0; j < n; ++j) out[j] = r[j].real();
}
