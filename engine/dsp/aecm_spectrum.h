#pragma once
// Fixed-point frequency analysis of 64-sample blocks for the echo canceller's delay estimate:
// square-root Hanning window, normalisation, 128-point complex FFT and magnitudes.
#include <cstdint>

// Q14 square-root Hanning half window, 65 entries (0 .. 16384).
extern const int16_t* const VYX_Aecmaec_kSqrtHanning;

// Q15 sine table of the complex FFT: entry k = round(32767 sin(2 pi k / 1024)), 1024 entries.
const int16_t* ZoftWebRtcSpl_SinTable1024();

// In-place complex FFT of 2^stages interleaved (re, im) int16 pairs, scaled by 1/2^stages
// (one halving per stage, rounded); returns at once unless 2 <= 2^stages <= 1024. Expects the
// input in bit-reversed order.
void ZoftWebRtcSpl_ComplexFFT(int16_t* data, int stages);

// Swaps complex pairs i and bitrev7(i) of 128 interleaved pairs (the permutation before the FFT).
void ZoftWebRtcSpl_ComplexBitReverse128(int16_t* data);

// Windows the 128 samples (previous and current 64-sample block), normalises them by the
// returned left shift (0..15), transforms and writes 65 magnitudes in Q(shift) to spectrum;
// *sum receives their sum. fft_work holds 256 int16 (the interleaved complex block).
int AecmaecTimeToFrequencyDomain(const int16_t* time_signal, int16_t* fft_work, uint16_t* spectrum,
                                 uint32_t* sum);
