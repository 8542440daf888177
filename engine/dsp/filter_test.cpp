/*
 * Runs the filters on short signals whose outputs can be worked out by hand, and checks designed
 * coefficients by evaluating their transfer function on the unit circle. The filter records are
 * value-initialised, so histories start at zero and a test sets just the fields its case needs.
 * Carry-over of state is checked by splitting one signal over two calls, and in-place use by
 * passing one buffer as both input and output.
 */
#include "engine/dsp/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "testing/signals.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Magnitude of a cascade of biquads at a normalised frequency (fraction of the rate).
double CascadeGain(const float* B, const float* A, int sections, double f) {
    // z is the one-sample delay here, the inverse of the usual z, so it multiplies the index 1
    // coefficients directly.
    std::complex<double> z = std::polar(1.0, -2 * kPi * f);
    std::complex<double> h = 1.0;
    for (int s = 0; s < sections; ++s) {
        // A[3 * s] is taken as 1 and not read, so sections must arrive normalised.
        h *= (double(B[3 * s]) + double(B[3 * s + 1]) * z + double(B[3 * s + 2]) * z * z) /
             (1.0 + double(A[3 * s + 1]) * z + double(A[3 * s + 2]) * z * z);
    }
    return std::abs(h);
}

TEST(Filter, MovingAverageRampsUpOverItsLength) {
    auto m = std::make_unique<VYX_Filter_memory>();
    m->kind = kVyxFilterMovingAverage;
    m->nb = 4;
    m->channels = 1;
    const int16_t in[4] = {4, 4, 4, 4};
    int16_t out[4];
    // The empty history counts as zeros, so the sums 4, 8, 12 and 16 are divided by the full
    // length 4 from the first sample.
    VYX_FilterRun_API(m.get(), in, 4, out);
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{1, 2, 3, 4}));
}

TEST(Filter, FirAndIirCarryHistoryAcrossFramesAndSaturate) {
    auto fir = std::make_unique<VYX_Filter_memory>();
    fir->kind = kVyxFilterFir;
    fir->channels = 1;
    fir->nb = 3;
    fir->B[0] = 1.0f;
    fir->B[2] = 2.0f;  // y[n] = x[n] + 2 x[n-2]
    std::vector<int16_t> x = {1, 2, 3, 4, 20000, 6};
    std::vector<int16_t> y(6);
    VYX_FilterRun_API(fir.get(), x.data(), 3, y.data());
    // This call needs x[1] and x[2] from the one before: 4 + 2 * 2 = 8 and 20000 + 2 * 3 = 20006.
    VYX_FilterRun_API(fir.get(), x.data() + 3, 3, y.data() + 3);
    EXPECT_EQ(y, (std::vector<int16_t>{1, 2, 5, 8, 20006, 14}));

    auto iir = std::make_unique<VYX_Filter_memory>();
    iir->kind = kVyxFilterIir;
    iir->channels = 1;
    iir->nb = 1;
    iir->na = 2;
    iir->B[0] = 1.0f;
    iir->A[1] = -0.5f;  // y[n] = x[n] + 0.5 y[n-1]
    std::vector<int16_t> imp = {1000, 0, 0, 0};
    VYX_FilterRun_API(iir.get(), imp.data(), 2, imp.data());
    // Continues from the stored output 500, which gives 250 and 125.
    VYX_FilterRun_API(iir.get(), imp.data() + 2, 2, imp.data() + 2);
    EXPECT_EQ(imp, (std::vector<int16_t>{1000, 500, 250, 125}));

    std::vector<int16_t> loud = {30000, 30000};
    iir->A[1] = -0.9f;
    // The reset must leave kind and coefficients in place: the second output is 30000 + 0.9 *
    // 30000 = 57000, which clips to 32767.
    VYX_FilterReset_API(iir.get());
    VYX_FilterRun_API(iir.get(), loud.data(), 2, loud.data());
    EXPECT_EQ(loud[1], 32767);
}

TEST(Filter, StereoChannelsAreFilteredIndependently) {
    auto m = std::make_unique<VYX_Filter_memory>();
    m->kind = kVyxFilterFir;
    m->channels = 2;
    m->nb = 2;
    m->B[0] = 0.5f;
    m->B[1] = 0.5f;
    // Left is 100, 100, 300 and right is -100, -100, 0; a history shared between them would cancel
    // the two.
    std::vector<int16_t> x = {100, -100, 100, -100, 300, 0};
    VYX_FilterRun_API(m.get(), x.data(), 6, x.data());
    EXPECT_EQ(x, (std::vector<int16_t>{50, -50, 100, -100, 200, -50}));
}

TEST(Filter, MatlabTableSectionsAndChebyshevLowpass) {
    const float num[4][6] = {
        {0.5f, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, {2, 0, 0, 1, 0, 0}, {3, 0, 0, 0, 0, 0}};
    const float den[4][6] = {{1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, {1, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 0}};
    auto m = std::make_unique<VYX_Filter_memory>();
    m->channels = 1;
    VYX_FilterCalcu_API_FromMatlabTable(m.get(), num, den);
    EXPECT_EQ(m->kind, kVyxFilterSections);
    EXPECT_EQ(m->sections, 3);
    int16_t x[3] = {100, -200, 7}, y[3];
    VYX_FilterRun_API(m.get(), x, 3, y);  // total gain 0.5 * 1 * 2 * 3 = 3
    EXPECT_EQ(y[0], 300);
    EXPECT_EQ(y[1], -600);
    EXPECT_EQ(y[2], 21);

    float B[12], A[12];
    // Order 8 gives four biquads of three coefficients, hence 12 floats per array.
    VYX_ChebyII_Lowpassc(8, B, A, 0.93f * 0.1f, 0.1f);
    EXPECT_NEAR(CascadeGain(B, A, 4, 0.0), 1.0, 1e-3);
    EXPECT_GT(CascadeGain(B, A, 4, 0.03), 0.9);
    for (double f : {0.1, 0.15, 0.3, 0.45}) EXPECT_LT(20 * std::log10(CascadeGain(B, A, 4, f)), -85.0) << f;
}

TEST(Filter, PeakingSectionHasGainGAtItsCentre) {
    float B[3], A[3];
    const float w0 = 0.3f, G = 2.0f;
    VYX_FDAbandEQfilter_A2D(B, A, w0, G, 0.2f, 1.41f);
    std::complex<double> z = std::polar(1.0, -double(w0));
    auto h = (double(B[0]) + double(B[1]) * z + double(B[2]) * z * z) /
             (double(A[0]) + double(A[1]) * z + double(A[2]) * z * z);
    EXPECT_NEAR(std::abs(h), 2.0, 1e-3);
    // At DC z is 1, so the response is the ratio of the coefficient sums.
    auto dc = (B[0] + B[1] + B[2]) / (A[0] + A[1] + A[2]);
    EXPECT_NEAR(dc, 1.0, 1e-4);
}

TEST(Filter, FloatFilterRunsInDouble) {
    auto m = std::make_unique<VYX_Filterf_memory>();
    m->kind = 0;
    m->nb = 1;
    m->na = 2;
    m->B[0] = 1.0;
    m->A[1] = -0.5;
    float x[3] = {1.0f, 0.0f, 0.0f};
    VYX_FilterfRun_API(m.get(), x, 3, x);
    EXPECT_FLOAT_EQ(x[2], 0.25f);
}

TEST(Dcc, RemovesAConstantGradually) {
    VYX_DCC_memory m{};
    m.channels = 1;
    std::vector<int16_t> frame(160, 1000), out(160);
    VYX_DCCRun_API(&m, frame.data(), 160, out.data());
    // The first mean is 0.85 * 0 + 0.15 * 1000 = 150.
    EXPECT_EQ(out[0], 850);
    int previous = out[0];
    for (int i = 0; i < 30; ++i) {
        VYX_DCCRun_API(&m, frame.data(), 160, out.data());
        EXPECT_LE(out[0], previous);
        previous = out[0];
    }
    // After 31 frames about 1000 * 0.85^31 = 6.5 is left.
    EXPECT_LT(std::abs(previous), 10);

    VYX_DCC_memory bad{};
    bad.channels = 3;
    std::vector<int16_t> untouched(6, 5);
    VYX_DCCRun_API(&bad, frame.data(), 6, untouched.data());
    EXPECT_EQ(untouched, std::vector<int16_t>(6, 5));
}

}  // namespace
