#pragma once
// LPC analysis, formant modification and resynthesis over 50 %-overlapped Hann frames: each frame's
// vocal-tract filter A(z) is estimated, its poles or line-spectral frequencies moved by the mode's
// rule, and the frame resynthesised through A(z) / A'(z).
#include <cstdint>

#include "engine/dsp/delay_line.h"
#include "engine/dsp/owas.h"

inline constexpr int kVyxLpcMaxOrder = 32;

struct LpcState {
    int32_t rate;      // Hz
    int32_t frameLen;  // N samples (even, at most 4096); the voice changer uses 0.04 * rate
    int32_t order;     // p, 12 or 18 here (at most 32)
    int32_t mode;      // modification rule, see VYX_LPCRun_API
    int32_t emphasis;  // 1: pre-emphasis 1 - 0.68 z^-1 before analysis, de-emphasis after synthesis
    int32_t valid;     // set by VYX_LPCCalcu_API
    VYX_Reframe_buffer input;
    OWAS owas;
    float ola[2048];                  // overlap tail, N/2 samples
    double firHist[kVyxLpcMaxOrder];  // analysis filter: past inputs, newest first
    double iirHist[kVyxLpcMaxOrder];  // synthesis filter: past outputs, newest first
    double preHist;                   // pre-emphasis: last input
    double deHist;                    // de-emphasis: last output
    float preB[2];                    // pre-emphasis numerator (1, -0.68)
    float deA[2];                     // de-emphasis denominator (1, -0.68)
    VYX_Reframe_buffer output;
};

// Sets up the framer (N, hop N/2, Hann), clears both FIFOs, the overlap tail and the filters.
void VYX_LPCCalcu_API(LpcState* lpc);

// Processes count samples (in and out may coincide); the output lags by one hop, zeros until the
// first hop is done. Modes: 0 none; 1..6 pole rules; 100 pole path unchanged; 101 line-spectral
// frequencies +0.1 rad; 102, 200 line-spectral path unchanged; 222 all-pole part removed;
// -2 bandwidth change a'[k] = 1.001^k a[k]. Mode 6 also multiplies the output by 1.45.
void VYX_LPCRun_API(LpcState* lpc, const int16_t* in, int count, int16_t* out);

// Roots of sum c[k] z^k (k = 0..p) by the Hessenberg QR iteration on its companion matrix;
// false when the iteration does not converge.
bool VYX_PolynomialRoots(const double* c, int p, double* re, double* im);
