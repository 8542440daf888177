#pragma once
// Plain mixing interface over the nature mix: weighted sum of up to 19 int16 inputs with level
// control and limiting, used by local recording and the observer's mix managers.
#include <cstdint>

// Allocates an uninitialised mixer state into *state (call MIXReset_API next); 0, or -1 when
// memory is short or state is null.
int MIXCreate_API(void** state);

// Frees a mixer state; -1 for null, else 0.
int MIXFree_API(void* state);

// Level floor -150 dB, unit gains, look-ahead history cleared.
int MIXReset_API(void* state);

// Configures the mixer: -1 for a rate outside 1..48000 Hz, -3 for a count outside 1..19 (the
// weights are then not read); else 0. Mode 2 when several inputs have a weight above 1.0.
int MIXCalcu_API(void* state, int sampleRate, int channels, int count, const float* weights);

// Mixes `samples` int16 values of each of the configured inputs into out; returns 0.
int MIXRun_API(void* state, const int16_t* const* inputs, int samples, int16_t* out);
