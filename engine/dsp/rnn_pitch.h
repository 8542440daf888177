#pragma once
// Pitch estimation for the neural model: 2x down-sampling with a whitening filter, a coarse
// search at 4x and a fine search at 2x decimation, and the period-doubling check.

// Down-samples len samples of x by 2 into x_lp (len/2 values) and whitens them (order-4 LPC).
void rnn_pitch_downsample(const float* x, float* x_lp, int len);
// xcorr[i] = sum over j < len of x[j] y[i + j], for i < max_pitch.
void celt_pitch_xcorr(const float* x, const float* y, float* xcorr, int len, int max_pitch);
// The two lags of largest normalised positive correlation (best first).
void find_best_pitch(const float* xcorr, const float* y, int len, int max_pitch, int* best_pitch);
// Lag (in down-sampled samples, 0..max_pitch) of x_lp within y; len is the frame length.
void rnn_pitch_search(const float* x_lp, const float* y, int len, int max_pitch, int* pitch);
// Checks sub-multiples of *T0 (samples at full rate) and returns the pitch gain; *T0 becomes
// the chosen period, at least minperiod.
float rnn_remove_doubling(const float* x, int maxperiod, int minperiod, int N, int* T0, int prev_period,
                          float prev_gain);
