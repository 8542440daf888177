#pragma once
// Reverb part of the karaoke effect: the exciter (two high-passes around a soft saturation) and
// one of two reverberators, the eight-tap early-reflection line with a four-line delay network,
// or the GVerb reverberator. Float samples in +-1 scale.
#include <cstdint>
#include <memory>

#include "engine/dsp/karaoke_filter.h"
#include "engine/dsp/karaoke_gverb.h"

inline constexpr int kVrebEchoCapacity = 15000;  // samples of the early-reflection line
inline constexpr int kVrebLineCapacity = 900;    // samples per network delay line
inline constexpr int kVrebDiffuserCapacity = 100;

// Recirculating line read by eight taps.
struct VrebEchoLine {
    float line[kVrebEchoCapacity];
    int32_t writePos;
    int32_t length;  // L_er, samples
    int32_t readPos[8];
    float gain[8];
    float carry;  // t: the last reflections times their level
};

// Four delay lines, each with an allpass diffuser and a two-stage low-pass.
struct VrebFdn {
    ApeqFredivSection stage[4][2];
    float line[4][kVrebLineCapacity];
    int32_t lineLength[4];  // samples
    int32_t linePos[4];
    float diffuser[4][kVrebDiffuserCapacity];
    int32_t diffuserLength[4];  // samples
    int32_t diffuserPos[4];
    float diffuserGain[4];
    float outGain[4];
    float feedbackScale;  // I
    float feedback[4];
    float earlyLevel;  // linear
    float tailLevel;   // linear
};

struct KaraokeReverb {
    ApeqFredivSection exciter[2];
    float exciterAmount;
    VrebEchoLine echo;
    VrebFdn fdn;
    int32_t useGVerb;  // 1: GVerb, 0: network
    std::unique_ptr<LibIReverb> gverb;
};

// Clears the line: write position 14999, length 15000.
void VrebEchoInit(VrebEchoLine* e);

// Clears the network and sets its defaults (900-sample lines, 100-sample diffusers of gain 0.5,
// half-band low-pass stages, unit output gains, feedback scale 0.5).
void VrebFdnInit(VrebFdn* f);

// Allocates a context for preset 1..7 at rate Hz (out-of-range presets act as 1); null without
// memory or when the GVerb reverberator cannot be opened ("VoiceReverb Create error").
std::unique_ptr<KaraokeReverb> KaraokeReverbCreate(int preset, int rate);

// Runs the network reverberator on n samples of buf in place.
void VrebNetworkProc(KaraokeReverb* r, float* buf, int n);

// Exciter then reverberator on n samples: in holds the dry voice, out receives the result.
// 0, or -1 when the GVerb reverberator is missing or not in single-channel mode.
int KaraokeReverbProc(KaraokeReverb* r, const float* in, float* out, int n);
