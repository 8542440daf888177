/*
 * Generates repeatable 16-bit test signals and measures how closely a processed copy matches its
 * source. The generators depend only on their arguments, so a test gets the same samples on every
 * run. FindDelay estimates by how many samples a decoded signal lags, and its result fits the
 * delay argument of SnrDb, which compares the two at that offset.
 */
#include "testing/signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vyx::testing {

// The result is not clamped, so amplitude must stay within the 16-bit range. At rate 8000 and 1000
// Hz a cycle takes 8 samples, with the peak at sample 2.
std::vector<int16_t> Tone(int rate, double freqHz, size_t samples, double amplitude) {
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2.0 * std::numbers::pi * freqHz * i / rate)));
    }
    return out;
}

std::vector<int16_t> SpeechLike(int rate, size_t samples, uint32_t seed) {
    std::vector<int16_t> out(samples);
    uint32_t noise = seed * 2654435761u + 1;
    double phase = 0.0;
    // Two resonators (formants), each a two-pole filter whose centre moves slowly.
    double y1[2] = {0, 0}, y2[2] = {0, 0};
    for (size_t i = 0; i < samples; ++i) {
        double t = static_cast<double>(i) / rate;
        double pitch = 160.0 + 60.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
        // phase counts pitch cycles and gives one pulse per whole cycle: at 16000 Hz and a pitch
        // of 160, every 100 samples. Subtracting 1 instead of clearing it keeps the fraction, so
        // the pitch does not drift.
        phase += pitch / rate;
        double excitation = 0.0;
        if (phase >= 1.0) {
            phase -= 1.0;
            excitation = 1.0;
        }
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits scale to 0..1, giving noise within ±0.025 beside pulses of 1.
        excitation += 0.05 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
        double centres[2] = {500.0 + 200.0 * std::sin(2.0 * std::numbers::pi * 1.3 * t),
                             1500.0 + 400.0 * std::sin(2.0 * std::numbers::pi * 0.9 * t)};
        double mixed = 0.0;
        for (int f = 0; f < 2; ++f) {
            // A pole radius below 1 makes the resonance die away; at 1 or more it would not.
            double r = 0.97;
            // The cap keeps the centre below half the rate: at 4000 Hz it is 1800, under the 1900
            // the second formant would reach.
            double w = 2.0 * std::numbers::pi * std::min(centres[f], rate * 0.45) / rate;
            double y = excitation + 2.0 * r * std::cos(w) * y1[f] - r * r * y2[f];
            y2[f] = y1[f];
            y1[f] = y;
            mixed += y;
        }
        // Syllables of 250 ms with a short pause between them.
        double syllable = std::fmod(t, 0.3);
        // The half sine starts and ends at zero, so syllables join the 50 ms pauses without a
        // click.
        double envelope = syllable < 0.25 ? std::sin(std::numbers::pi * syllable / 0.25) : 0.0;
        double v = 600.0 * envelope * mixed;
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

std::vector<int16_t> SwayingVoice(int rate, size_t samples) {
    std::vector<int16_t> v(samples);
    double phase = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // Adding up the phase keeps the wave continuous while the pitch sways between 120 and 200
        // Hz. The 20th harmonic then reaches 4000 Hz, so rates of 8000 or less would fold it back.
        phase += 2 * std::numbers::pi * (160.0 + 40.0 * std::sin(2 * std::numbers::pi * 0.7 * t)) / rate;
        double x = 0;
        for (int h = 1; h <= 20; ++h) x += std::sin(h * phase) / h;
        v[i] = static_cast<int16_t>(
            std::lrint(4000.0 * (0.7 + 0.3 * std::sin(2 * std::numbers::pi * 3.0 * t)) * x));
    }
    return v;
}

double SnrDb(std::span<const int16_t> reference, std::span<const int16_t> decoded, size_t delay) {
    double signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < reference.size() && i + delay < decoded.size(); ++i) {
        double r = reference[i];
        double d = decoded[i + delay];
        signal += r * r;
        noise += (r - d) * (r - d);
    }
    // Tested first, so identical signals, silence on both sides and an empty overlap all give 200.
    // Otherwise a noise energy of one hundredth of the signal gives 20 dB.
    if (noise <= 0.0) return 200.0;
    if (signal <= 0.0) return -200.0;
    return 10.0 * std::log10(signal / noise);
}

size_t FindDelay(std::span<const int16_t> reference, std::span<const int16_t> decoded, size_t maxLag) {
    size_t best = 0;
    double bestScore = -1e300;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double score = 0.0;
        for (size_t i = 0; i < reference.size() && i + lag < decoded.size(); ++i) {
            score += static_cast<double>(reference[i]) * decoded[i + lag];
        }
        // The strict comparison keeps the smallest lag among equals, so silent or empty input
        // gives 0.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

double Rms(std::span<const int16_t> pcm) {
    if (pcm.empty()) return 0.0;
    double sum = 0.0;
    for (int16_t s : pcm) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / pcm.size());
}

}  // namespace vyx::testing
