#pragma once
// Energy-based voice activity: a noise-floor tracker, the decision with hang-over, and the
// caller-owned detector built on them. Levels in dB re int16 full scale.
#include <cstdint>

#include "engine/dsp/level_meter.h"

struct VYX_VAD_memory {
    VYX_Level_memory meter;  // configured by the owner (rate, channels, fall time)
    float floor;             // noise floor, dB
    int32_t windowIndex;
    float window[100];
    int32_t decision;  // 1 speech
    float peak;        // last frame's peak level, dB
    float mean;        // last frame's mean level, dB
    int32_t hang;      // hang-over frames left
    int32_t channels;  // 1 or 2
};

// One update of the noise floor from a frame level: falls at once, rises by at most 7 dB per
// W frames, ignores drop-outs and speech.
void VYX_noise_db3(float* floor, int* index, float* window, int W, float level);

// 1 when the frame counts as speech (with hang-over), else 0; *state receives the raw decision.
// firstHalf, secondHalf: mean levels of the frame's halves; mean: their average (dB).
int VYX_AGCVAD(int* state, int* hang, float floor, float firstHalf, float secondHalf, float mean);

// Floor 0, decision 1, levels -95 dB, hang-over 11; derives the meter's fall.
void VYX_VADReset_API(VYX_VAD_memory* vad);

// Updates the decision from one frame of n int16 values (interleaved when stereo, at most 1056
// per channel); other channel counts or an empty frame leave the state untouched.
void VYX_VADRun_API(VYX_VAD_memory* vad, const int16_t* frame, int n);
