/*
 * Checks the single-precision real FFT and the double-precision kft transform by comparing their
 * bins with cosine and sine sums computed directly in double, then comparing the inverse with the
 * input. A record or setup is built for one length and shared by the forward and inverse calls.
 * The two transforms differ in sign and layout: the first packs n floats with positive sine terms,
 * the second writes n/2 + 1 complex pairs with negative ones.
 */
#include "engine/dsp/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp/kft.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Unsigned arithmetic wraps on overflow, so a given seed yields the same sequence on every run.
// The high bits modulo 2001, less 1000, give whole numbers from -1000 to 1000, which float holds
// exactly.
std::vector<float> Noise(int n, unsigned seed) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<float>((seed >> 16) % 2001) - 1000.0f;
    }
    return v;
}

TEST(RealFft, WrongLengthReturnsMinusOneAndLeavesOutputUntouched) {
    VYX_ZOFT_RealFFT_memory mem{};
    VYX_ZOFT_RealFFT_Init(&mem, 64);
    std::vector<float> in(128, 1.0f), out(128, 7.0f);
    EXPECT_EQ(VYX_ZOFT_RealFFT_Run(&mem, in.data(), out.data(), 128), -1);
    EXPECT_EQ(VYX_ZOFT_InverseRealFFT_Run(&mem, in.data(), out.data(), 32), -1);
    for (float v : out) EXPECT_EQ(v, 7.0f);

    VYX_ZOFT_RealFFT_memory big{};
    // 5 is a marker: 2048 is above the 1024 limit, so Init must return with n as it was.
    big.n = 5;
    VYX_ZOFT_RealFFT_Init(&big, 2048);
    EXPECT_EQ(big.n, 5);
}

TEST(RealFft, ForwardMatchesDirectSumsAndInverseRestoresInput) {
    for (int n = 2; n <= 1024; n *= 2) {
        SCOPED_TRACE(n);
        VYX_ZOFT_RealFFT_memory mem{};
        VYX_ZOFT_RealFFT_Init(&mem, n);
        auto x = Noise(n, static_cast<unsigned>(n));
        std::vector<float> spec(n), back(n);
        ASSERT_EQ(VYX_ZOFT_RealFFT_Run(&mem, x.data(), spec.data(), n), 0);
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0, im = 0;
            for (int j = 0; j < n; ++j) {
                re += x[j] * std::cos(2 * kPi * j * k / n);
                im += x[j] * std::sin(2 * kPi * j * k / n);
            }
            // No sum can exceed 1000 * n in size, so the tolerance is 1e-4 of that bound: 0.2 for
            // n = 2 and 102.4 for n = 1024.
            double tol = 1e-4 * 1000.0 * n;
            if (k == 0) {
                EXPECT_NEAR(spec[0], re, tol);
            } else if (k == n / 2) {
                // The bin at n/2 sits in slot 1, since 2 * k would be n here, one past the end.
                EXPECT_NEAR(spec[1], re, tol);
            } else {
                EXPECT_NEAR(spec[2 * k], re, tol);
                EXPECT_NEAR(spec[2 * k + 1], im, tol);
            }
        }
        ASSERT_EQ(VYX_ZOFT_InverseRealFFT_Run(&mem, spec.data(), back.data(), n), 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 0.05f);
        // In place gives the same answer.
        std::vector<float> inplace = x;
        VYX_ZOFT_RealFFT_Run(&mem, inplace.data(), inplace.data(), n);
        EXPECT_EQ(inplace, spec);
    }
}

TEST(RealFft, ImpulseIsFlatAndSineHasPositiveSineTerm) {
    const int n = 256;
    VYX_ZOFT_RealFFT_memory mem{};
    VYX_ZOFT_RealFFT_Init(&mem, n);
    std::vector<float> a(n, 0.0f);
    a[0] = 1.0f;
    VYX_ZOFT_RealFFT_Run(&mem, a.data(), a.data(), n);
    EXPECT_FLOAT_EQ(a[0], 1.0f);
    EXPECT_FLOAT_EQ(a[1], 1.0f);
    for (int k = 1; k < n / 2; ++k) {
        EXPECT_NEAR(a[2 * k], 1.0f, 1e-6);
        EXPECT_NEAR(a[2 * k + 1], 0.0f, 1e-6);
    }
    std::vector<float> power(n / 2 + 1);
    VYX_ZOFT_FFTPowerSpectrum(a.data(), power.data(), n / 2 + 1);
    for (float p : power) EXPECT_NEAR(p, 1.0f, 1e-5);

    std::vector<float> s(n);
    for (int j = 0; j < n; ++j) s[j] = static_cast<float>(std::sin(2 * kPi * j / n));
    VYX_ZOFT_RealFFT_Run(&mem, s.data(), s.data(), n);
    // Slot 3 is I[1]. The squared sines over one full period sum to n/2, here 128, positive
    // because of the plus sign in the transform.
    EXPECT_NEAR(s[3], n / 2.0, 1e-3);

    // Power spectrum puts the Nyquist term last.
    std::vector<float> alt(n);
    for (int j = 0; j < n; ++j) alt[j] = (j % 2) ? -1.0f : 1.0f;
    VYX_ZOFT_RealFFT_Run(&mem, alt.data(), alt.data(), n);
    VYX_ZOFT_FFTPowerSpectrum(alt.data(), power.data(), n / 2 + 1);
    // The alternating signal equals cos(pi j), so all of it lands in bin n/2: R = 256 and the
    // power is 65536.
    EXPECT_NEAR(power[n / 2], static_cast<float>(n) * n, 1.0f);
    EXPECT_NEAR(power[0], 0.0f, 1e-3);
}

TEST(RealFft, BareTransformForwardThenBackwardScalesByHalfN) {
    const int n = 64;
    VYX_ZOFT_RealFFT_memory mem{};
    VYX_ZOFT_RealFFT_Init(&mem, n);
    auto x = Noise(n, 3);
    auto a = x;
    VYX_web_rdft(n, 1, a.data(), mem.ip, mem.w);
    VYX_web_rdft(n, -1, a.data(), mem.ip, mem.w);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(a[i], x[i] * n / 2, 0.5f);
}

TEST(Kft, ForwardMatchesDftAndInverseRestoresInput) {
    // The lengths mix 1, primes and even composites. An odd n has no bin at n/2: 5 gives 3 bins,
    // or 6 doubles.
    for (int n : {1, 2, 3, 5, 7, 12, 30, 160, 480, 14, 20}) {
        SCOPED_TRACE(n);
        zoft_kft_setup* s = zoft_kft_open(n);
        ASSERT_NE(s, nullptr);
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j) x[j] = std::sin(0.7 * j) * 100.0 + j % 5;
        const std::vector<double> keep = x;
        std::vector<double> bins(2 * (n / 2 + 1)), back(n);
        zoft_kft(s, x.data(), bins.data());
        EXPECT_EQ(x, keep);
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0, im = 0;
            for (int j = 0; j < n; ++j) {
                re += x[j] * std::cos(2 * kPi * j * k / n);
                im -= x[j] * std::sin(2 * kPi * j * k / n);
            }
            EXPECT_NEAR(bins[2 * k], re, 1e-8 * n * 100);
            // At k = n/2 the direct sum keeps a rounding residue from sin(pi j), so a plain zero
            // is expected instead.
            EXPECT_NEAR(bins[2 * k + 1], (k == 0 || 2 * k == n) ? 0.0 : im, 1e-8 * n * 100);
        }
        zoft_ikft(s, bins.data(), back.data());
        for (int j = 0; j < n; ++j) EXPECT_NEAR(back[j], x[j], 1e-5 * 100);
        zoft_kft_close(s);
    }
    zoft_kft_close(nullptr);
    EXPECT_EQ(zoft_kft_open(0), nullptr);
}

TEST(Kft, SineGivesNegativeImaginaryAndFactorsFollowTrialOrder) {
    const int n = 160;
    zoft_kft_setup* s = zoft_kft_open(n);
    std::vector<double> x(n), bins(2 * (n / 2 + 1));
    for (int j = 0; j < n; ++j) x[j] = std::sin(2 * kPi * j / n);
    zoft_kft(s, x.data(), bins.data());
    EXPECT_NEAR(bins[3], -n / 2.0, 1e-9);
    zoft_kft_close(s);

    struct Case {
        int n;
        std::vector<int> factors;
    };
    for (const Case& c :
         {Case{12, {4, 3}}, Case{20, {4, 5}}, Case{6, {2, 3}}, Case{14, {2, 7}}, Case{8, {2, 4}}}) {
        zoft_kft_setup* f = zoft_kft_open(c.n);
        // factors[1] holds the number of factors and the list starts at index 2. The ASSERT ends
        // the test before the loop compares a list of the wrong length.
        ASSERT_EQ(f->factors[1], static_cast<int>(c.factors.size())) << c.n;
        for (size_t i = 0; i < c.factors.size(); ++i) EXPECT_EQ(f->factors[2 + i], c.factors[i]) << c.n;
        zoft_kft_close(f);
    }
    zoft_kft_setup* one = zoft_kft_open(1);
    // The 9s show that the zero imaginary part is really written.
    double in1 = 4.5, out1[2] = {9, 9};
    zoft_kft(one, &in1, out1);
    EXPECT_EQ(out1[0], 4.5);
    EXPECT_EQ(out1[1], 0.0);
    zoft_kft_close(one);
}

}  // namespace
