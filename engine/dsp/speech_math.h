#pragma once
// Small numeric helpers of the speech analysis: polynomial product, line-spectral-pair
// polynomial, complex-to-polar, mean and variance.
#include <cstdint>

// out = a * b (full convolution), *outLen = na + nb - 1; out may alias a or b (works on
// copies of at most 64 coefficients each; longer inputs leave out untouched).
void VYX_Polynomial_MUT(float* out, int* outLen, const float* a, int na, const float* b, int nb);

// Builds f[0 .. p/2] from the line-spectral values x[0], x[2], ... (each cos w).
void QDSP_Get_lsp_pol(const float* x, float* f, int p);

// Polar form of re + j im: radius *r and angle *w (radians, -pi..pi).
void VYX_ab2rw(float re, float im, float* r, float* w);

// Variance and mean of n int16 samples; both 0 for n <= 0.
void VYX_QDSP_DX(const int16_t* x, int n, float* variance, float* mean);
