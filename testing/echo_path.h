#pragma once
// A generated acoustic echo path: far-end speech through a small room's impulse response,
// delayed by the loudspeaker-to-microphone latency, plus near-end noise at the microphone.
#include <cstdint>
#include <vector>

namespace vyx::testing {

struct EchoScene {
    std::vector<int16_t> far;  // loudspeaker signal
    std::vector<int16_t> mic;  // microphone signal: echo plus noise
};

// Impulse response of a small room at `rate` Hz: direct sound after 4 ms, then exponentially
// decaying reflections (reverberation time 150 ms), 60 ms long.
std::vector<float> RoomResponse(int rate);

// `seconds` of far-end speech and its echo arriving `latencyMs` late, with Gaussian noise of
// standard deviation `noise` (16-bit units) at the microphone.
EchoScene MakeEchoScene(int rate, int seconds, int latencyMs = 40, float noise = 30.0f);

}  // namespace vyx::testing
