#pragma once
// Mixed-radix complex FFT (decimation in time over radices 2, 3, 4 and 5) for the neural model's
// 320-point transform: the input is scaled while scattered through a digit-reversal table, then
// butterfly stages run from the last factor to the first.
#include <complex>
#include <cstdint>
#include <vector>

struct RnnKissFft final {
    int nfft;
    float scale;
    std::vector<std::complex<float>> twiddles;  // e^(-i 2 pi k / nfft)
    std::vector<int16_t> factors;               // pairs (radix, remaining length)
    std::vector<int16_t> bitrev;                // input index -> output position
};

// Set-up for nfft points with the given scale; null when nfft has a prime factor above 5.
RnnKissFft* T_opus_fft_alloc_RNN(int nfft, float scale);
// Releases the set-up; null is ignored.
void T_opus_fft_free_RNN(RnnKissFft* setup);
// Forward transform of nfft complex values (out must not alias in).
void T_opus_fft_c_RNN(const RnnKissFft* setup, const std::complex<float>* in, std::complex<float>* out);
// Fills bitrev from the factors (recursively, outermost factor first).
void compute_bitrev_table(int Fout, int16_t* f, size_t fstride, int in_stride, const int16_t* factors);
