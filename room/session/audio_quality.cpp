/*
 * Estimates speech quality from break counts, codec, sample rate and bit rate. GetAvgAudioQuality
 * turns the breaks into a base score, scales codec-specific curves over the normalised bit rate by
 * it, and packs both results into one value. The multi functions then combine such values and
 * flags over several members. Scores are fractions up to 4.5 while being computed and whole tenths
 * once packed. The only shared state is the last quality value, which the scoring functions don't
 * touch.
 */
#include "room/session/audio_quality.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace korvane::av {
namespace {

// The steps of these tables must stay in ascending order, since the lookup takes the first one
// that is large enough.
constexpr int ArrayAudioRateAAC[] = {16000, 24000, 32000, 48000, 64000};
constexpr int ArrayAudioRateSILK[] = {10000, 13000, 16000, 20000, 25000, 30000};
constexpr int ArrayAudioRateOPUS[] = {10000, 12000, 13000, 15000, 18000, 20000};

constexpr double kMaxQuality = 4.5;
constexpr uint32_t kMaxTenths = 45;
constexpr uint8_t kMaxFlags = 7;

// Starts at 0, so a reader can tell from -1 that AudioDecInit has run.
std::atomic<int> g_lastAudioQuality{0};

double Clamp60(double v) {
    return std::clamp(v, 0.0, 60.0);
}

// Truncates a score in tenths and clamps it to 0..45.
uint32_t Tenths(double v) {
    // The cast drops the fraction before clamping, and a negative score becomes 0.
    const int t = static_cast<int>(v);
    return static_cast<uint32_t>(std::clamp(t, 0, static_cast<int>(kMaxTenths)));
}

}  // namespace

void AudioDecInit() {
    g_lastAudioQuality = -1;
}

int AudioDecLastQuality() {
    return g_lastAudioQuality.load();
}

double CalSmallBreak(double n) {
    return (std::log10(n + 8.0048) * 250.1736 - 228.0361) * 0.5;
}

double CalLargeBreak(double x) {
    return 431.9825 + 21.3218 * std::fabs(std::sqrt(x)) - 92.9072 * x + 53.1527 * std::pow(x, 1.5) -
           14.4042 * x * x + 1.847 * std::pow(x, 2.5) - 0.0899 * x * x * x;
}

int BitrateNomalized(int codec, int sampleRate, float bitRate) {
    if (sampleRate <= 0 || bitRate <= 0) return 0;
    const int target = static_cast<int>(std::floor(bitRate + 500));
    const int* table = ArrayAudioRateOPUS;
    if (sampleRate == 48000)
        table = ArrayAudioRateAAC;
    else if (codec == kAudioCodecSilk)
        table = ArrayAudioRateSILK;
    // Below 16000 Hz just the first three steps are searched. The other lengths match the table
    // sizes, 5 for the 48000 Hz table and 6 for the other two, and must change with them.
    const int length = sampleRate == 48000 ? 5 : (sampleRate >= 16000 ? 6 : 3);
    // A target above the searched steps is kept as it is and limited by the cap. Opus at 16000 Hz
    // with 12300 bit/s looks for 12800 and gets 13000; with 20000 it looks for 20500, finds no
    // step and is capped at 20000.
    int value = target;
    for (int i = 0; i < length; ++i) {
        if (table[i] >= target) {
            value = table[i];
            break;
        }
    }
    int cap = 20000;
    if (sampleRate == 48000)
        cap = 64000;
    else if (codec == kAudioCodecSilk)
        cap = sampleRate < 16000 ? 16000 : 30000;
    return std::min(value, cap);
}

uint32_t GetAvgAudioQuality(int codec, int sampleRate, int /*index*/, float bitRate, int /*unused*/,
                            float largeBreaks, float smallBreaks, uint8_t& flags) {
    const double x = Clamp60(3.0 * largeBreaks);
    const double y = Clamp60(3.0 * smallBreaks);
    // In kbit/s, the unit of the curves below; 0 means the rate is unknown, which is why they test
    // r > 0.
    const float r = static_cast<float>(BitrateNomalized(codec, sampleRate, bitRate)) / 1000.0f;
    // Without breaks the two terms give about 431.98 + 1.02 = 433, a score of 4.33.
    const double q = std::clamp((CalLargeBreak(x) - CalSmallBreak(y)) / 100.0, 0.0, kMaxQuality);
    unsigned f8 = flags;
    if (r > 0 && 10 * q < 33) f8 |= 1;
    int B = static_cast<int>(10 * q);
    // Scales the codec curves by the break score: about 1 without breaks, falling towards 0 as
    // breaks increase.
    const double f = q >= 4.34 ? 1.0 : q / 4.33;
    const double rd = r;
    int K = 0;
    if (sampleRate > 16000) {
        // Above 16000 Hz the codec score equals the break score unless a 48000 Hz curve replaces
        // it.
        K = B;
        if (codec == kAudioCodecHeAacV2 || sampleRate == 48000) {
            if (sampleRate == 48000 && r > 0)
                K = static_cast<int>(10 * f *
                                     (9.311e-6 * rd * rd * rd - 0.001563 * rd * rd + 0.09133 * rd + 2.093));
            if (r < 24 && r > 0) f8 |= 4;
        }
    } else if (codec == kAudioCodecSilk) {
        if ((sampleRate == 8000 || sampleRate == 12000) && r > 0) {
            K = static_cast<int>(10 * f * (0.085 * rd - 0.002457 * rd * rd + 2.787));
            // For SILK with a known rate, B is replaced by a curve too, so it no longer depends on
            // breaks alone.
            B = static_cast<int>(10 * f *
                                 (-1.8545e-6 * std::pow(rd, 4) + 2.7059e-4 * rd * rd * rd - 0.0144 * rd * rd +
                                  0.3322 * rd + 1.2479 - 0.3306));
            f8 |= 2;
        } else if (sampleRate == 16000 && r > 0) {
            K = static_cast<int>(10 * f *
                                 (1.841e-4 * rd * rd * rd - 0.01369 * rd * rd + 0.3438 * rd + 1.558));
            B = static_cast<int>(10 * f * (-8.48e-4 * rd * rd + 0.069 * rd + 3.0029));
        } else {
            B = 0;
            K = 0;
        }
        if (r < 16 && r > 0) f8 |= 4;
    } else if (codec == kAudioCodecOpus) {
        // At other sample rates or an unknown bit rate, the codec score for Opus stays 0 while B
        // keeps the break score.
        if (sampleRate == 16000 && r > 0)
            K = static_cast<int>(10 * f *
                                 (-1.077e-4 * std::pow(rd, 4) + 0.007448 * rd * rd * rd - 0.1929 * rd * rd +
                                  2.257 * rd - 6.219));
        if (r < 13 && r > 0) f8 |= 4;
    } else {
        K = B;
    }
    // Bits passed in are kept. This is a cap and not a mask, so an incoming 8 comes out as 7.
    flags = static_cast<uint8_t>(std::min<unsigned>(f8, kMaxFlags));
    // Opus at 16000 Hz with 20000 bit/s and no breaks gives B = 43 and K = 41, packed as 43 * 256
    // + 41 = 11049.
    return (Tenths(B) << 8) | Tenths(K);
}

uint32_t GetMultiAudioQuality(int count, const uint32_t* weights, const uint32_t* qualities, bool& valid) {
    valid = false;
    if (count < 1 || !weights || !qualities) return 0;
    uint32_t w = 0;
    uint32_t sb = 0;
    uint32_t sc = 0;
    for (int i = 0; i < count; ++i) {
        w += weights[i];
        // The two scores are averaged separately, because a mean of packed values would let B
        // spill into K. Weights 1 and 3 with B of 40 and 20 give 100 / 4 = 25.
        sb += weights[i] * (qualities[i] >> 8);
        sc += weights[i] * (qualities[i] & 0xFF);
    }
    // Prevents a division by zero; valid stays false, which sets this 0 apart from a real score of
    // 0.
    if (w < 1) return 0;
    sb = std::min(sb / w, kMaxTenths);
    sc = std::min(sc / w, kMaxTenths);
    valid = true;
    return (sb << 8) | sc;
}

uint8_t GetMultiQualityLow(const uint8_t* flags, int count, int /*unused*/) {
    if (count < 1 || !flags) return 0;
    int n[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < 3; ++b)
            if (flags[i] & (1u << b)) ++n[b];
    uint8_t out = 0;
    for (int b = 0; b < 3; ++b)
        if (2 * n[b] >= count) out |= static_cast<uint8_t>(1u << b);
    return out;
}

}  // namespace korvane::av
