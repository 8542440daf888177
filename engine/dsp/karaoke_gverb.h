#pragma once
// GVerb reverberator of the karaoke effect: a four-line feedback delay network fed through a
// tapped early-reflection line and diffusers, followed by a post-delay and a dry/wet mix. Works
// on samples in int16 scale.
#include <cstdint>
#include <memory>

// Allpass diffuser: n samples of history with gain g.
struct GVerbDiffuser {
    int size;
    float coeff;
    int pos;
    std::unique_ptr<float[]> buf;
};

// Plain delay line of n samples.
struct GVerbFixedDelay {
    int size;
    int pos;
    std::unique_ptr<float[]> buf;
};

// One-pole low-pass: y = coeff * previous + (1 - coeff) * x.
struct GVerbDamper {
    float coeff;
    float state;
};

struct GVerbState {
    int rate;  // Hz
    float inputBandwidth;
    float tailLevel;
    float earlyLevel;
    GVerbDamper inputDamper;
    float maxRoomSize;   // m
    float roomSize;      // m
    float revTime;       // s
    float maxDelay;      // samples
    float largestDelay;  // samples, Ld
    std::unique_ptr<GVerbFixedDelay> fdnDelay[4];
    float fdnGain[4];
    int fdnLength[4];  // samples
    GVerbDamper fdnDamper[4];
    std::unique_ptr<GVerbDiffuser> left[4];
    std::unique_ptr<GVerbDiffuser> right[4];
    std::unique_ptr<GVerbFixedDelay> tapDelay;
    int tap[4];  // samples
    float tapGain[4];
    float d[4], u[4], f[4];  // work vectors
    double alpha;            // per-sample decay
};

struct LibIReverb {
    int rate;                        // Hz
    std::unique_ptr<float[]> postL;  // rate + 1 samples
    std::unique_ptr<float[]> postR;
    int postDelay;       // samples, at least 1
    uint64_t counter;    // samples run
    int postPos;         // shared post-delay position
    float maxPostDelay;  // s
    std::unique_ptr<GVerbState> gverb;
    float lastIn;
    float lastL, lastR;
    float revTime;  // s
    float dry;
    float wet;
    float earlyLevel;
    int mode;  // 1: single channel, the only mode processed
};

// New diffuser of n zeroed samples with gain g; null without memory.
std::unique_ptr<GVerbDiffuser> diffuser_make(int n, float g);

// New delay line of n zeroed samples; null without memory.
std::unique_ptr<GVerbFixedDelay> fixeddelay_make(int n);

// Opens a reverberator at rate Hz with its default room (66 m, 8 s); null without memory.
std::unique_ptr<LibIReverb> LibIReverbOpen(int rate);

// Applies a karaoke preset: time factor (times 16.2 s), Q (dry and early level), wet factor
// (times 2) and post-delay in seconds (clamped to 0..1).
void LibIReverbSetPreset(LibIReverb* rv, float timeFactor, float q, float wetFactor, float postSeconds);

// Reverberates n samples of buf (int16 scale) in place: 0, or -1 outside single-channel mode.
int LibIReverbProcess(LibIReverb* rv, float* buf, int n);

// Clears every buffer, then frees the reverberator.
void LibIReverbClose(std::unique_ptr<LibIReverb> rv);

// One sample of the network: x in, left and right out.
void gverb_do(GVerbState* g, float* left, float* right, float x);

// Post-delay of the left and right outputs; the shared position moves once both ran.
float DelayL(LibIReverb* rv, float x);
float DelayR(LibIReverb* rv, float x);
