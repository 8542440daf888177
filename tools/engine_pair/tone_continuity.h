#pragma once

// Whether a tone that went through the engine and the network stayed continuous at the speaker:
// when it was first heard and how many 20 ms blocks after that fell well below its usual level.

#include <cstdint>
#include <span>

namespace TE::pair {

struct ToneContinuity {
    int heardMs = -1;       // start of the first of five blocks in a row carrying the tone; -1 never
    int blocks = 0;         // 20 ms blocks judged (after heardMs plus the settling time, but the last)
    int dips = 0;           // judged blocks below half the median level
    double median = 0.0;    // median tone amplitude of the judged blocks (16-bit units)
    double minRatio = 0.0;  // weakest judged block over the median
};

// Judges mono pcm at rate Hz for the tone at freqHz; blocks within settleMs of the first hearing
// are not judged (the jitter buffer is still finding its level).
ToneContinuity MeasureToneContinuity(std::span<const int16_t> pcm, int rate, double freqHz, int settleMs);

}  // namespace TE::pair
