#pragma once
// Short-time Fourier noise suppressor for mono int16 frames of 10 or 20 ms: each frame is
// windowed, transformed, weighted bin by bin with a gain between a floor and 1, transformed back
// and overlap-added. The echo-aware entry also removes residual echo given the canceller's echo
// estimate. A second use of the same record tracks howling tones for notch filters.
// All buffers are fixed-size members: no allocation after Create. No lock: one caller thread.
#include <cstdint>

#include "engine/dsp/ns_band_map.h"
#include "engine/dsp/real_fft.h"

struct RnnNsState;

// Bin counts are at most 513 (1024-point FFT).
constexpr int kNsMaxBins = 513;
constexpr int kNsMaxFft = 1024;

// One notch section of the howling tracker (a biquad with a slowly widening radius).
struct VYX_ZOFT_NotchSection {
    int32_t rate;      // Hz
    float scale;       // 32768.0
    float x1, x2;      // input history
    float y1, y2;      // output history
    float r;           // pole radius, 0.95 at rest
    float b0, b1, b2;  // numerator
    float a1, a2;      // feedback (added: y = b.x + a1 y1 + a2 y2)
    float d;           // -2 cos(notch angle), 2.0 at rest
    float eps;         // 10737.418
    float g;           // radius growth factor per frame
    int32_t one;       // 1
};

struct VYX_ZOFT_Ns_memory {
    // Configuration.
    int32_t frameCounter;
    int32_t rate;         // Hz
    const float* window;  // analysis/synthesis window of length F
    int16_t fftLen;       // F
    int16_t fftLen2;      // F again
    int16_t frameLen;     // N, samples
    int16_t bins;         // K = F/2 + 1
    int16_t frameMs;      // 10 or 20
    int16_t channelMode;  // 0 = 24 bands, 1 = one channel per bin
    int16_t channels;     // 24 or K
    int16_t neuralBinsAllowed;
    const VYX_ZOFT_BandTables* bandTables;
    void (*bin2band)(const float*, float*, int, const VYX_ZOFT_BandTables&);
    void (*band2bin)(float*, const float*, int, const VYX_ZOFT_BandTables&);
    float alpha0;                     // 0.3 at 20 ms, 0.1 at 10 ms
    int32_t b100, b150, b500, b4000;  // bin indices
    int32_t lowChannelLimit;
    int16_t highBandStart;
    int16_t highBandEnd;
    int32_t minActiveChannels;

    // Buffers and tables.
    float analysis[kNsMaxFft];  // last F input samples, newest last
    float echoBuf[kNsMaxFft];   // last F echo-estimate samples
    float ola[kNsMaxFft];       // overlap-add
    float clipBuf[kNsMaxFft];   // soft-clipped echo estimate
    float absBuf[kNsMaxFft];    // echo estimate magnitude
    float win48_128[128], win96_256[256], win192_512[512], win384_1024[1024];
    float win142_1024[1024], win64_1024[1024], win71_512[512], win32_512[512];
    float phaseSin[512], phaseCos[512];
    VYX_ZOFT_RealFFT_memory fft;
    int32_t seed;  // 31-bit random state

    // Policy and modes.
    int32_t policy;  // -2..3
    float floorDb;
    int32_t L;        // sub-window length, frames
    float c;          // noise over-estimation
    float b;          // presence-ratio threshold
    float gainFloor;  // linear
    float gainFloorSaved;
    int32_t karaokeFlag;  // 1 off; 0 or 2 on
    int32_t karaokeActive;
    int32_t savedPolicy;
    int32_t savedEchoProfile;
    int32_t echoProfile;  // S

    // Written by the echo-control front end.
    int32_t nsEnabled;
    int32_t farTalk;
    int32_t farOnsetCount;  // h
    int32_t farTalkDebounced;
    int32_t unusedHint;
    int32_t nearActive;
    int32_t echoFlag;  // output
    int32_t pathChangeCountdown;

    // Neural model.
    RnnNsState* model;
    int32_t neuralMode;   // 0 off, 1..9 combined, 10 model synthesis
    float neuralFloorDb;  // -30
    float neuralGains[161];
    const float* neuralGainPtr;  // null until the first neural frame
    int16_t neuralOut[960];      // model synthesis of the frame (mode 10)

    // Noise estimator.
    float S[kNsMaxBins];
    float R[kNsMaxBins];
    float alphaC;
    float alphaMax;
    float M[8][kNsMaxBins];
    int32_t subIndex;
    int32_t subFrames;
    int32_t subCount;  // 8
    float Pmin[kNsMaxBins];
    int32_t newMin[kNsMaxBins];
    int32_t localMin[kNsMaxBins];
    float Ns[kNsMaxBins];
    float N[kNsMaxBins];
    int32_t startupCount;
    float startupThreshold;  // 100
    // Ceiling on N while the estimate is young: it starts at a floor and rises at a bounded rate
    // until it meets the estimate; a bin whose ceiling met its estimate holds FLT_MAX from then on.
    float riseCap[kNsMaxBins];
    float riseStep;  // factor per frame
    float A[kNsMaxBins];
    float B[kNsMaxBins];
    int32_t floorCounter;

    // Echo analysis.
    float EdSmooth, EmSmooth;
    float erl, erlSmooth;  // dB
    float Es[kNsMaxBins];
    float E1[kNsMaxBins];
    float E2[kNsMaxBins];
    float sumT, sumY, sumZ;
    float X[kNsMaxBins];

    // Gain state (per channel).
    float Sp[kNsMaxBins];
    float xis[kNsMaxBins];
    float qs[kNsMaxBins];
    float presence[kNsMaxBins];
    float St;

    // Decisions.
    int32_t W;
    int32_t speechPasses;
    int32_t speechPassesCounter;
    int32_t framesSinceActive;
    float rho;
    float Lt, Mt, Ti, To;

    // Howling notch tracker.
    int32_t notchFlag;
    float hdrEps;
    float hdrScale;
    int32_t hdrRate, hdrF, hdrK;
    float level[kNsMaxBins];  // dB
    float peakThreshold;      // 20 dB
    VYX_ZOFT_NotchSection notch[20];
    float notchFreq[20];  // fractional bins, 0 = free
    float candidate;
    float binTolerance;
    int32_t activeNotches;
    int32_t b300;
    float binWidth;  // Hz

    // 48 kHz re-framing of the echo-aware entry.
    int32_t inPhase;
    int32_t fill;
    int16_t inBuf[960];
    int16_t echoInBuf[960];
    int16_t outRing[2880];
    int32_t outRingSize;
    int32_t outWrite;
    int32_t outRead;
};

// Allocates one zero-filled record into *out; 0, or -1 with *out null.
int32_t VYX_ZOFT_Ns_Create(void** out);
// Releases an attached model and the record; 0.
int32_t VYX_ZOFT_Ns_Free(void* state);
// Clears the record (the model pointer is kept), builds the tables and configures for rate (Hz)
// and ms (10 or 20); -1 for an unsupported rate or duration.
int32_t VYX_ZOFT_Ns_Init(void* state, int32_t rate, int32_t ms);
// Applies policy -2..3 (clamped); a request equal to the stored policy does nothing.
void VYX_ZOFT_Ns_Set_NRpolicy(void* state, int32_t policy);
// Karaoke mode: 0 off, 1..3 on (3 keeps the policy).
void VYX_ZOFT_Ns_EnableKaraokMode(void* state, int32_t mode);
// Suppresses one frame of N samples; -1 for a null state or a transform failure, else 0.
int32_t VYX_ZOFT_Ns_Process(void* state, const int16_t* in, int16_t* out, int32_t n);
// Echo-aware entry: in (N samples) plus echo is the microphone signal; *echoFlag receives the
// echo flag. n < 1 does nothing. At 48000 Hz any n is accepted through re-framing.
void VYX_ZOFT_Ns_ProcessEcho(void* state, const int16_t* in, const int16_t* echo, int16_t* out, int32_t n,
                             int* echoFlag);
// The frame pipeline behind both entries (echo may be null); 0, or -1 on a transform failure.
int32_t VYX_ZOFT_NS_Proc(VYX_ZOFT_Ns_memory* st, const int16_t* in, const int16_t* echo, int16_t* out,
                         int32_t n);

// Square-root raised-cosine overlap-add window: rise a, flat middle, fall a, length b.
void VYX_ZOFT_GetOlaWin(float* dst, int a, int b);
// Upper median of up to 960 values (element count/2 after sorting a copy).
float VYX_ZOFT_GetMedian(const float* values, int count);

// True while the noise estimate is starting up: the frame just counted is one of the first frames
// (at most nine, fewer once five loud ones were seen) whose gain takes no noise estimate.
bool VYX_ZOFT_NsInStartup(const VYX_ZOFT_Ns_memory* st);
// Frame steps of the estimator and gain (used by the pipeline).
void VYX_ZOFT_NoiseEstimate(VYX_ZOFT_Ns_memory* st, const float* P);
void VYX_ZOFT_EchoAnalysis(VYX_ZOFT_Ns_memory* st, const float* P, const int16_t* in, const int16_t* echo);
// Computes the gains, weights the spectrum (forward-FFT layout) in place and adds comfort noise.
void NoiseSuppress(const float* P, float* N, const float* X, float* presence, VYX_ZOFT_Ns_memory* st,
                   float* spectrum);
// Updates the speech-passes decision with the frame's verdict a (0/1).
void NS_UpdateVoiceP_NR(VYX_ZOFT_Ns_memory* st, int a);
// exp(E1(nu)/2) for nu clamped to 0.01..5.12 (table of 512 values at 0.01 steps).
float VYX_ZOFT_LsaFactor(float nu);

// Howling notch tracker on the power spectrum P.
void VYX_ZOFT_AfcTrack(VYX_ZOFT_Ns_memory* st, const float* P);
// Smooths K values of src into dst with an equivalent-rectangular-bandwidth running mean.
void Afc_SmoothingSpectrum(const VYX_ZOFT_Ns_memory* st, const float* src, float* dst);
// Refines a peak at bin k; moves a nearby active notch or starts a new one.
void Afc_CheckMpAnfRun(VYX_ZOFT_Ns_memory* st, int k);
// Starts a notch at fractional bin pos in the first free section.
void Afc_NewMpAnfRun(VYX_ZOFT_Ns_memory* st, float pos);
// Runs one active notch section over n samples in place.
void VYX_ZOFT_NotchRun(VYX_ZOFT_NotchSection* s, float* x, int n);
