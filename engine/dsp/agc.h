#pragma once
// Automatic gain control: keeps the capture level of speech in a target range by moving a gain in
// small dB steps with hold times, delivered as a microphone volume word (analog mode), a digital
// gain word, or a boost-step position; a dynamics curve or a noise gate can shape the samples.
// 20 ms int16 frames, mono or interleaved stereo; state in a caller-owned record.
#include <cstdint>

#include "engine/dsp/dynamics.h"
#include "engine/dsp/filter.h"
#include "engine/dsp/level_meter.h"
#include "engine/dsp/nature_mix.h"
#include "engine/dsp/pesv.h"
#include "engine/dsp/pitch_ncc.h"
#include "engine/dsp/resample.h"

// Per-frame exchange with the owner (floats).
struct VYX_AGC_frameinfo {
    float step;  // out: gain step decided in this frame, dB (0 when none)
    float reserved[4];
    float referenceLevel;  // in: reference level, dB
    float externalNoise;   // in: external noise level, dB, used when <= 0 (12345 for none)
};

// Per-frame report.
struct VYX_AGC_report {
    int32_t gainWord;     // out: 65535 = unity (analog or 0x10 mode)
    int32_t speech;       // out: speech decision
    int32_t digitalWord;  // out: 65535 * gain in digital mode
    int32_t reserved;
    int32_t forcedState;   // in: 0 none, 1, 2
    float boostDirection;  // out: boost step direction -1, 0, 1 (control bit 0x04)
};

// Control bits of the control word.
inline constexpr int kAgcBoostUp = 0x01;
inline constexpr int kAgcBoostContinuous = 0x02;
inline constexpr int kAgcBoostHalf = 0x04;
inline constexpr int kAgcDigital = 0x08;
inline constexpr int kAgcBoostDb = 0x10;
inline constexpr int kAgcAnalog = 0x20;

struct VYX_AGC_memory {
    VYX_Level_memory level;  // input meter, 0.5 / 300 ms
    VYX_Dynamic_memory dynamic;
    VYX_PESV_memory pesv;
    VYX_Filter_memory highPass;    // 6th-order, -3 dB near 600 Hz
    VYX_Resample_memory toNarrow;  // to 8000 Hz for the pitch detector
    PitchNccState pitch;
    // Gains (linear).
    float G;  // current gain
    float s;  // input boost
    float lastGain;
    float Gf;  // gain floor (digital mode)
    float digitalReport;
    float minGain, maxGain;
    // Levels and floors (dB).
    float Nm, Np;
    int32_t NmIndex, NpIndex;
    float NmWindow[120];
    float NpWindow[100];
    float Kmax, KmaxCollect;
    int32_t KmaxFrames;
    float pesvLevel;  // last speech-level statistic, for the owner (not measured in mode 0)
    // Speech decisions.
    int32_t vadState, vadHang, decision, lastFreeDecision, speechHold;
    int32_t prevForced;
    // Voicing.
    int32_t lagHistory[6];
    float scoreHistory[50];
    float windowSum;
    int32_t run;
    float voicing, voicingMean;
    int32_t voicedHold;  // ms
    int32_t h;           // voicing timer, ms
    // Counters and timers (ms unless told).
    int32_t learning;
    int32_t speechTime;
    int32_t upCounter, downCounter, holdTimer;
    int32_t increases;  // committed increases, for the first-five rules
    int32_t gateCount;  // quiet frames still to go before the gate closes
    int32_t forcedFrames;
    float gainAtForcedDecrease;
    int32_t firstFrame;
    // Boost position.
    float U, Ulast, ceiling, L;
    float noiseTable[2][7][21];
    float onsetGain[2][7];
    int32_t boostIndex;
    int32_t loudCount, topCount;
    int32_t periodFrames, lowGainFrames, clipEvents, downPause;
    int32_t windowFrames, upCount, upPause;
    float lowestJ, highestK;
    int32_t sentinelWord;
    float sentinelLow, sentinelHigh, sentinelStep;
    int32_t restartUnchanged;
    int32_t floorFrames;     // frames with a reference level above -78 dB (digital floor)
    int32_t quietRun;        // consecutive frames with a reference level at or below -80 dB
    int32_t floorEvents;     // raises made during quiet runs
    float recordedGain;      // largest gain seen below the floor during quiet runs
    int32_t storedGainWord;  // -1 none
    // Derived configuration.
    int32_t controlWord;
    float upDb, downDb;
    int32_t upWait, downWait;
    float upperThreshold, lowTarget;
    int32_t period, lowGainWindow, lowGainCount, clipCount, highGainCount;
    float lowGainGain;
    float upDbBase, downDbBase;
    float boostLimit, boostFactor;
    int32_t boostFrameLimit;
    int32_t slowModifier;
    // Settings, written by the owner before VYX_AGCCalcu_API.
    int32_t channels;
    int32_t rate;
    float levelOffset;
    float maxGainDb;
    float minGainDb;
    float startGainDb;
    float boostSign;
    float boostLow, boostHigh;
    float boostStep;
    int32_t flags;
    int32_t mode;
    int32_t externalBoost;
    int32_t bypass;
};

// Initial run-time values; clears the filters.
void VYX_AGCReset_API(VYX_AGC_memory* agc);

// Derives gain range, control word, steps, timers and sub-components from the settings.
void VYX_AGCCalcu_API(VYX_AGC_memory* agc);

// One 20 ms frame of n int16 values (interleaved when stereo); in may equal out. A null out runs
// only what the speech decision (report->speech) rests on: the level, the noise floors and the
// detector. The decision is the one a full run would report, frame for frame, as no later step
// feeds back into them; the gain, the pitch and voicing analysis and the output stage are left
// alone, so an instance run so serves as a speech detector only.
void VYX_AGCRun_API(VYX_AGC_memory* agc, const int16_t* in, int n, int16_t* out, VYX_AGC_frameinfo* info,
                    VYX_AGC_report* report);

// Programs the dynamics curve from the flags, forced state, speech decision and noise floor (dB).
void VYX_UpdateDy(VYX_Dynamic_memory* dy, int flags, int forced, int speech, float curveShift,
                  float noiseFloor);

// Extra factor for a gain step f (linear) at boost position U and gain G.
float VYX_GainMicMod_mid(const VYX_AGC_memory* agc, float U, float G, float f);
float VYX_GainMicMod_slow(const VYX_AGC_memory* agc, float U, float G, float f);

// Clipping events of one frame (0, 1 or 2): runs of samples beyond 0.973 of the frame's extreme
// (itself at least 9000) longer than trunc(0.00218 rate) count two, longer than
// trunc(0.00136 rate) one.
int VYX_AGCClipEvents(const int16_t* x, int frames, int channels, int rate);

// Re-tunes the supervision period, counts and step sizes for a boost fraction 0..1.
void VYX_BoostChangeFeedbackParameter(VYX_AGC_memory* agc, float fraction);

// High-pass tables per rate: three sections, rows (gain, -, -, c0, c1, c2), fourth row a gain.
extern const float VYX_NUM8[4][6], VYX_DEN8[4][6], VYX_NUM16[4][6], VYX_DEN16[4][6];
extern const float VYX_NUM24[4][6], VYX_DEN24[4][6], VYX_NUM32[4][6], VYX_DEN32[4][6];
extern const float VYX_NUM441[4][6], VYX_DEN441[4][6], VYX_NUM48[4][6], VYX_DEN48[4][6];

// Volume normalisation: a gain control (analog mode, at most 29 dB, start 18 dB) and a one-input
// virtual-microphone mixer.
struct VYX_VOLN_memory {
    VYX_AGC_memory agc;
    VYX_NatureMix_memory mix;
    int32_t frameSamples;  // 20 ms at the rate
    int32_t one;
    int32_t rate;  // Hz
    int32_t counter;
};

// Configures both parts for mono at rate Hz.
void VYX_VOLNCalcu_API2(VYX_VOLN_memory* v, int rate);
