#pragma once
// Overlapped-window framer: turns a stream of hops into windowed analysis frames.
#include <cstdint>

struct OWAS {
    int16_t history[2048];  // the previous N - H samples
    float window[4096];
    int32_t N;     // frame length, samples (at most 4096, N - H at most 2048)
    int32_t H;     // hop, samples
    int32_t type;  // 0 Hann, 1 Hamming, 2 triangular
};

// Builds the window from N and type; other types leave it as it is.
void VYX_OWASCalcu_API(OWAS* owas);

// frameOut (N floats) = window * (history followed by the H new samples); the history then
// keeps the last N - H samples.
void VYX_OWASAnalysisRun_API(OWAS* owas, const int16_t* hopIn, float* frameOut);
