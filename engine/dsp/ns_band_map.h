#pragma once
// Mapping between FFT bins and the suppressor's 24 Bark-like bands. Each table entry k puts
// a share wl[k] of bin k into band left[k] and wr[k] = 1 - wl[k] into band right[k] = left[k] + 1.
// The tables are designed here: entry k sits at the band position
//   p(f) = 22.9x * bark(f) / bark(rate / 2),  bark(f) = 13 atan(0.00076 f) + 3.5 atan((f / 7500)^2),
// with f the bin's centre frequency, scaled so that the Nyquist bin lands just below band 23
// (22.884, 22.955, 22.986 for the three sets); the last two entries are equal.
#include <cstdint>

struct VYX_ZOFT_BandTables {
    const int16_t* left;   // band index of the left share
    const int16_t* right;  // band index of the right share
    const float* wl;       // left weight
    const float* wr;       // right weight
    int entries;           // 65 (8 kHz set), 129 (16 kHz) or 257 (32 kHz)
};

// The set for a suppressor rate: 8 kHz set at 8000 Hz, 16 kHz set at 16000 Hz, 32 kHz set else.
const VYX_ZOFT_BandTables& VYX_ZOFT_BandTablesForRate(int rate);

// Number of bands.
constexpr int kNsBands = 24;

// 10 ms framing (one table entry per bin): bands[24] = sum of bin shares over K bins.
void VYX_ZOFT_Bin2Bark(const float* x, float* bands, int K, const VYX_ZOFT_BandTables& t);
// 10 ms framing: y[k] = bands[left] wl + bands[right] wr for K bins.
void VYX_ZOFT_Bark2Bin(float* y, const float* bands, int K, const VYX_ZOFT_BandTables& t);
// 20 ms framing (FFT twice as long): entry i takes bins 2i and 2i+1, the last entry bin K-1.
void VYX_ZOFT_Bin2Bark_Update(const float* x, float* bands, int K, const VYX_ZOFT_BandTables& t);
// 20 ms framing: both bins of pair i receive entry i's value, the last entry bin K-1.
void VYX_ZOFT_Bark2Bin_Update(float* y, const float* bands, int K, const VYX_ZOFT_BandTables& t);
