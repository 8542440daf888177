#pragma once
// Single-precision real FFT of power-of-two length (2..1024), in place, with
// precomputed tables in a caller-owned record. Spectrum layout of n floats:
// a[0] = R[0], a[1] = R[n/2], a[2k] = R[k], a[2k+1] = I[k] for 0 < k < n/2, where
// R[k] = sum a[j] cos(2 pi jk/n) and I[k] = sum a[j] sin(2 pi jk/n) (note the plus sign).
#include <cstdint>

struct VYX_ZOFT_RealFFT_memory {
    int32_t n;
    int32_t ip[128];  // [0] complex table length, [1] real table length, then bit-reversal work
    float w[512];     // complex twiddles, then the real-transform table
    float scale;      // 1 / (n/2), applied by the inverse
};

// Builds the tables for length n (power of two, 2..1024); n > 1024 leaves the record unchanged.
void VYX_ZOFT_RealFFT_Init(VYX_ZOFT_RealFFT_memory* memory, int n);

// Forward transform of n floats from in into out (may alias); -1 when n is not the initialised
// length (out untouched), else 0.
int16_t VYX_ZOFT_RealFFT_Run(const VYX_ZOFT_RealFFT_memory* memory, const float* in, float* out, int n);

// Inverse transform (scaled, exact inverse of the forward run); -1 on a length mismatch, else 0.
int16_t VYX_ZOFT_InverseRealFFT_Run(const VYX_ZOFT_RealFFT_memory* memory, const float* in, float* out,
                                    int n);

// Power per bin from a forward spectrum: power[0] = a[0]^2, power[bins-1] = a[1]^2 (Nyquist),
// power[k] = a[2k]^2 + a[2k+1]^2 in between; bins is normally n/2 + 1.
void VYX_ZOFT_FFTPowerSpectrum(const float* spectrum, float* power, int bins);

// The bare in-place transform with an initialised record's tables; direction >= 0 forward,
// < 0 backward unscaled (forward then backward multiplies by n/2). Builds no tables.
void VYX_web_rdft(int n, int direction, float* a, const int32_t* ip, const float* w);

// Internal passes of the transform (exposed for the fingerprint extractor's direct use).
void web_bitrv2(int n, int32_t* ip, float* a);
void web_cftfsub(int n, float* a, const float* w);
void web_cft1st(int n, float* a, const float* w);
void web_cftmdl(int n, int l, float* a, const float* w);
