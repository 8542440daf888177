#pragma once
// Double-precision real FFT of any length n >= 1, mixed radix over the factors 4, 2, 3, 5, 7, ...
// Spectrum: floor(n/2)+1 complex bins (re, im), X[k] = sum x[j] e^(-2 pi i jk/n), unscaled.
#include <cstdint>

struct zoft_kft_setup {
    int32_t n;
    double* trig;      // n complex twiddles e^(-2 pi i k/n), interleaved re, im
    int32_t* factors;  // 32 entries: [0] n, [1] number of factors nf, [2 .. nf+1] the factors
    double* work;      // two complex ping-pong buffers of n values each, then the radix scratch
};

// Allocates a setup for length n (n >= 1); null when n is not positive or an allocation fails.
zoft_kft_setup* zoft_kft_open(int n);

// Frees a setup; null is ignored.
void zoft_kft_close(zoft_kft_setup* setup);

// Forward transform: n doubles in (untouched) to floor(n/2)+1 complex bins in out.
void zoft_kft(zoft_kft_setup* setup, const double* in, double* out);

// Inverse transform: floor(n/2)+1 complex bins to n doubles scaled by 1/n (exact inverse of
// zoft_kft); the imaginary parts of bin 0 and, for even n, bin n/2 are ignored.
void zoft_ikft(zoft_kft_setup* setup, const double* in, double* out);
