#pragma once
// Schroeder reverberator: four parallel feedback combs, two series allpasses, mixed with the dry
// signal. Mono or interleaved stereo; each channel has its own histories.
#include <cstdint>

inline constexpr int kVyxCombCap[4] = {1440, 1680, 1920, 2160};  // longest comb delays at 48 kHz
inline constexpr int kVyxAllpassCap = 240;
inline constexpr int kVyxReverbMaxFrame = 1056;  // samples per channel per call

// Histories keep the newest samples at their end.
struct VYX_ReverbChannel {
    int16_t comb1In[1440];
    float comb1Out[1440];
    int16_t comb2In[1680];
    float comb2Out[1680];
    int16_t comb3In[1920];
    float comb3Out[1920];
    int16_t comb4In[2160];
    float comb4Out[2160];
    float ap1In[kVyxAllpassCap];
    float ap1Out[kVyxAllpassCap];
    float ap2In[kVyxAllpassCap];
    float ap2Out[kVyxAllpassCap];
};

struct VYX_Reverb_memory {
    VYX_ReverbChannel ch[2];
    float combDelay[4];     // samples (truncated)
    float allpassDelay[2];  // samples (truncated)
    float combGain[4];      // feedback gains
    float allpassGain[2];
    float dry;
    float wet;
    float allpassDelayMs[2];  // informational
    int32_t info;             // informational
    int32_t combInputMode;    // 0 undelayed comb input, 1 input delayed like the feedback
    int32_t channels;         // 1 or 2
    int32_t rate;             // Hz
};

// Reverberates n samples (all channels, at most 1056 per channel); in may equal out. Other
// channel counts, or delays beyond the history capacities, write nothing.
void VYX_ReverbRun_API(VYX_Reverb_memory* m, const int16_t* in, int n, int16_t* out);

// The same with per-sample dry and wet gains (indexed by the sample position within a channel).
void VYX_ReverbRun_API_VR(VYX_Reverb_memory* m, const int16_t* in, int n, int16_t* out, const float* dry,
                          const float* wet);

// One channel (n samples); gains either fixed (dry/wet null) or per sample.
void VYX_Schroeder(VYX_ReverbChannel* ch, const VYX_Reverb_memory* params, const int16_t* in, int n,
                   int16_t* out);
void VYX_Schroeder_VR(VYX_ReverbChannel* ch, const VYX_Reverb_memory* params, const int16_t* in, int n,
                      int16_t* out, const float* dry, const float* wet);

// One feedback comb: out[t] = in[t - inDelay] + g * out[t - fbDelay]; histories of cap samples.
void QDSPcomb_sindout(float* out, const int16_t* in, int n, float* outHist, int16_t* inHist, int cap,
                      int inDelay, float g, int fbDelay);

// One allpass: out[t] = g * in[t] + in[t - delay] - g * out[t - delay]; histories of 240 samples.
void QDSPap_dindout(float* out, const float* in, int n, float* outHist, float* inHist, int delay, float g);
