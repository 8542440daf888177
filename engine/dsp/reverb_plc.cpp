/*
 * Hides lost audio frames by letting earlier sound ring on in a reverberator. For each frame the
 * run delays the input by 5 ms, classifies the recent pattern of losses as an event from 0 to 8,
 * and uses that event's dry and wet curves for the reverberator. The loss rate over 200 frames
 * selects the settings, which are changed only during undisturbed reception. Settings must be
 * written before the calculation step, since that step builds the curves from them, and both must
 * come before the first frame.
 */
#include "engine/dsp/reverb_plc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// In the three tables even entries are dry gains and odd entries wet gains. In each table P3
// equals P5, P7 equals P11 and P9 equals P15, so the wet ramps join without a jump; keep these
// pairs equal when tuning.
constexpr float kStartPoints[18] = {0.891251f, 0.000178f, 0.0001f,   0.398107f, 2.8e-5f, 0.398107f,
                                    2.8e-5f,   1.258925f, 2.8e-5f,   1.995262f, 0.0001f, 1.258925f,
                                    1.0f,      2.8e-5f,   0.000251f, 1.995262f, 1.0f,    2.8e-5f};
constexpr float kMainLow[18] = {1.0f,      3.2e-5f,   3.2e-5f,   0.398107f, 2.818e-5f, 0.398107f,
                                2.818e-5f, 0.668344f, 2.8e-5f,   1.0f,      0.000251f, 0.668344f,
                                1.0f,      2.8e-5f,   0.025119f, 1.0f,      1.0f,      0.002818f};
// Differs from kMainLow only in the wet gains P7, P9, P11 and P15, which are lower here.
constexpr float kMainHigh[18] = {1.0f,      3.2e-5f,   3.2e-5f,   0.398107f, 2.818e-5f, 0.398107f,
                                 2.818e-5f, 0.562341f, 2.8e-5f,   0.812831f, 0.000251f, 0.562341f,
                                 1.0f,      2.8e-5f,   0.025119f, 0.812831f, 1.0f,      0.002818f};

// All three loss stages get the same values, so with these settings the stage chosen in the run
// does not alter the reverberator.
void SetTriples(VYX_PlcCurveSet* set, float t60, float a1, float a2) {
    for (auto& t : set->triples) {
        t[0] = t60;
        t[1] = a1;
        t[2] = a2;
    }
}

// Changes only end points and triples. The curves keep their old shape until
// VYX_reverbPLCCalcu_API runs.
void ApplySettings(ReverbPlcState* r, const float* mainPoints, float t60, float a1) {
    std::memcpy(r->startSet.points, kStartPoints, sizeof(kStartPoints));
    SetTriples(&r->startSet, 130.0f, 1.3f, 0.7f);
    std::memcpy(r->mainSet.points, mainPoints, sizeof(float) * 18);
    SetTriples(&r->mainSet, t60, a1, 0.7f);
}

// ramp(a -> b, len) at index i; indices past the end hold `after`.
float Ramp(float a, float b, int len, int i, float after) {
    // The ramp reaches b exactly at index len - 1: from 1 to 0 over 5 samples, index 1 gives 0.75.
    // A length of 1 returns a and so avoids dividing by zero.
    if (i >= len) return after;
    if (len <= 1) return a;
    return a + (b - a) * static_cast<float>(i) / static_cast<float>(len - 1);
}

// Codes 1 to 4 count consecutive losses, with 4 for the fourth and later ones. Codes 5, 6 and 7
// mark the first good frame after one, two, or three and more losses, and 8 the second good frame.
// Two losses between good frames thus give 1, 2, 6, 8, 0.
int EventCode(int lost, int lost1, int lost2, int lost3) {
    if (!lost) {
        if (!lost1) return lost2 ? 8 : 0;
        if (!lost2) return 5;
        return lost3 ? 7 : 6;
    }
    if (!lost1) return 1;
    if (!lost2) return 2;
    return lost3 ? 4 : 3;
}

// Runs for each frame and leaves the histories alone, so the ringing continues. The fixed dry and
// wet gains are not set because the run supplies curves.
void ConfigureReverb(ReverbPlcState* r, const float* triple) {
    VYX_Reverb_memory& rv = r->reverb;
    const int t60 = static_cast<int>(triple[0]);
    const float combMs[4] = {30.0f, 35.0f, 40.0f, 45.0f};
    for (int k = 0; k < 4; ++k) {
        rv.combDelay[k] =
            static_cast<float>(static_cast<int>(static_cast<float>(r->rate) * combMs[k] / 1000.0f));
        // Each pass through a comb loses its share of a 60 dB decay over T60, so all four combs
        // fade equally fast. For 30 ms and a T60 of 370 ms the gain is 10^(-90/370), about 0.57.
        rv.combGain[k] = t60 > 0 ? static_cast<float>(std::pow(10.0, -3.0 * combMs[k] / t60)) : 0.0f;
    }
    for (int k = 0; k < 2; ++k) {
        rv.allpassDelay[k] =
            static_cast<float>(static_cast<int>(static_cast<float>(r->rate) * triple[1 + k] / 1000.0f));
        rv.allpassGain[k] = 0.7f;
        rv.allpassDelayMs[k] = triple[1 + k];
    }
    rv.info = t60;
    rv.channels = r->channels;
    rv.rate = r->rate;
}

}  // namespace

void VYX_reverbPLCSettings_API_demo(ReverbPlcState* r) {
    ApplySettings(r, kMainLow, 370.0f, 1.5f);
}

void VYX_PLCSettings_API_demo_highlossrate(ReverbPlcState* r) {
    ApplySettings(r, kMainHigh, 530.0f, 1.7f);
}

void VYX_PLCSettings_API_demo_mediumlossrate(ReverbPlcState* r) {
    ApplySettings(r, kMainHigh, 470.0f, 1.5f);
}

// The input runs m1 samples late, so the first m1 outputs of a frame still belong to the previous
// frame. Each event therefore begins with the tail of the preceding ramp and then starts its own.
// With n = 960 and m1 = 240, the first loss plays B from 0 to 719 and the second begins with B
// from 720 to 959.
void VYX_OverlapLine(VYX_PlcCurveSet* set, int n, int rate, float s1, float s2) {
    if (n < 1 || n > kVyxCurveLen) return;
    const float* P = set->points;
    // The limit of n keeps tail at 0 or above, so no ramp is read at a negative index.
    const int m1 = std::min(static_cast<int>(s1 * static_cast<float>(rate)), n);
    const int m2 = static_cast<int>(s2 * static_cast<float>(rate));
    auto A = [&](int i, bool w) { return Ramp(P[w ? 1 : 0], P[w ? 3 : 2], m1, i, 0.0f); };
    auto B = [&](int i, bool w) { return Ramp(P[w ? 5 : 4], P[w ? 7 : 6], n, i, 0.0f); };
    auto C = [&](int i, bool w) { return Ramp(P[w ? 7 : 6], P[w ? 9 : 8], n, i, 0.0f); };
    auto D = [&](int, bool w) { return P[w ? 9 : 8]; };
    auto E = [&](int i, bool w) { return Ramp(P[w ? 11 : 10], P[w ? 13 : 12], m2, i, w ? 0.0f : 1.0f); };
    auto F = [&](int i, bool w) { return Ramp(P[w ? 15 : 14], P[w ? 17 : 16], m2, i, w ? 0.0f : 1.0f); };
    const int tail = n - m1;
    for (int w = 0; w < 2; ++w) {
        const bool wet = w == 1;
        for (int i = 0; i < kVyxCurveLen; ++i) {
            const bool head = i < m1;
            const int rest = i - m1;
            float v[9];
            v[0] = wet ? 0.0f : 1.0f;
            v[1] = head ? A(i, wet) : B(rest, wet);
            v[2] = head ? B(tail + i, wet) : C(rest, wet);
            v[3] = head ? C(tail + i, wet) : D(rest, wet);
            v[4] = D(i, wet);
            v[5] = head ? B(tail + i, wet) : E(rest, wet);
            v[6] = head ? C(tail + i, wet) : F(rest, wet);
            v[7] = head ? D(i, wet) : F(rest, wet);
            // Finishes a return ramp that did not fit into the frame before. If n equals m1, tail
            // is 0 and the whole ramp E is played here.
            v[8] = head ? E(tail + i, wet) : (wet ? 0.0f : 1.0f);
            for (int e = 0; e < 9; ++e) set->curves[2 * e + w][i] = v[e];
        }
    }
}

// Needs channels, rate, frame and the settings of both sets. The delay length counts interleaved
// samples, so 5 ms of stereo at 48000 Hz is 480.
void VYX_reverbPLCCalcu_API(ReverbPlcState* r) {
    r->frameSeconds = 0.005f;
    r->lineSeconds[0] = 0.003f;
    r->lineSeconds[1] = 0.004f;
    r->inDelay.length =
        std::min(r->channels * static_cast<int>(static_cast<float>(r->rate) * 0.005f), kVyxDelayHistory);
    r->meter.channels = r->channels;
    r->meter.rate = r->rate;
    r->meter.reserved = 0.5f;
    r->meter.fallTime = 300.0f;
    VYX_LevelCalcu_API(&r->meter);
    VYX_OverlapLine(&r->startSet, r->frame, r->rate, r->frameSeconds, r->lineSeconds[0]);
    VYX_OverlapLine(&r->mainSet, r->frame, r->rate, r->frameSeconds, r->lineSeconds[1]);
}

// A quieter frame lowers the floor at once and restarts the count. The floor can rise only after
// 40 frames in a row at or above it: from -60 with a quietest frame of -50, it moves to -50.
void VYX_PlcTrackLevel(float* floor, float* ring, int32_t* index, float level) {
    if (level < *floor) {
        *floor = level;
        *index = 0;
        return;
    }
    if (*index < 0 || *index >= 40) *index = 0;
    ring[(*index)++] = level;
    if (*index < 40) return;
    // Starting at 0 also limits the floor to 0 dB.
    float m = 0.0f;
    for (int i = 0; i < 40; ++i) m = std::min(m, ring[i]);
    *floor = m;
    *index = 0;
}

void VYX_reverbPLCRun_API(ReverbPlcState* r, const int16_t* in, int count, int16_t* out, int good) {
    if ((r->channels != 1 && r->channels != 2) || r->frame < 1 || r->frame > kVyxReverbMaxFrame ||
        count != r->frame * r->channels) {
        return;
    }
    const int lost = good ? 0 : 1;
    int16_t d[2 * kVyxReverbMaxFrame];
    if (good) {
        std::memcpy(d, in, sizeof(int16_t) * count);
    } else {
        // The input is not read for a lost frame. After the delay below, d still begins with the
        // last 5 ms of the previous frame, followed by silence.
        std::memset(d, 0, sizeof(int16_t) * count);
    }
    VYX_DelayRun_API(&r->inDelay, d, count, d);

    // Must precede the shift of the good flags, which would otherwise count the current frame as a
    // past one.
    const int event = EventCode(lost, !r->good1, !r->good2, !r->good3);
    r->good3 = r->good2;
    r->good2 = r->good1;
    r->good1 = good ? 1 : 0;

    if (r->trackLevel && good) {
        const float level = VYX_LevelRun_API_avgxdb(&r->meter, in, count);
        VYX_PlcTrackLevel(&r->levelFloor, r->levelRing, &r->levelIndex, level);
    }

    // The sum is kept running by adding the new flag and removing the one from 200 frames ago,
    // whose place is then overwritten.
    r->lossSum += lost - r->lossRing[r->lossRingIndex];
    r->lossRing[r->lossRingIndex] = static_cast<uint8_t>(lost);
    r->lossRingIndex = (r->lossRingIndex + 1) % 200;
    const float h = static_cast<float>(r->lossSum) / 200.0f;

    // Event 0 has a dry gain of 1 and a wet gain of 0, so new settings do not disturb a
    // concealment in progress.
    if (event == 0) {
        int choice;
        if (h > 0.2f) {
            choice = kVyxPlcHighLoss;
        } else if (h > 0.16f) {
            // Between the limits the previous level decides, which prevents constant switching.
            // With 35 losses the rate is 0.175: high stays high, but a lower level becomes medium.
            choice = r->lossLevel == kVyxPlcHighLoss ? kVyxPlcHighLoss : kVyxPlcMediumLoss;
        } else if (h > 0.07f) {
            choice = kVyxPlcMediumLoss;
        } else if (h > 0.02f) {
            choice = r->lossLevel != kVyxPlcLowLoss ? kVyxPlcMediumLoss : kVyxPlcLowLoss;
        } else {
            choice = kVyxPlcLowLoss;
        }
        r->lossLevel = choice;
        // Rebuilds the curves only on a change. A zeroed record already counts as low, so the low
        // settings must have been applied beforehand.
        if (choice != r->settingsLevel) {
            if (choice == kVyxPlcHighLoss) {
                VYX_PLCSettings_API_demo_highlossrate(r);
            } else if (choice == kVyxPlcMediumLoss) {
                VYX_PLCSettings_API_demo_mediumlossrate(r);
            } else {
                VYX_reverbPLCSettings_API_demo(r);
            }
            VYX_reverbPLCCalcu_API(r);
            r->settingsLevel = choice;
        }
    }

    // Once set, the flag stays set here, so the start-up curves serve only until the first event 0
    // or 1.
    if (event == 0 || event == 1) r->mainSetActive = 1;
    const VYX_PlcCurveSet* set = r->mainSetActive ? &r->mainSet : &r->startSet;
    const float* dryCurve = set->curves[2 * event];
    const float* wetCurve = set->curves[2 * event + 1];
    const int stage = event == 2 ? 1 : (event == 3 || event == 4) ? 2 : 0;
    ConfigureReverb(r, set->triples[stage]);

    if (event != 0) {
        for (int i = 0; i < r->frame; ++i) {
            for (int c = 0; c < r->channels; ++c) {
                const int k = i * r->channels + c;
                // No limiting is needed while the dry end points stay at or below 1.
                d[k] = static_cast<int16_t>(static_cast<float>(d[k]) * dryCurve[i]);
            }
        }
    }
    // Also runs in event 0, where the wet part is silent, so that the combs already hold recent
    // audio when a loss begins.
    VYX_ReverbRun_API_VR(&r->reverb, d, count, out, dryCurve, wetCurve);
}
