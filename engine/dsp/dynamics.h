#pragma once
// Level-driven gain computer: a piecewise-linear curve in dB with separate attack and release
// smoothing of the resulting linear gain (compressor and limiter).
#include <cstdint>

inline constexpr int kVyxDynamicMaxKnees = 8;

struct VYX_Dynamic_memory {
    float smoothed;                                // current smoothed gain, linear
    float lastTarget;                              // last target gain, linear
    float kneeIn[kVyxDynamicMaxKnees];             // copies of the knee input levels, dB
    float slopeMinusOne[kVyxDynamicMaxKnees + 1];  // per piece
    float intercept[kVyxDynamicMaxKnees + 1];      // per piece, dB
    float zeroCrossing;  // input level (dB) at which the top piece reaches 0 dB out, or -1
    int32_t kneeCountCopy;
    float oneMinusAttack;
    float attack;
    float oneMinusRelease;
    float release;
    int32_t bypass;                       // 1 copies the input
    int32_t debugOut;                     // 0 none; 1 gains in dB, 2 target linear gains, 3 smoothed gains
    int32_t channels;                     // 1, or 2 interleaved
    float slopeBelow;                     // slope of the curve below the first knee
    float top;                            // output level (dB) for a 0 dB input
    float knees[kVyxDynamicMaxKnees][2];  // (input dB, output dB)
    int32_t kneeCount;                    // 1..8
    int32_t rate;                         // Hz; 0 gives coefficients 0.5
    float attackMs;
    float releaseMs;
    int32_t hardLimit;  // 1: frames above the zero-crossing input come out at exactly 0 dB
};

// Derives the curve pieces, the zero-crossing input and the smoothing coefficients.
void VYX_DynamicCalcu_API(VYX_Dynamic_memory* m);

// Curve gain (dB) for one level (dB); 0 for a level that matches no piece (NaN).
float VYX_DynamicGainDb(const VYX_Dynamic_memory* m, float level);

// Applies the gain to count int16 samples (interleaved when stereo), one level per frame.
// debug (one float per frame) receives the values the debug selector names; may be null.
void VYX_DynamicRun_API(VYX_Dynamic_memory* m, const int16_t* in, const float* levels, int count,
                        int16_t* out, float* debug);

// The same from 32-bit input; with the hard limit a frame whose level exceeds the zero-crossing
// input gets the gain -level dB.
void VYX_DynamicRun_API_intinsout(VYX_Dynamic_memory* m, const int32_t* in, const float* levels, int count,
                                  int16_t* out, float* debug);

// Smooths n target gains into smoothed[]: falling targets with the attack coefficient, rising
// ones with the release coefficient; *state holds the running gain, *lastTarget the last target.
void VYX_Gain_d_To_Gain(const float* target, float* smoothed, float* state, float* lastTarget, int n,
                        float oneMinusAttack, float attack, float oneMinusRelease, float release);
