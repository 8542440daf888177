#pragma once
// The echo-control unit: capture, render and output at any supported rate; the echo canceller
// core at 8000 or 16000 Hz (optionally band-split or high quality at 32000 Hz), then the noise
// suppressor with its residual-echo stage, then conversion to the output rate.
#include <cstdint>

#include "engine/dsp/aecm_farend.h"
#include "engine/dsp/echo_rate.h"
#include "engine/dsp/fingerprint.h"
#include "engine/dsp/zoft_aec.h"
#include "platform/silk/silk_sdk.h"

inline constexpr int kAecmHistoryMax = 500;  // far-end history slots, 64-sample blocks

// Time-domain voice-activity detector on envelope against a tracked floor.
struct TdVAD {
    float release;
    float peakRelease;
    float floorRise;
    float onFactor;
    float offFactor;
    float offset;
    float envelope;
    float peak;
    float floor;
    float maxEnvelope;
    int32_t state;
};

// The core's alignment and framing state beside the rings, estimator and fingerprint block that
// the far-end instance's core record holds.
struct AecmCoreState {
    int16_t farHistory[kAecmHistoryMax][64];
    int16_t* farHistory32;  // [kAecmHistoryMax][128], the instance core's buffer
    int32_t historyWritePos;
    int32_t historyReadPos;
    int16_t fixedDelay;  // blocks, -1 none
    int32_t blockCount;
    int16_t farShift[2], nearShift[2];
    int16_t xfa[128];  // previous and current far block
    int16_t xfb[128];  // previous and current near block
    int32_t lastCandidate;
    int32_t appliedDelay;
    int32_t sameCount;
    int32_t delayLocked;
    int32_t candidateDelay;
    int16_t noDelayYet;
    int32_t fingerprintDelayUsed;
    int32_t rate;  // Hz
    float matchConfidence;
    int32_t historyLength;  // 300, or 500 for a nonzero creation mode
    int32_t delayMode;      // 1 fingerprint alignment
    int32_t fingerprintSettings;
    int32_t headsetOn;
    int32_t highQuality;           // the 32000 Hz filter path is active
    int32_t attenuationMode;       // copied from the front end
    int32_t* pathChangeCountdown;  // the suppressor's, set on a delay change
};

// Band-split filter states: three plus two first-order all-pass sections, input and output each.
struct AecmBandFilter {
    float state[44];
};

struct AecmaecState {
    int32_t rndRate, capRate, outRate;
    int32_t aecRate;   // Fa
    int32_t nearRate;  // Fn
    int32_t qualityMode;
    int32_t qualityFailed;
    int32_t keepQuality;
    int32_t delayMode;
    EchoRateConv farConv;     // rnd -> Fa
    EchoRateConv capConv;     // cap -> Fn
    EchoRateConv outConv;     // Fn -> out
    EchoRateConv capAecConv;  // cap -> Fa
    EchoRateConv* far32Conv;  // rnd -> 32000, made on first need
    AecmBandFilter split;                             // near analysis, then output synthesis
    AecmBandFilter synth;                             // echo-estimate synthesis
    int16_t highBandDelay[48 + 320];
    int16_t alignedFar[160];
    int16_t nearAtAecRate[1920];
    AecmInstance* instance;
    AecmCoreState* core;
    ZoftAecState* filter;
    void* ns;
    TdVAD farVad;
    TdVAD nearVad;
    int32_t farSeen;
    int32_t farActiveCount;
    int32_t farQuietCount;
    int32_t farEstablished;
    int32_t farActive;
    int32_t nearActive;
    int32_t nearActiveNs;
    int32_t farState;
    int32_t farStateCount;
    int32_t farStateHangover;
    int32_t farOnsetCount;
    int32_t farDebounced;
    int32_t farDebounceCount;
    int32_t headsetOn;
    int32_t karaokeOn;
    int32_t attenuationMode;
    int32_t rnnMode;
    int32_t eqOn;
};

// Creates a unit; *error_out -1 on failure (-8 when only the suppressor failed). mode selects the
// history length (nonzero: 500 blocks) and the fingerprint settings row. Null error_out: null.
AecmaecState* Aecmaec_Creat(int32_t* error_out, int32_t mode);

// Configures for render, capture and output rates (Hz); quality 2 asks for high quality and
// delay_mode 1 for fingerprint alignment. -3 null, -2 bad rate, 0 (also for unchanged rates).
int32_t Aecmaec_Init(AecmaecState* s, int32_t rnd, int32_t cap, int32_t out, int32_t quality,
                     int32_t delay_mode);

// Processes cap_count capture samples (whole 10 ms) into out (*out_count_out samples at the
// output rate). 0, -5 bad count, -3 null/missing part, -2 bad stored rate, -1 far-end error.
int32_t Aecmaec_Process(AecmaecState* s, const int16_t* cap, int32_t cap_count, int16_t* out,
                        int32_t* out_count_out, int32_t* ns_flag_out, int32_t aec_on, int32_t ns_on);

// How much later Aecmaec_Process's output holds the capture it was given with these switches, in
// microseconds: the rate converters' filters and the suppressor's overlap (when it runs).
int32_t Aecmaec_LatencyUs(AecmaecState* s, int32_t aec_on, int32_t ns_on);

// Queues far_count render samples. -3 null, -5 empty or wrong length, -6 echo rate unusable,
// -1 nothing fed, else the last far-end queue result.
int32_t Aecmaec_BufferFarend(AecmaecState* s, const int16_t* far, int32_t far_count);

// Quality 1 (band split) or 2 (the filter at 32000 Hz).
void Aecmaec_set_HighQualityEC(AecmaecState* s, int32_t mode);
void Aecmaec_Set_RnnMode(AecmaecState* s, int32_t mode);
void Aecmaec_set_HeadsetOn(AecmaecState* s, int32_t on);
void Aecmaec_EnableKaraokMode(AecmaecState* s, int32_t on);
void Aecmaec_Free(AecmaecState* s);

// One 80-sample frame through the core (160-sample far32/near32/out in high quality).
void Aecmaec_ProcessFrame(AecmaecState* s, const int16_t* far, const int16_t* far32, const int16_t* near,
                          const int16_t* near32, int16_t* out, int16_t* echo_out, int16_t* far_aligned_out);

// Per-sample voice activity (returns the state; the envelope is in vad->envelope).
int32_t TdVAD_ProcessOneFloat(TdVAD* vad, float x);

// Joins a low and a high band (count/2 samples each, 16000 Hz) into count samples at 32000 Hz.
void Synth_Process(AecmBandFilter* filter, const int16_t* low, const int16_t* high, int rate, int16_t* out,
                   int count);
