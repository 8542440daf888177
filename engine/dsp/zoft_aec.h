#pragma once
// Multidelay block frequency-domain adaptive echo filter (16 partitions, alternately constrained)
// with double-talk aware learning-rate control. All arithmetic in float; one fixed-size record.
#include <cstdint>

#include "engine/dsp/real_fft.h"

inline constexpr int kZoftAecMaxF = 128;
inline constexpr int kZoftAecMaxN = 256;
inline constexpr int kZoftAecM = 16;

struct ZoftAecState {
    int32_t frame_size;   // F, samples (64, or 128 at 32000 Hz)
    int32_t window_size;  // N = 2F
    int32_t M;            // partitions
    int32_t cancel_count;
    int32_t screwed_up;
    int32_t sampling_rate;  // Hz
    float spec_average;
    float beta0;
    float beta_max;
    float leak_estimate;
    float input[kZoftAecMaxF];
    float x[kZoftAecMaxN];
    float E[kZoftAecMaxN];
    float X[(kZoftAecM + 1) * kZoftAecMaxN];
    float W[kZoftAecM * kZoftAecMaxN];
    float power[kZoftAecMaxF + 1];
    float power_err[kZoftAecMaxF + 1];
    float power_1[kZoftAecMaxF + 1];
    float Eh[kZoftAecMaxF + 1];
    float Yh[kZoftAecMaxF + 1];
    float Pey;
    float Pyy;
    float prop[kZoftAecM];
    float memX, memD, memE;
    float preemph;
    float adapt_gain;
    float sum_far, sum_echo;
    int32_t farTalkSeen;
    int32_t startup;
    int32_t farTalkCount;
    int32_t farOnsetHold;
    int32_t muteStartup;
    int32_t resetRequest;
    VYX_ZOFT_RealFFT_memory* fft32;  // 32000 Hz only
};

// Zeroes the record and configures it: frame 64 at 8000/16000 Hz, or frame_size at 32000 Hz
// (allocating its FFT state once). Other sizes do nothing. -1 on a null state or unusable size.
int ZOFT_Aec_Init(ZoftAecState* st, int frame_size, int rate);

// Restarts the adaptation (weights, spectra, learning rates, memories).
void ZOFT_aec_reset(ZoftAecState* st);

// A zeroed record (ZOFT_Aec_Init sets it up), or null.
ZoftAecState* ZOFT_Aec_Create();
// Frees the 32000 Hz FFT state and a record from ZOFT_Aec_Create; -1 on null, else 0.
int32_t ZOFT_Aec_Free(ZoftAecState* st);

// One block: near (d) and aligned far (f) blocks of F samples give the cancelled block out and the
// echo estimate echo (both F samples).
void ZOFT_Aec_ProcessBlock(ZoftAecState* st, const int16_t* d, const int16_t* f, int16_t* out, int16_t* echo);

// 128-point forward real transform scaled by 1/128 (packed layout: a[0] DC, a[1] Nyquist, then
// real and sine parts per bin); other n do nothing.
void aec_fft(const float* in, float* out, int n);

// Inverse of aec_fft (input doubled, then the unscaled backward transform); other n do nothing.
void aec_ifft(const float* in, float* out, int n);
