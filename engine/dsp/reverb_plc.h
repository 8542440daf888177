#pragma once
// Reverberant loss concealment: the last good audio rings out through a short reverberator whose
// dry and wet gain curves follow the loss pattern; the reverberator's settings follow the
// recent loss rate.
#include <cstdint>

#include "engine/dsp/delay_line.h"
#include "engine/dsp/level_meter.h"
#include "engine/dsp/reverb.h"

inline constexpr int kVyxCurveLen = 2048;
inline constexpr int kVyxCurves = 18;  // dry and wet curve of events 0..8

struct VYX_PlcCurveSet {
    float curves[kVyxCurves][kVyxCurveLen];
    float points[18];     // end-point gains P0..P17
    float triples[3][3];  // per loss stage: T60 (ms), first and second all-pass delay (ms)
};

enum VYX_PlcLossLevel : int32_t { kVyxPlcLowLoss = 0, kVyxPlcMediumLoss = 1, kVyxPlcHighLoss = 2 };

struct ReverbPlcState {
    int32_t channels;
    int32_t rate;              // Hz
    int32_t frame;             // samples per channel per call (at most 1056)
    float frameSeconds;        // 0.005
    float lineSeconds[2];      // 0.003 and 0.004
    VYX_Delay_memory inDelay;  // 5 ms
    VYX_Level_memory meter;
    float levelFloor;  // dB
    float levelRing[40];
    int32_t levelIndex;
    int32_t trackLevel;  // update the floor itself (not when the hybrid does it)
    // The last three frames were good (1) or lost (0), newest first; a zeroed record starts with
    // all three lost, so the first good frames are events 7 and 8.
    int32_t good1, good2, good3;
    uint8_t lossRing[200];  // 1 for a lost frame; zero-initialised means all good
    int32_t lossRingIndex;
    int32_t lossSum;
    int32_t lossLevel;         // VYX_PlcLossLevel chosen by the loss rate
    int32_t settingsLevel;     // VYX_PlcLossLevel now applied
    VYX_PlcCurveSet startSet;  // start-up curves (s2 = 0.003)
    VYX_PlcCurveSet mainSet;   // main curves (s2 = 0.004)
    int32_t mainSetActive;     // set by the first normal frame or first loss after a good frame
    VYX_Reverb_memory reverb;
};

// Writes the low-loss settings (end points and triples of both sets).
void VYX_reverbPLCSettings_API_demo(ReverbPlcState* r);
// Writes the high-loss settings.
void VYX_PLCSettings_API_demo_highlossrate(ReverbPlcState* r);
// Writes the medium settings: high-loss end points with T60 470 ms and first all-pass 1.5 ms.
void VYX_PLCSettings_API_demo_mediumlossrate(ReverbPlcState* r);

// Sizes the input delay, configures the level meter and builds both curve sets.
void VYX_reverbPLCCalcu_API(ReverbPlcState* r);

// Conceals (good = 0) or passes (good = 1) one frame of count samples (all channels).
void VYX_reverbPLCRun_API(ReverbPlcState* r, const int16_t* in, int count, int16_t* out, int good);

// Builds a curve set for frames of n samples at a rate from its end points; s1, s2 in seconds.
void VYX_OverlapLine(VYX_PlcCurveSet* set, int n, int rate, float s1, float s2);

// Updates a level floor from one frame level (dB): falls at once, else the minimum of 40 frames.
void VYX_PlcTrackLevel(float* floor, float* ring, int32_t* index, float level);
