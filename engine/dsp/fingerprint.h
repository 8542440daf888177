#pragma once
// Audio fingerprints for delay finding: a sub-fingerprint extractor (one 32-bit word per 64-sample
// hop from the change over time of 33 log-spaced band energy differences) and a matcher that
// searches the lag between a reference and an observed signal by the smallest bit-error count.
#include <cstdint>

#include "engine/dsp/delay_line.h"
#include "engine/dsp/generator.h"
#include "engine/dsp/level_meter.h"
#include "engine/dsp/owas.h"
#include "engine/dsp/real_fft.h"
#include "engine/dsp/resample.h"

inline constexpr int kVyxFpHistory = 105600;  // words kept at most per history
inline constexpr int kVyxFpBands = 33;
inline constexpr int kVyxFpHop = 64;        // samples at the fingerprint rate per word
inline constexpr int kVyxFpFrame = 256;     // analysis frame, samples
inline constexpr int kVyxFpRingMax = 130;   // activity ring, hops
inline constexpr int kVyxFpScratch = 4096;  // resampled samples per internal pass

struct AHRAFS {
    VYX_Reframe_buffer reframe;  // samples at fpRate waiting for a full hop
    VYX_Resample_memory resampler;
    OWAS owas;
    VYX_ZOFT_RealFFT_memory fft;
    VYX_Level_memory level;
    int32_t warm;  // samples seen until the first full frame, stops at 256
    float prevBands[kVyxFpBands];
    int32_t edges[kVyxFpBands + 1];  // band edges, FFT bins
    double frameSeconds;
    float maxFreq;                   // Hz, top band edge
    int32_t inRate;                  // Hz, set by the caller
    int32_t fpRate;                  // Hz, derived
    int32_t withLevels;              // 1: one level (dB) per hop too
    int32_t mode;                    // 0, 1 or 2, set by the caller
    int16_t scratch[kVyxFpScratch];  // resampler output of one pass
};

struct FPAUTHENTICATE {
    int32_t activeFlags[kVyxFpRingMax];  // 1 per hop whose reference level exceeded activeLevel
    int32_t ringPos;
    int32_t ringSum;
    float invWindow;  // 1 / ringLength
    int32_t ringLength;
    AHRAFS extRef;  // reference (far end, or the node's own output)
    AHRAFS extObs;  // observed signal (microphone)
    uint32_t refHistory[kVyxFpHistory];
    int32_t refCount;
    uint32_t obsHistory[kVyxFpHistory];
    int32_t obsCount;
    float delayMs;  // reported delay, -123 after reset
    int32_t stableCount;
    int32_t matchedOnce;
    int32_t currentLag;  // words, -123 after reset
    int32_t matchedNow;
    int32_t bestDistance;  // bit errors, 8192 after reset
    float activity;        // share of active hops in the ring, -1 after reset
    int32_t quietCount;
    int32_t loudCount;
    // Settings, written by the owner before FPAUTHENTICATECalcu_API.
    int32_t strictThreshold;  // bit errors (derived)
    int32_t acceptThreshold;  // bit errors (derived)
    int32_t maxLag;           // words (derived)
    int32_t lowBands;         // bands left out at the low end (derived)
    int32_t windowIdle;       // words, before the first match
    int32_t windowQuiet;      // words, matched but the reference has gone quiet
    int32_t windowMatched;    // words, matched and active
    float lowFreq;            // Hz
    int32_t extMode;
    int32_t refRate;  // Hz
    int32_t obsRate;  // Hz
    int32_t window;   // current W, words
    float strictFraction;
    float acceptFraction;
    float activeLevel;  // dB
    float minRefLevel;  // dB
    float minActivity;
    int32_t maxDelayMs;
    int32_t smallStepMs;  // a larger upward move needs 5 more matched blocks
    VYX_Generator_memory dither;
    int32_t ditherSeed;
    int32_t settingsIndex;
    int32_t dist[kVyxFpHistory];  // scratch: bit errors per lag of the last scan
};

// Configures an extractor from inRate, mode and withLevels and clears its state.
void VYX_AHRAFSCalcu_API(AHRAFS* x);

// Appends count samples at inRate; one word per completed hop into words (count in *nwords) and,
// with withLevels, one level (dB) per hop into levels (count in *nlevels). Both counts start at 0.
void VYX_AHRAFSExtractionRun_API(AHRAFS* x, const int16_t* samples, int count, uint32_t* words, int* nwords,
                                 float* levels, int* nlevels);

// Clears the run-time state of the matcher and both extractors.
void FPAUTHENTICATEReset_API(FPAUTHENTICATE* m);

// Configures both extractors and derives window, thresholds and maxLag from the settings.
void FPAUTHENTICATECalcu_API(FPAUTHENTICATE* m);

// Writes the echo canceller's settings row for settingsIndex (0..3, higher take the default) at
// rate Hz, with its dither generator; FPAUTHENTICATECalcu_API must follow.
void FPAUTHENTICATESettings_API(FPAUTHENTICATE* m, int settingsIndex, int rate);

// Matches one block pair (count samples each, at refRate and obsRate): dithers the reference,
// extracts, updates the histories and the lag. Returns the match confidence
// 1 - bestDistance / (W * (32 - lowBands)). The delay is in m->delayMs (negative while unknown).
float FPAUTHENTICATEProcess_API(FPAUTHENTICATE* m, const int16_t* ref, const int16_t* obs, int count);

// Hamming distance over the bits in mask of the observed window (W words) against the reference
// at every offset j = 0..N (dist[j], N + 1 entries; ref holds N + W words).
void VyxFpWindowDistances(const uint32_t* ref, const uint32_t* obs, int W, int N, uint32_t mask, int32_t* dist);
