/*
 * Builds an analysis window and applies it to overlapping frames of 16-bit samples. The window
 * must be built before the first frame, and the caller's struct carries the overlap from one call
 * to the next.
 */
#include "engine/dsp/owas.h"

#include <cmath>
#include <cstring>

namespace {

// Keeps every index inside the fixed arrays; a failed check leaves frameOut and the history
// untouched.
bool Valid(const OWAS* o) {
    return o->N > 1 && o->N <= 4096 && o->H > 0 && o->H <= o->N && o->N - o->H <= 2048;
}

}  // namespace

void VYX_OWASCalcu_API(OWAS* owas) {
    if (owas->N < 2 || owas->N > 4096) return;
    const int N = owas->N;
    const double kPi = 3.14159265358979323846;
    for (int i = 0; i < N; ++i) {
        double s = std::sin(kPi * i / (N - 1));
        switch (owas->type) {
            case 0:
                owas->window[i] = static_cast<float>(s * s);
                break;
            case 1:
                // Equals 0.54 - 0.46 cos(2 pi i / (N - 1)), since s * s is half of one minus that
                // cosine.
                owas->window[i] = static_cast<float>(0.08 + 0.92 * s * s);
                break;
            case 2:
                owas->window[i] = static_cast<float>(i < N / 2 ? 2.0 * i / (N - 1) : 2.0 - 2.0 * i / (N - 1));
                break;
            default:
                return;
        }
    }
}

void VYX_OWASAnalysisRun_API(OWAS* owas, const int16_t* hopIn, float* frameOut) {
    if (!Valid(owas)) return;
    const int keep = owas->N - owas->H;
    for (int i = 0; i < keep; ++i) frameOut[i] = owas->window[i] * owas->history[i];
    for (int i = 0; i < owas->H; ++i) frameOut[keep + i] = owas->window[keep + i] * hopIn[i];
    // New history: the last `keep` samples of history + hop.
    if (owas->H >= keep) {
        std::memcpy(owas->history, hopIn + owas->H - keep, sizeof(int16_t) * keep);
    } else {
        // The ranges can overlap, hence memmove: N = 480 and H = 120 keep 360 samples, so 240 move
        // down by 120 before the hop fills the end.
        std::memmove(owas->history, owas->history + owas->H, sizeof(int16_t) * (keep - owas->H));
        std::memcpy(owas->history + keep - owas->H, hopIn, sizeof(int16_t) * owas->H);
    }
}
