/*
 * Classifies frames as speech or not by comparing their level with a tracked noise floor. A run
 * turns samples into per-sample levels, averages the two halves, updates the floor from the peak
 * and then takes the decision. Floor, level window, last decision and hang-over count persist
 * between frames, so reset must come before the first run.
 */
#include "engine/dsp/vad.h"

#include <algorithm>
#include <iterator>

void VYX_noise_db3(float* floor, int* index, float* window, int W, float level) {
    if (level < *floor) {
        if (*floor < -40.0f && level < *floor - 10.0f) return;  // a drop-out
        *floor = std::max(level, -80.0f);
        *index = 0;
        return;
    }
    if (*floor > -56.0f && level > -40.0f && level > *floor + 21.0f) return;  // speech
    if (*index < 0 || *index >= W) *index = 0;
    window[(*index)++] = level;
    if (*index < W) return;
    // Starting at 0 caps the window minimum at 0 dB.
    float m = 0.0f;
    for (int i = 0; i < W; ++i) m = std::min(m, window[i]);
    *floor = m > *floor + 7.0f ? *floor + 7.0f : m;
    *index = 0;
}

// The threshold sits closer to the floor after speech, which stops flicker: with floor -50 and
// equal halves it is -40.75 from state 0 but -47.43 from state 1.
int VYX_AGCVAD(int* state, int* hang, float floor, float firstHalf, float secondHalf, float mean) {
    const float a = firstHalf;
    const float b = secondHalf;
    float t = *state == 1 ? floor + 1.672f : floor + 8.7f - 0.35f;
    if (floor < -42.0f) t += a >= b ? 0.9f : 0.7f;
    if (a < b) t -= 0.37f;
    t = std::clamp(t, -50.0f, -15.0f);
    if (mean > t || mean >= -22.0f) {
        *state = 1;
        *hang = 11;
        return 1;
    }
    *state = 0;
    if (*hang <= 0) return 0;
    const int was = *hang;
    *hang = was - 1;
    if (was == 1) return 0;
    // The hang-over limit begins 9/11 of the way from t to -54 and climbs back to t as hang runs
    // out, so fading speech must be ever louder to hold on.
    float relaxed = t + static_cast<float>(*hang - 1) * (-54.0f - t) / 11.0f;
    if (a < b) relaxed -= 0.17f;
    if (a + 0.35f < b) relaxed -= 0.67f;
    if (mean <= relaxed) return 0;
    return mean > floor - 1.0f ? 1 : 0;
}

void VYX_VADReset_API(VYX_VAD_memory* vad) {
    vad->floor = 0.0f;
    vad->windowIndex = 0;
    std::fill(std::begin(vad->window), std::end(vad->window), 0.0f);
    vad->decision = 1;
    vad->peak = -95.0f;
    vad->mean = -95.0f;
    vad->hang = 11;
    VYX_LevelCalcu_API(&vad->meter);
}

void VYX_VADRun_API(VYX_VAD_memory* vad, const int16_t* frame, int n) {
    if (vad->channels != 1 && vad->channels != 2) return;
    const int c = vad->channels == 1 ? n : n / 2;
    if (c <= 0 || c > 1056) return;
    float levels[1056];
    vad->meter.channels = vad->channels;
    VYX_LevelRun_API(&vad->meter, frame, c * vad->channels, levels);
    double first = 0.0, second = 0.0;
    float peak = -140.0f;
    for (int i = 0; i < c; ++i) {
        (i < c / 2 ? first : second) += levels[i];
        peak = std::max(peak, levels[i]);
    }
    const float a = static_cast<float>(2.0 * first / c);
    const float b = static_cast<float>(2.0 * second / c);
    const float m = (a + b) / 2.0f;
    vad->mean = m;
    vad->peak = peak;
    VYX_noise_db3(&vad->floor, &vad->windowIndex, vad->window, 100, peak);
    // The last decision, hang-over included, picks the threshold; the raw state written to this
    // copy is dropped.
    int state = vad->decision;
    vad->decision = VYX_AGCVAD(&state, &vad->hang, vad->floor, a, b, m);
}
