#pragma once
// Echo: one feedback delay line, optionally with a sine-modulated delay (vibrato, flanging,
// chorus-like effects). Mono or interleaved stereo.
#include <cstdint>

#include "engine/dsp/generator.h"

inline constexpr int kVyxEchoHistory = 14496;  // samples per channel: delay + depth + block
inline constexpr int kVyxEchoMaxFrame = 1056;

struct VYX_EchoChannel {
    int16_t inHistory[kVyxEchoHistory];  // newest at the end
    float lineHistory[kVyxEchoHistory];  // newest at the end
};

struct VYX_Echo_memory {
    VYX_Generator_memory modulator;  // sine of the delay modulation
    VYX_EchoChannel ch[2];
    int32_t delaySamples;  // derived
    int32_t channels;      // 1 or 2
    int32_t rate;          // Hz
    float wet;             // a
    float feedback;        // b
    float dry;             // c, used only with modulation
    float delayMs;
    float depthMs;       // modulation depth
    float modFrequency;  // Hz
};

// Derives the delay in samples and the modulator (amplitude rate * depth / 1000 samples).
void VYX_EchoCalcu_API(VYX_Echo_memory* m);

// Processes n samples (all channels, at most 1056 per channel); in may equal out. Other channel
// counts, or a delay plus depth beyond the history, write nothing.
void VYX_EchoRun_API(VYX_Echo_memory* m, const int16_t* in, int n, int16_t* out);

// Fixed delay: w[t] = x[t-D] + b w[t-D], y[t] = x[t] + a w[t].
void QDSPiir_xDyD_2(int16_t* y, const int16_t* x, int n, float* lineHistory, int16_t* inHistory, int D,
                    float a, float b);

// Per-sample delays: w[t] = x[t-D_t] + b w[t-D_t], y[t] = c x[t] + a w[t].
void QDSPiir_xyD_Dn_2(int16_t* y, const int16_t* x, int n, float* lineHistory, int16_t* inHistory,
                      const int32_t* delays, float a, float b, float c);
