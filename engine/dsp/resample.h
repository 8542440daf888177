#pragma once
// Rational-ratio resampler (up by L, down by M) with band-limited (zero-stuffing) and linear
// interpolation methods. State in a caller-owned record; runs without allocating, streaming each
// sample through the filter, so the zero-stuffed signal is never stored.
#include <cstdint>

inline constexpr int kVyxResampleMaxFactor = 10000;
inline constexpr int kVyxResampleMaxSections = 40;
inline constexpr int kVyxResampleMaxOrder = 80;

struct VYX_ResampleChannel {
    float secIn[kVyxResampleMaxSections * 3];   // per-section past inputs
    float secOut[kVyxResampleMaxSections * 3];  // per-section past outputs
    int32_t decPhase;                           // samples still to skip before the next kept one (decimation)
    int32_t interpPos;   // next interpolation position within the coming block (samples)
    int32_t tablePhase;  // index into the advance and weight tables
    int16_t lastIn;      // last input sample of the previous block
    float lastFiltered;  // last low-passed input sample of the previous block
};

struct VYX_Resample_memory;
// A resampling method on one channel: reads count samples at in[i * stride], writes at
// out[k * stride], returns the number of samples written.
using VYX_ResampleMethod = int (*)(VYX_Resample_memory*, VYX_ResampleChannel*, const int16_t* in, int count,
                                   int stride, int16_t* out);

struct VYX_Resample_memory {
    VYX_ResampleChannel ch[2];
    float B[kVyxResampleMaxSections * 3];
    float A[kVyxResampleMaxSections * 3];
    int32_t L;  // up factor
    int32_t M;  // down factor
    int32_t advance[kVyxResampleMaxFactor];
    float w[kVyxResampleMaxFactor];   // weight of the newer sample
    float w2[kVyxResampleMaxFactor];  // weight of the older sample (1 - w)
    VYX_ResampleMethod methodFunc;    // null: the record is invalid and Run writes nothing
    int32_t inRate;
    int32_t channels;  // 1 or 2 (interleaved)
    int32_t outRate;
    int32_t order;     // low-pass order, even, at most 80
    int32_t noFilter;  // 1: plain decimation without a filter when L is 1 (method 0)
    int32_t method;    // 0..5
};

// Derives L and M, the method, the tables and the filter, and resets both channel states.
// An unusable configuration (a factor above 10000, order above 80, bad rates or method) leaves
// the record invalid.
void VYX_ResampleCalcu_API(VYX_Resample_memory* m);

// Resamples count samples (all channels); out must hold (L / M + 1) * count samples. Writes the
// number of output samples (all channels) to *outCount; 0 for an invalid record.
void VYX_ResampleRun_API(VYX_Resample_memory* m, const int16_t* in, int count, int16_t* out, int* outCount);

// The cascade of second-order sections, in place on count floats, with the 1e-6 flush.
void VYX_filterc(const float* B, const float* A, int sections, float* x, int count, float* inHist,
                 float* outHist);

// Methods.
int VYX_I_Shannon(VYX_Resample_memory*, VYX_ResampleChannel*, const int16_t*, int, int, int16_t*);
int VYX_D_Shannon(VYX_Resample_memory*, VYX_ResampleChannel*, const int16_t*, int, int, int16_t*);
int VYX_I_D_Shannon(VYX_Resample_memory*, VYX_ResampleChannel*, const int16_t*, int, int, int16_t*);
int VYX_DD_Resample(VYX_Resample_memory*, VYX_ResampleChannel*, const int16_t*, int, int, int16_t*);
int VYX_D_ID_Linear(VYX_Resample_memory*, VYX_ResampleChannel*, const int16_t*, int, int, int16_t*);
int VYX_I_D_Linear(VYX_Resample_memory*, VYX_ResampleChannel*, const int16_t*, int, int, int16_t*);
int VYX_D_I_Linear(VYX_Resample_memory*, VYX_ResampleChannel*, const int16_t*, int, int, int16_t*);
