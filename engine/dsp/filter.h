#pragma once
// General filters on 16-bit frames: FIR, IIR, cascades of second/fourth-order sections and a
// moving average, a float/double variant, two coefficient designers and a DC remover. All state
// lives in caller-owned records; nothing allocates.
#include <cstdint>

inline constexpr int kVyxFilterHistory = 1656;  // samples of history plus one frame, per channel
inline constexpr int kVyxFilterCoeffs = 600;
inline constexpr int kVyxFilterMaxFrame = 1056;  // samples per channel per call

struct VYX_FilterChannel {
    int16_t inHistory[kVyxFilterHistory];
    int32_t maPosition;  // moving-average write position
    int32_t maSum;       // moving-average running sum
    float outHistory[kVyxFilterHistory];
    float secIn[kVyxFilterCoeffs];   // per-section past inputs
    float secOut[kVyxFilterCoeffs];  // per-section past outputs
};

enum VYX_FilterKind : int32_t {
    kVyxFilterFir = -1,
    kVyxFilterIir = 0,
    kVyxFilterSections = 1,
    kVyxFilterMovingAverage = 2
};

struct VYX_Filter_memory {
    VYX_FilterChannel ch[2];
    float B[kVyxFilterCoeffs];  // numerator
    float A[kVyxFilterCoeffs];  // denominator; A[0] is taken as 1
    int32_t nb;                 // taps (moving average: its length)
    int32_t na;                 // denominator length
    int32_t order;
    int32_t sections;
    int32_t sectionOrder;  // 2 or 4
    int32_t channels;      // 1 or 2
    int32_t kind;          // VYX_FilterKind
};

struct VYX_Filterf_memory {
    float inHistory[1256];
    double outHistory[1256];
    double B[202];
    double A[200];
    int32_t nb;
    int32_t na;
    int32_t kind;  // 0 IIR, -1 FIR
};

struct VYX_DCC_memory {
    float mean[2];     // running mean per channel
    int32_t reserved;  // free for the owner (the speech-level statistics store the frame length)
    int32_t channels;
};

// Clears all histories, positions and sums of both channels.
void VYX_FilterReset_API(VYX_Filter_memory* m);

// Loads three biquad sections from two 4 x 6 tables (rows: gain, unused, unused, c0, c1, c2).
void VYX_FilterCalcu_API_FromMatlabTable(VYX_Filter_memory* m, const float num[4][6], const float den[4][6]);

// Filters count samples (all channels, interleaved; at most 1056 per channel); in may equal out.
void VYX_FilterRun_API(VYX_Filter_memory* m, const int16_t* in, int count, int16_t* out);

// Float filter in double arithmetic, mono; in may equal out.
void VYX_FilterfRun_API(VYX_Filterf_memory* m, const float* in, int count, float* out);

// Peaking-equaliser section: centre w0 and bandwidth bw in radians, gains G and GB linear.
void VYX_FDAbandEQfilter_A2D(float B[3], float A[3], float w0, float G, float bw, float GB);

// Chebyshev II low-pass of even order (90 dB stopband) as order/2 biquads B[3s..], A[3s..];
// wp and ws are passband and stopband edges as fractions of the sampling rate.
void VYX_ChebyII_Lowpassc(int order, float* B, float* A, float wp, float ws);

// Removes DC per channel with a running mean of frame averages (0.85 old, 0.15 new).
void VYX_DCCRun_API(VYX_DCC_memory* m, const int16_t* in, int count, int16_t* out);

// Kernels: one channel at a sample stride through the shared coefficients.
void QDSPfir(VYX_Filter_memory* m, VYX_FilterChannel* ch, const int16_t* in, int count, int stride,
             int16_t* out);
void QDSPiir(VYX_Filter_memory* m, VYX_FilterChannel* ch, const int16_t* in, int count, int stride,
             int16_t* out);
void filterNOrNsSec(VYX_Filter_memory* m, VYX_FilterChannel* ch, const int16_t* in, int count, int stride,
                    int16_t* out);
