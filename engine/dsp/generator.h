#pragma once
// Calibrated test and comfort signals, frame by frame: white noise (Gaussian-like or uniform),
// pink, brown and low-passed noise, a sine tone and a linear sweep, written alone or mixed into
// (the tone also multiplied onto) the caller's frame.
#include <cstdint>

struct VYX_Generator_memory {
    int32_t seed;        // noise state; set by the caller before the first run
    uint32_t sweepPos;   // samples produced by the sweep
    int16_t inHist[30];  // shaping-filter input history
    float outHist[30];   // shaping-filter output history
    float phase;         // tone phase, radians
    int32_t phaseStarted;
    int32_t reserved;
    const float* B;  // shaping numerator
    const float* A;  // shaping denominator (A[0] = 1)
    int32_t na;
    int32_t nb;
    float amplitude;        // linear sample value (derived)
    float increment;        // radians per sample (derived)
    int32_t kind;           // 0..10, see VYX_GeneratorCalcu_API
    float level;            // dB
    float frequency;        // Hz (tone)
    float phaseOrDuration;  // tone: start phase (radians); sweep: duration (s)
    int32_t rate;           // Hz
    int32_t channels;       // 1 mono, otherwise interleaved stereo with both channels equal
    int32_t mixMode;        // tone with input: 0 add, 1 multiply
};

// Derives amplitude, increment and shaping filter from kind, level, frequency, phase-or-duration
// and rate. Kinds: 0/1 Gaussian-like/uniform white, 2/3 pink, 4/5 brown, 6/7 low-passed noise,
// 8 sine tone, 9 linear sweep from 0 to rate/2, 10 speech-shaped noise (8000, 16000, 24000,
// 32000, 44100 or 48000 Hz; other rates keep the record's table and amplitude). Other kinds
// configure and produce nothing.
void VYX_GeneratorCalcu_API(VYX_Generator_memory* m);

// Produces count samples (all channels) into out, added to (or for the tone in mode 1
// multiplied onto) in when in is not null.
void VYX_GeneratorRun_API(VYX_Generator_memory* m, const int16_t* in, int count, int16_t* out);

// A mono tone into 32-bit samples: amplitude * sine(phase) + offset, truncated.
void VYX_GeneratorSINmonoRun_API_f(VYX_Generator_memory* m, int32_t* out, int count, float offset);

// Direct-form IIR with carried histories, output saturated to int16.
void VYX_iirtmp(int16_t* out, const int16_t* in, int count, float* outHist, int16_t* inHist, const float* B,
                int nb, const float* A, int na);

// Shaping tables.
extern const float VYX_bpink[6];
extern const float VYX_apink[6];
extern const float VYX_bbrown[11];
extern const float VYX_abrown[11];
extern const float VYX_bbut[2];
extern const float VYX_abut[2];
// Speech-shaped noise: numerator and the per-rate all-pole denominators (order 20).
extern const float VYX_ball[1];
extern const float VYX_a8[21];
extern const float VYX_a16[21];
extern const float VYX_a24[21];
extern const float VYX_a32[21];
extern const float VYX_a441[21];
extern const float VYX_a48[21];
