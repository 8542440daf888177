#pragma once
// Pitch-replication loss concealment for one channel, in half frames (the waveform-substitution
// method of ITU-T G.711 Appendix I, with its constants scaled by rate / 8000).
#include <cstdint>

inline constexpr int kVyxPitchPlcHistory = 4096;
inline constexpr int kVyxPitchPlcOverlap = 256;

struct PitchPlcState {
    int32_t pitchMin;      // shortest period, samples
    int32_t pitchMax;      // longest period, samples
    int32_t pitchDiff;     // search span
    int32_t poverlapMax;   // longest overlap, and the output delay (samples)
    int32_t historyLen;    // samples
    int32_t corrLen;       // correlation window
    int32_t corrBufLen;    // correlation buffer
    int32_t corrMinPower;  // floor of the energy normaliser
    int32_t eoverlapIncr;  // extra overlap per further lost half frame
    int32_t framesz;       // samples per call (half a frame)
    float attenIncr;       // attenuation step per sample
    int32_t erasecnt;      // lost half frames in a row
    int32_t pitch;
    int32_t poverlap;
    int32_t poffset;
    int32_t pitchblen;
    int32_t valid;  // set by the configuration when the sizes fit
    int16_t history[kVyxPitchPlcHistory];
    float pitchbuf[kVyxPitchPlcHistory];
    float lastq[kVyxPitchPlcOverlap];
};

// Configures the parameters for a rate (Hz) and a half-frame size (samples); keeps the history
// (its newest samples) and drops a loss in progress when the sizes change.
void VYX_GpplcCalcu(PitchPlcState* p, int rate, int framesz);

// Conceals (good = 0) or records (good = 1) one half frame of framesz samples (framesz + 1 for
// the longer half of an odd-length frame). With delayed
// output the result lags the input by poverlapMax samples; without it, good input passes
// through unchanged. in may equal out.
void VYX_GpplcRun_API(PitchPlcState* p, const int16_t* in, int count, int16_t* out, int good,
                      bool delayedOutput = true);

// Helpers of the concealer.
void VYX_savespeech(PitchPlcState* p, int16_t* s, bool delayedOutput);
void VYX_getfespeech(PitchPlcState* p, int16_t* out, int count);
void VYX_overlapadd_float(const float* l, const float* r, float* o, int count);
void VYX_scalespeech(PitchPlcState* p, int16_t* out);
