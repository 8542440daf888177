/*
 * Checks the integer spectrum helpers and the delay estimator against independent calculations.
 * The spectrum tests compare the FFT with a floating-point DFT and with its butterflies written
 * out in 64-bit integers, and the magnitudes with exact integer roots. The estimator tests mirror
 * the mean update entry by entry, then drive runs of blocks and look at the returned delay or, for
 * the fading of an old delay, straight into the histogram. Random input comes from a small
 * generator with fixed seeds, so each run sees the same data.
 */
#include "engine/dsp/delay_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <memory>
#include <utility>
#include <vector>

#include "engine/dsp/aecm_spectrum.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Owns an initialised estimator for the length of a test and frees it at scope exit, so a failed
// ASSERT that returns early leaks nothing. A failed creation is reported without stopping the
// constructor; the init and free functions both accept null.
struct Estimator {
    AecmDelayEstimator* w;
    explicit Estimator(int history, int rate = 16000) : w(AecmaecCreateDelayEstimator(history)) {
        EXPECT_NE(w, nullptr);
        AecmaecInitDelayEstimator(w, rate);
    }
    ~Estimator() { AecmaecFreeDelayEstimator(w); }
};

TEST(AecmSpectrum, TablesAndFftMatchTheirDefinitions) {
    const int16_t* h = VYX_Aecmaec_kSqrtHanning;
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], 399);
    EXPECT_EQ(h[7], 2780);
    EXPECT_EQ(h[60], 16286);
    EXPECT_EQ(h[63], 16373);
    EXPECT_EQ(h[64], 16384);
    EXPECT_EQ(ZoftWebRtcSpl_SinTable1024()[3], 603);
    EXPECT_EQ(ZoftWebRtcSpl_SinTable1024()[256], 32767);

    // The FFT of a bit-reversed block is the DFT divided by n, within rounding.
    std::vector<int16_t> x(256);
    // Real and imaginary parts are interleaved. The real amplitudes add up to at most 12000, well
    // inside 16 bits.
    for (int i = 0; i < 128; ++i) {
        x[2 * i] = static_cast<int16_t>(9000 * std::cos(2 * kPi * 5 * i / 128) +
                                        3000 * std::sin(2 * kPi * 17 * i / 128));
        x[2 * i + 1] = static_cast<int16_t>(2000 * std::sin(2 * kPi * 3 * i / 128));
    }
    std::vector<int16_t> y = x;
    // The FFT takes bit-reversed input and works in place, so it runs on a copy while x stays in
    // natural order for the reference sum.
    ZoftWebRtcSpl_ComplexBitReverse128(y.data());
    ZoftWebRtcSpl_ComplexFFT(y.data(), 7);
    for (int k = 0; k < 128; ++k) {
        std::complex<double> s;
        for (int i = 0; i < 128; ++i)
            s += std::complex<double>(x[2 * i], x[2 * i + 1]) * std::polar(1.0, -2 * kPi * k * i / 128);
        // Dividing by 128 matches one halving in each of the seven stages; the tolerance of 4
        // absorbs their rounding.
        s /= 128.0;
        EXPECT_NEAR(y[2 * k], s.real(), 4.0) << k;
        EXPECT_NEAR(y[2 * k + 1], s.imag(), 4.0) << k;
    }
    std::vector<int16_t> untouched = x;
    // Eleven stages would need 4096 values where this buffer has 256, so the call must leave the
    // data alone.
    ZoftWebRtcSpl_ComplexFFT(untouched.data(), 11);
    EXPECT_EQ(untouched, x);
}

// The FFT's butterflies bit for bit: round(32767 sin) twiddles, products in full precision, one
// rounded halving per stage and the result truncated to 16 bits, on random and full-scale
// blocks of every size (the fast paths must keep the same arithmetic, overflow included).
TEST(AecmSpectrum, FftMatchesItsButterfliesExactly) {
    const int16_t* sine = ZoftWebRtcSpl_SinTable1024();
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The top 16 bits less 32768 cover the whole int16_t range.
        return static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768);
    };
    for (int stages = 1; stages <= 10; ++stages) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            const int n = 1 << stages;
            std::vector<int16_t> x(2 * n);
            for (size_t i = 0; i < x.size(); ++i) {
                const int16_t v = next();
                // Pattern 0 is full-range noise, pattern 1 puts every value at an extreme so that
                // sums can overflow 16 bits, and pattern 2 stays within -512..511, where rounding
                // weighs more.
                x[i] = pattern == 0 ? v : pattern == 1 ? static_cast<int16_t>(v < 0 ? -32768 : 32767)
                                                       : static_cast<int16_t>(v / 64);
            }
            std::vector<int16_t> want = x;
            // l is half the butterfly span, and k scales m to the 1024-entry sine table: l = 1
            // goes with k = 9 and l = 2 with k = 8, so m << k is always m / (2l) of a full turn.
            for (int l = 1, k = 9; l < n; l <<= 1, --k) {
                for (int m = 0; m < l; ++m) {
                    // The cosine is the sine a quarter turn (256 entries) later; the negated sine
                    // gives the forward transform.
                    const int64_t wr = sine[(m << k) + 256], wi = -sine[m << k];
                    for (int i = m; i < n; i += 2 * l) {
                        const int j = i + l;
                        // Q15 products are rounded to Q14 to match the inputs scaled by 16384. The
                        // later shift by 15 removes the fraction and halves: 100 with a zero
                        // product gives (1638400 + 16384) >> 15 = 50. The sums need 64 bits, as
                        // two full-scale products overflow 32.
                        const int64_t tr = (wr * want[2 * j] - wi * want[2 * j + 1] + 1) >> 1;
                        const int64_t ti = (wr * want[2 * j + 1] + wi * want[2 * j] + 1) >> 1;
                        const int64_t qr = int64_t{want[2 * i]} * 16384, qi = int64_t{want[2 * i + 1]} * 16384;
                        // The four operands are already saved, so these in-place writes can come
                        // in any order. Narrowing keeps the low 16 bits when a sum overflows.
                        want[2 * j] = static_cast<int16_t>((qr - tr + 16384) >> 15);
                        want[2 * j + 1] = static_cast<int16_t>((qi - ti + 16384) >> 15);
                        want[2 * i] = static_cast<int16_t>((qr + tr + 16384) >> 15);
                        want[2 * i + 1] = static_cast<int16_t>((qi + ti + 16384) >> 15);
                    }
                }
            }
            ZoftWebRtcSpl_ComplexFFT(x.data(), stages);
            ASSERT_EQ(x, want) << "stages " << stages << " pattern " << pattern;
        }
    }
}

// The magnitudes are floor(sqrt(re^2 + im^2)) of the transform, for any block.
TEST(AecmSpectrum, MagnitudesAreExactIntegerRoots) {
    uint32_t seed = 99;
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<int16_t> block(128);
        for (int16_t& v : block) {
            seed = seed * 1664525u + 1013904223u;
            // The shift cycles through 0..11, taking the blocks from full scale down to -16..15.
            v = static_cast<int16_t>((static_cast<int32_t>(seed >> 16) - 32768) >> (trial % 12));
        }
        int16_t work[256];
        uint16_t spec[65];
        uint32_t sum = 0;
        AecmaecTimeToFrequencyDomain(block.data(), work, spec, &sum);
        uint32_t total = 0;
        for (int k = 0; k <= 64; ++k) {
            const int64_t re = work[2 * k];
            // Bins 0 and 64 are purely real for real input, so their imaginary part is taken as
            // zero. Elsewhere the sign vanishes in the square.
            const int64_t im = (k == 0 || k == 64) ? 0 : -work[2 * k + 1];
            const uint64_t p = static_cast<uint64_t>(re * re + im * im);
            // The root bit by bit.
            uint64_t r = 0, v = p;
            // p is at most 2^31, so starting at 2^32, a power of four, covers it. For p = 10 the
            // steps at 4 and 1 both succeed and leave r = 3.
            for (uint64_t bit = uint64_t{1} << 32; bit != 0; bit >>= 2) {
                if (v >= r + bit) {
                    v -= r + bit;
                    r = (r >> 1) + bit;
                } else {
                    r >>= 1;
                }
            }
            ASSERT_EQ(spec[k], static_cast<uint16_t>(r)) << trial << " bin " << k;
            total += static_cast<uint32_t>(r);
        }
        EXPECT_EQ(sum, total);
    }
}

TEST(AecmSpectrum, NormalisationShiftAndMagnitudes) {
    int16_t work[256];
    uint16_t spec[65];
    // Starts nonzero to show that the call overwrites the sum instead of adding to it.
    uint32_t sum = 99;
    std::vector<int16_t> block(128, 0);
    EXPECT_EQ(AecmaecTimeToFrequencyDomain(block.data(), work, spec, &sum), 0);
    EXPECT_EQ(sum, 0u);
    for (uint16_t v : spec) EXPECT_EQ(v, 0);

    block[70] = -1;
    // A magnitude of 1 can be shifted left 14 times, to 16384, and still fit a signed 16-bit
    // value.
    EXPECT_EQ(AecmaecTimeToFrequencyDomain(block.data(), work, spec, &sum), 14);

    // A tone centred on bin 8 peaks there; the sum is the sum of the magnitudes.
    for (int i = 0; i < 128; ++i) block[i] = static_cast<int16_t>(1000 * std::sin(2 * kPi * 8 * i / 128));
    const int shift = AecmaecTimeToFrequencyDomain(block.data(), work, spec, &sum);
    // The peak of 1000 becomes 32000 after five shifts; a sixth would leave the 16-bit range.
    EXPECT_EQ(shift, 5);
    uint32_t total = 0;
    int peak = 0;
    for (int k = 0; k < 65; ++k) {
        total += spec[k];
        if (spec[k] > spec[peak]) peak = k;
    }
    EXPECT_EQ(total, sum);
    EXPECT_EQ(peak, 8);
}

// Each block moves the mean bit-error count of every delay whose far word has bits set toward its
// bit errors, by 2^-(13 - 3 popcount / 16) rounded toward zero, and reports the smallest and largest
// means: checked entry by entry against that rule over random words (sparse and dense, silent far
// words among them) for history lengths that do not fill whole registers.
TEST(DelayEstimator, MeansFollowTheBitErrorsEntryByEntry) {
    // 300 and 500 leave four entries after whole registers of eight and 13 leaves five, so where
    // AVX2 is used both its register loop and its scalar tail are checked.
    for (int history : {300, 500, 13}) {
        SCOPED_TRACE(history);
        Estimator e(history);
        AecmBinaryDelayEstimator* b = e.w->binary_handle;
        std::vector<int32_t> means(b->mean_bit_counts, b->mean_bit_counts + history);
        std::vector<uint32_t> far(static_cast<size_t>(history), 0);
        uint32_t seed = 77;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed;
        };
        for (int block = 0; block < 400; ++block) {
            uint32_t farWord = next();
            if (block % 7 == 0) farWord = 0;
            // ANDing three random words leaves about 4 of 32 bits set, which exercises the slowest
            // shifts.
            if (block % 5 == 1) farWord &= next() & next();
            // Every third near word differs from the current far word in only about four bits, so
            // delay 0 sees low error counts as well as random ones.
            const uint32_t nearWord = block % 3 == 0 ? farWord ^ (next() & next() & next()) : next();
            // Mirrors the estimator's history: newest first, at a fixed length.
            far.insert(far.begin(), farWord);
            far.pop_back();
            ZOFT_iProcessBinarySpectrum(b, farWord, nearWord);
            int32_t best = 16384, worst = 0;
            for (int i = 0; i < history; ++i) {
                const int errors = std::popcount(nearWord ^ far[static_cast<size_t>(i)]);
                ASSERT_EQ(b->bit_counts[i], errors) << block << " " << i;
                const int fc = std::popcount(far[static_cast<size_t>(i)]);
                if (fc > 0) {
                    const int32_t diff = errors * 512 - means[static_cast<size_t>(i)];
                    const int shift = 13 - (3 * fc >> 4);
                    // Negating around the shift rounds toward zero by another route than the
                    // estimator's bias: -5120 at shift 10 gives -(5120 >> 10) = -5.
                    means[static_cast<size_t>(i)] += diff < 0 ? -((-diff) >> shift) : diff >> shift;
                }
                ASSERT_EQ(b->mean_bit_counts[i], means[static_cast<size_t>(i)]) << block << " " << i;
                best = std::min(best, means[static_cast<size_t>(i)]);
                worst = std::max(worst, means[static_cast<size_t>(i)]);
            }
            ASSERT_EQ(b->last_best, best);
            ASSERT_EQ(b->last_worst, worst);
        }
    }
}

TEST(DelayEstimator, BinarySpectrumSeedsThresholdsOnlyFromNonZeroSpectra) {
    Estimator e(300, 8000);
    std::vector<uint16_t> zero(65, 0), spec(65, 0);
    int32_t thr[65] = {};
    int32_t init = 0;
    EXPECT_EQ(BinarySpectrumFix(e.w, zero.data(), thr, 0, &init), 0u);
    EXPECT_EQ(init, 0);
    spec[12] = 100;  // first bit at 8000 Hz
    spec[43] = 100;  // last bit
    BinarySpectrumFix(e.w, spec.data(), thr, 0, &init);
    EXPECT_EQ(init, 1);
    // Seeded at half, then moved a sixteenth towards the value: still below it, so the bits set.
    EXPECT_EQ(thr[12], (100 << 15 >> 1) + ((100 << 15) - (100 << 15 >> 1)) / 16);
    // Bins 12 and 43 are bits 0 and 31 of the 8000 Hz band. The zero bins between them keep
    // threshold 0, and 0 > 0 sets no bit.
    EXPECT_EQ(BinarySpectrumFix(e.w, spec.data(), thr, 0, &init), 0x80000001u);
}

TEST(DelayEstimator, SilentFarEndNeverValidates) {
    Estimator e(300);
    std::vector<uint16_t> zero(65, 0), near(65, 0);
    for (int k = 0; k < 65; ++k) near[k] = static_cast<uint16_t>(100 + 37 * k % 50);
    // Every far word is zero, so no mean is updated and no candidate is considered, whatever the
    // near end holds; the delay stays at its initial -2.
    for (int b = 0; b < 400; ++b)
        EXPECT_EQ(AecmaecDelayEstimatorProcess(e.w, zero.data(), 0, near.data(), 0), -2);
}

TEST(DelayEstimator, FindsTheLagOfADelayedFarEnd) {
    for (int delay : {0, 7, 42}) {
        SCOPED_TRACE(delay);
        Estimator e(300);
        // Random spectra, the near end repeating the far end `delay` blocks later.
        std::vector<std::vector<uint16_t>> far;
        uint32_t seed = 12345;
        int last = -2;
        for (int b = 0; b < 600; ++b) {
            std::vector<uint16_t> s(65);
            for (auto& v : s) {
                seed = seed * 1664525u + 1013904223u;
                // Values run from 50 to 2049 and are never zero, so the first block seeds every
                // threshold in the band.
                v = static_cast<uint16_t>(50 + (seed >> 20) % 2000);
            }
            // Stored before near is bound, so delay 0 finds its own block and no push_back moves
            // the storage while the reference is in use.
            far.push_back(s);
            const auto& near = b >= delay ? far[b - delay] : far[0];
            last = AecmaecDelayEstimatorProcess(e.w, far.back().data(), 3, near.data(), 3);
        }
        EXPECT_EQ(last, delay);
    }
}

}  // namespace

namespace {

// Histogram value of the old delay 40 when a new candidate has 10 and 30 hits in a row.
std::pair<float, float> OldDelayHistogramAfterMove(int newDelay) {
    Estimator e(100);
    AecmBinaryDelayEstimator* b = e.w->binary_handle;
    std::vector<uint32_t> far;
    uint32_t seed = 1;
    float at10 = -1, at30 = -1;
    for (int t = 0; t < 8000 && at30 < 0; ++t) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t word = seed;
        seed = seed * 1664525u + 1013904223u;
        word ^= seed >> 7;
        far.push_back(word);
        // The first 3000 blocks settle delay 40; after that the echo jumps to newDelay.
        const int delay = t < 3000 ? 40 : newDelay;
        ZOFT_iProcessBinarySpectrum(b, word, t >= delay ? far[t - delay] : 0);
        if (t == 2999) {
            EXPECT_EQ(b->last_delay, 40);
        }
        if (t < 3000 || b->last_candidate_delay != newDelay) continue;
        // A broken run restarts candidate_hits and at10 is taken again, so both readings come from
        // one run. If 30 hits are never reached, at30 stays -1 and the caller's ASSERT_GT fails.
        if (b->candidate_hits == 10) at10 = b->histogram[40];
        if (b->candidate_hits == 30) at30 = b->histogram[40];
    }
    return {at10, at30};
}

TEST(DelayEstimator, OldDelayFadesAfterTenHitsOfASmallerDelayOnly) {
    const auto [smaller10, smaller30] = OldDelayHistogramAfterMove(10);
    const auto [larger10, larger30] = OldDelayHistogramAfterMove(70);
    ASSERT_GT(smaller30, 0.0f);
    ASSERT_GT(larger30, 0.0f);
    // A smaller candidate stops protecting the old delay after 10 hits, a larger one after 1000.
    EXPECT_GT(smaller10 - smaller30, 10 * (larger10 - larger30));
    // Twenty blocks lie between the two readings, so more than 2.0 means an average loss above 0.1
    // per block.
    EXPECT_GT(smaller10 - smaller30, 2.0f);
}

}  // namespace
