/*
 * Keeps a histogram of frame levels for the frames the speech detector accepts, and turns it into
 * one level and a score. VYX_PESVResetCalcu_API must run first, with channels and rate already
 * set. VYX_PESVRun_API then averages the level over the last three speech frames and files it in a
 * bin, and VYX_PESV_API reads the result without changing the state.
 */
#include "engine/dsp/pesv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void ConfigureMeter(VYX_Level_memory* meter, int channels, int rate, float reserved, float fallTime) {
    meter->channels = channels;
    meter->rate = rate;
    meter->reserved = reserved;
    meter->fallTime = fallTime;
    VYX_LevelCalcu_API(meter);
}

}  // namespace

void VYX_PESVResetCalcu_API(VYX_PESV_memory* p) {
    const float f = static_cast<float>(p->rate) * 0.02f;
    // s is the level sum of a 20 ms frame at -150 dB. At 8000 Hz f is 160, s is -24000 and the
    // window sum starts at -72000.
    const float s = -150.0f * f;
    std::memset(&p->hist, 0, sizeof(p->hist));
    for (int i = 1; i <= 5; ++i) p->hist.producer[i] = s;
    p->hist.producer[0] = 3.0f * s;
    p->ringIndex = 0;
    p->rateCopy = p->rate;
    p->windowLength = 3;
    ConfigureMeter(&p->meter, p->channels, p->rate, 0.05f, 100.0f);
    p->meter.level = -150.0f;
    ConfigureMeter(&p->vad.meter, p->channels, p->rate, 0.5f, 300.0f);
    p->vad.channels = p->channels;
    VYX_VADReset_API(&p->vad);
    p->vadChannels = p->channels;
    p->vadRate = p->rate;
    p->dcc.mean[0] = p->dcc.mean[1] = 0.0f;
    p->dcc.channels = p->channels;
    p->dcc.reserved = static_cast<int32_t>(f);
    p->dccRate = p->rate;
}

float VYX_PESVRun_API(VYX_PESV_memory* p, int16_t* frame, int n) {
    if (p->channels != 1 && p->channels != 2) return 0.0f;
    const int c = n / p->channels;
    if (c <= 0 || c > 1056) return 0.0f;
    if (p->dcRemoval) VYX_DCCRun_API(&p->dcc, frame, n, frame);
    VYX_VADRun_API(&p->vad, frame, n);
    if (p->vad.decision != 1) return 0.0f;
    float levels[1056];
    VYX_LevelRun_API(&p->meter, frame, c * p->channels, levels);
    ++p->hist.total;
    double S = 0.0;
    for (int i = 0; i < c; ++i) S += levels[i];
    float* ring = p->hist.producer + 1;
    const int i = p->ringIndex;
    // Swapping the oldest sum for the new one keeps producer[0] equal to the three ring entries;
    // dividing by 3c below presumes equal frame lengths.
    p->hist.producer[0] = static_cast<float>(p->hist.producer[0] - ring[i] + S);
    ring[i] = static_cast<float>(S);
    p->ringIndex = (i + 1) % 3;
    const float L = std::max(p->hist.producer[0] / (3.0f * c), -150.0f);
    // A level of -26.4 truncates to bin 26; levels above 0 land in bin 0, and those of -39 or less
    // in bin 39.
    const int bin = std::min(std::max(-static_cast<int>(L), 0), 39);
    const uint32_t count = p->hist.counts[bin];
    p->hist.values[bin] = (count * p->hist.values[bin] + L) / static_cast<float>(count + 1);
    p->hist.counts[bin] = count + 1;
    return L;
}

float VYX_PESVScore(float L) {
    // The segments meet at their joints (112 * 0.0044643 is 0.5 at -38 dB), so a changed slope
    // needs a changed offset in the next one.
    if (L < -38.0f) return (L + 150.0f) * 0.0044643f;
    if (L < -23.5f) return (L + 38.0f) * 0.0689655f + 0.5f;
    if (L < -13.5f) return (L + 23.5f) * 0.1f + 1.5f;
    if (L < -6.8f) return (L + 13.5f) * 0.1492537f + 2.5f;
    if (L < -2.5f) return (L + 6.8f) * 0.2093023f + 3.5f;
    return (L + 2.5f) * 0.14f + 4.4f;
}

void VYX_PESV_API(const VYX_PESV_memory* p, float* level, float* score, float* out2, float* out3) {
    *level = VYX_Statistics_API(&p->hist);
    *score = VYX_PESVScore(*level);
    *out2 = -150.0f;
    *out3 = 0.0f;
}
