/*
 * Builds repeatable echo test signals by convolving generated speech with a synthetic room
 * response; the fixed random seeds make equal arguments give equal noise and reflections.
 */
#include "testing/echo_path.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "testing/signals.h"

namespace vyx::testing {

std::vector<float> RoomResponse(int rate) {
    std::mt19937 rng(21);
    std::normal_distribution<float> g(0.0f, 1.0f);
    const int len = rate * 60 / 1000, direct = rate * 4 / 1000;
    std::vector<float> h(static_cast<size_t>(len), 0.0f);
    h[direct] = 0.6f;
    // Amplitude falls by a factor of 1000, or 60 dB, over 150 ms; the response is cut 56 ms after
    // the direct sound, at about 0.076 of its starting envelope.
    const float decay = std::log(1000.0f) / (0.15f * static_cast<float>(rate));
    for (int i = direct + 1; i < len; ++i)
        h[i] = 0.15f * g(rng) * std::exp(-decay * static_cast<float>(i - direct));
    return h;
}

EchoScene MakeEchoScene(int rate, int seconds, int latencyMs, float noise) {
    EchoScene e;
    e.far = SpeechLike(rate, static_cast<size_t>(rate) * seconds, 8);
    const std::vector<float> h = RoomResponse(rate);
    std::mt19937 rng(5);
    std::normal_distribution<float> n(0.0f, noise);
    const size_t latency = static_cast<size_t>(rate) * latencyMs / 1000;
    e.mic.resize(e.far.size());
    for (size_t i = 0; i < e.far.size(); ++i) {
        float acc = n(rng);
        // The bound keeps the unsigned index from wrapping below zero. At 48000 Hz and 40 ms, the
        // direct sound first arrives at sample 1920 + 192 = 2112.
        for (size_t k = 0; k < h.size() && latency + k <= i; ++k) acc += h[k] * e.far[i - latency - k];
        e.mic[i] = static_cast<int16_t>(std::clamp(acc, -32768.0f, 32767.0f));
    }
    return e;
}

}  // namespace vyx::testing
