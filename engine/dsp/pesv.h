#pragma once
// Speech-level statistics: a histogram of the levels of speech frames, read as one level and a
// loudness score (published by the engine as "PESV1.0").
#include <cstdint>

#include "engine/dsp/filter.h"
#include "engine/dsp/level_meter.h"
#include "engine/dsp/vad.h"

struct VYX_PESV_memory {
    VYX_LevelHistogram hist;  // producer[0]: window sum, producer[1..5]: ring of frame sums
    int32_t ringIndex;
    int32_t rateCopy;
    int32_t windowLength;  // 3 frames
    VYX_Level_memory meter;
    VYX_VAD_memory vad;
    int32_t vadChannels;
    int32_t vadRate;
    VYX_DCC_memory dcc;
    int32_t dccRate;
    int32_t channels;   // set by the owner before VYX_PESVResetCalcu_API
    int32_t rate;       // set by the owner, Hz
    int32_t dcRemoval;  // 1: remove DC in place before analysis
};

// Resets the statistics and configures detector, meters and DC removal from channels and rate.
void VYX_PESVResetCalcu_API(VYX_PESV_memory* p);

// The windowed speech level (dB) of this frame of n int16 values, or 0 when it is not speech.
float VYX_PESVRun_API(VYX_PESV_memory* p, int16_t* frame, int n);

// level: the histogram's representative level (dB); score: its loudness score; out2: -150;
// out3: 0.
void VYX_PESV_API(const VYX_PESV_memory* p, float* level, float* score, float* out2, float* out3);

// The loudness score of a level in dB (piecewise linear, 0 at -150 dB, 4.4 at -2.5 dB).
float VYX_PESVScore(float level);
