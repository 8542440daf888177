#pragma once
// Tone and dynamics stage of the karaoke effect: main gain, a low and a high first-order shelf,
// eight allpass-based peaking bands and the compressor, on float samples in +-1 scale.
#include <cstdint>

#include "engine/dsp/karaoke_drc.h"

inline constexpr int kApeqBands = 8;
inline constexpr int kApeqErrRate = -11;  // a sample rate below 1

struct ApeqBand {
    float d;   // -cos(2 pi centre / rate)
    float s;   // state
    float kb;  // (1 - tan(pi bw / rate)) / (1 + tan(pi bw / rate))
    float w;   // state
    float t;   // (G - 1) / 2; inactive when 0
};

struct ApeqShelf {
    float ks;  // allpass coefficient
    float state;
    float g;       // linear gain; inactive at 1
    int32_t type;  // +1 low shelf, -1 high shelf
};

struct ApeqXband {
    ApeqXband() = default;
    ApeqXband(const ApeqXband&) = delete;
    ApeqXband& operator=(const ApeqXband&) = delete;
    ~ApeqXband();  // frees the compressor

    ApeqBand band[kApeqBands];
    ApeqShelf shelf[2];   // low, high
    float mainGain;       // linear
    int32_t limiterOn;    // 0: no preset uses the limiter
    int32_t drcOn;        // 1 in every preset
    CDrc* drc = nullptr;  // owned
};

// Allocates the context with its compressor and default settings; null without memory. A
// missing compressor only prints a message (the samples then stay uncompressed).
ApeqXband* libApeqXbandCreate();

// Frees the context and its compressor.
void libApeqXbandFree(ApeqXband* ctx);

// Inactive defaults; resets the compressor.
void ApeqXbandInit(ApeqXband* ctx);

// Configures shelves, bands, main gain and compressor for preset 1..8 at rate Hz: 0, or -11 for a
// rate below 1 (the defaults then stay).
int ApeqXbandSet(ApeqXband* ctx, int preset, int rate);

// Main gain, active shelves, active bands, then the compressor, on m samples of buf in place.
void ApeqXbandFbProc(ApeqXband* ctx, float* buf, int m);
