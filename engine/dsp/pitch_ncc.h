#pragma once
// Pitch detection by normalised cross-correlation over 160-sample blocks (8000 Hz: lags 20..147).
#include <cstdint>

#include "engine/dsp/filter.h"

struct PitchNccState {
    float score;                // the last decision score
    VYX_Filter_memory filter1;  // cascaded pre-filters, set by the owner
    VYX_Filter_memory filter2;
    int16_t prev[160];  // the previous filtered block
    int16_t cur[160];   // the newest filtered block
    float minLevel;     // dB; quieter blocks give no pitch
    int32_t enabled;
    float minScore;
};

// Loads the two pre-filters (a 5th-order low-pass to about 850 Hz, then a 9-point moving average)
// and the thresholds: blocks at or below minLevel dB, or scoring at or below minScore, give no pitch.
// Histories are left as they are.
void VYX_PitchNccSetup(PitchNccState* pnc, float minLevel, float minScore);

// Pitch lag (samples, 0 when none) and block level (dB) of one 160-sample block.
void VYX_pitch_NCCRun_API(PitchNccState* pnc, const int16_t* block, int* lag, float* levelDb);

// Normalised cross-correlation of the 160 samples at x with those lag samples earlier (x[-lag]
// must be readable); *energy receives the product of the two energies.
float VYX_QDSP_NCCF(const int16_t* x, int lag, double* energy);
