#pragma once
// Band limiting for quality measurements on 16-bit PCM.
#include <cstdint>
#include <span>
#include <vector>

namespace vyx::testing {

// `pcm` through a second-order Butterworth high-pass at `cutoffHz` (rounded, saturated): compares
// signals in the speech band when a processor removes the low end on purpose.
std::vector<int16_t> HighPassed(std::span<const int16_t> pcm, int rate, double cutoffHz);

}  // namespace vyx::testing
