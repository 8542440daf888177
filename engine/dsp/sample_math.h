#pragma once
// Sample conversions shared by the signal-processing blocks.
#include <cstdint>

namespace TE::dsp {

// Truncates toward zero and saturates to the int16 range.
inline int16_t Sat16(double v) {
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

// Saturates an integer to the int16 range.
inline int16_t Sat16i(int64_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

// Values of magnitude below 1e-6 become 0 (keeps recursive filters out of denormals).
inline float Flush(float v) {
    return (v < 1e-6f && v > -1e-6f) ? 0.0f : v;
}
inline double Flush(double v) {
    return (v < 1e-6 && v > -1e-6) ? 0.0 : v;
}

// Flush without a branch, for recursive filters running per sample: the same values (NaN stays
// NaN, -0 and every value of magnitude below 1e-6 become +0), computed with a mask so that
// signals hovering near the threshold cost no mispredicted branches.
inline float FlushMasked(float v) {
    return __builtin_fabsf(v) < 1e-6f ? 0.0f : v;
}

}  // namespace TE::dsp
