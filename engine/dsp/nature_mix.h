#pragma once
// The nature mix: up to 40 int16 inputs summed with per-input gains and kept under full scale by
// the dynamics, with a 10-frame look-ahead so the gain reacts before a peak arrives.
#include <cstdint>

#include "engine/dsp/delay_line.h"
#include "engine/dsp/dynamics.h"
#include "engine/dsp/level_meter.h"

inline constexpr int kVyxNatureMixMaxInputs = 40;
inline constexpr int kVyxNatureMixMaxSamples = 2112;

struct VYX_NatureMix_memory {
    VYX_Dynamic_memory dynamic;
    VYX_Level_memory level;
    VYX_DelayInt_memory lookAheadLine;
    int32_t lookAheadFrames;  // sample frames, 10
    int32_t reserved;
    int32_t configuredChannels;
    int32_t configuredRate;  // Hz
    int32_t channels;        // set by the caller: 1, or 2 interleaved
    int32_t rate;            // set by the caller, Hz
    int32_t bypass;          // 1: sum with saturation only
    int32_t inputs;          // 1..40
    float gains[kVyxNatureMixMaxInputs];
    int32_t lookAhead;  // -1 off
    int32_t preset;
};

// Configures a general mixer from channels, rate, inputs and preset.
void VYX_NatureMixCalcu_API(VYX_NatureMix_memory* m);

// Configures the virtual-microphone variant (slower meter fall, hard limit, its own presets).
void VYX_NatureMixCalcu_API_ForVMic(VYX_NatureMix_memory* m);

// Mixes count samples of each input (interleaved when stereo, at most 2112) into out.
// levelsOrDebug (one float per frame, may be null) receives the levels with the look-ahead off,
// the dynamics' debug output with it on.
void VYX_NatureMixRun_API(VYX_NatureMix_memory* m, const int16_t* const* inputs, int count, int16_t* out,
                          float* levelsOrDebug);
