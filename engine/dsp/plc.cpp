/*
 * Routes each decoded frame by kind to pitch replication, the reverberant concealer or a hybrid of
 * both. The pitch route cuts the frame into two halves and sends each channel through two
 * concealers in series. The hybrid keeps a state between calls: it measures the background level
 * on good frames and moves from one method to the other through a frame in which both run.
 * VYX_PLCCalcu_API has to configure the parts before the first frame.
 */
#include "engine/dsp/plc.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kMaxCount = 4096;  // samples of all channels per call

// Stage 1 conceals with the standard delay; stage 2 passes its input through undelayed while
// told "good" and conceals from stage 1's faded output once the loss grows long.
void Stages(PitchPlcState* stage1, PitchPlcState* stage2, const int16_t* in, int n, int16_t* out, int good,
            bool stage2Good) {
    VYX_GpplcRun_API(stage1, in, n, out, good, true);
    VYX_GpplcRun_API(stage2, out, n, out, stage2Good ? 1 : 0, false);
}

// Both halves of a frame through the pitch concealer. The split falls between whole sample
// frames, so stereo halves start on a left sample; an odd frame's second half is one longer.
void PitchFrame(PlcState* plc, const int16_t* in, int count, int16_t* out, int good) {
    const int channels = plc->channels == 2 ? 2 : 1;
    const int frames = count / channels;
    // A 441-sample mono frame gives 220 and 221, which fits the framesz of 220 set in
    // VYX_PLCCalcu_API and the one extra sample VYX_GpplcRun_API accepts.
    const int half = (frames / 2) * channels;
    const int rest = (frames - frames / 2) * channels;
    VYX_pitchPLCRun_API_longloss_halfstep(plc, in, half, out, good);
    VYX_pitchPLCRun_API_longloss_halfstep(plc, in + half, rest, out + half, good);
}

void ReverbFrame(PlcState* plc, const int16_t* in, int count, int16_t* out, int good) {
    VYX_reverbPLCRun_API(&plc->reverb, in, count, out, good);
    VYX_DelayRun_API(&plc->outDelay, out, count, out);
}

}  // namespace

void VYX_PLCCalcu_API(PlcState* plc) {
    const int framesz = plc->frame / 2;
    for (auto& p : plc->pitch) VYX_GpplcCalcu(&p, plc->rate, framesz);
    ReverbPlcState& r = plc->reverb;
    r.channels = plc->channels;
    r.rate = plc->rate;
    r.frame = plc->frame;
    VYX_reverbPLCSettings_API_demo(&r);
    r.settingsLevel = kVyxPlcLowLoss;
    VYX_reverbPLCCalcu_API(&r);
    // Truncating before multiplying by channels keeps a stereo delay even: 44100 Hz gives 110
    // samples per channel, 220 in all.
    plc->outDelay.length =
        std::min(plc->channels * static_cast<int>(static_cast<float>(plc->rate) * 0.0025f), kVyxDelayHistory);
    // The hybrid tracks the level itself in VYX_PLCRun_API, so kind 2 clears this flag.
    r.trackLevel = plc->kind != 2 ? 1 : 0;
}

void VYX_pitchPLCRun_API_longloss_halfstep(PlcState* plc, const int16_t* in, int count, int16_t* out,
                                           int good) {
    // Read before the count goes up, so stage 2 still passes lost half-steps 1 to 6 through. It
    // starts concealing at the seventh, where stage 1 falls silent.
    const bool stage2Good = good == 1 || plc->longLossCount < 6;
    if (good) {
        plc->longLossCount = 0;
    } else if (plc->longLossCount <= 32322) {
        ++plc->longLossCount;
    }
    if (plc->channels == 1) {
        Stages(&plc->pitch[0], &plc->pitch[1], in, count, out, good, stage2Good);
    } else if (plc->channels == 2) {
        const int per = count / 2;
        if (per > kMaxCount / 2) return;
        int16_t left[kMaxCount / 2] = {}, right[kMaxCount / 2] = {};
        for (int i = 0; i < per; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
        Stages(&plc->pitch[0], &plc->pitch[1], left, per, left, good, stage2Good);
        Stages(&plc->pitch[2], &plc->pitch[3], right, per, right, good, stage2Good);
        for (int i = 0; i < per; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
    }
}

int VYX_PLCRun_API(PlcState* plc, const int16_t* in, int count, int16_t* out, int good) {
    if (count <= 0 || count > kMaxCount) return 0;
    if (plc->kind == 1) {
        VYX_reverbPLCRun_API(&plc->reverb, in, count, out, good);
        return good;
    }
    if (plc->kind == 0) {
        PitchFrame(plc, in, count, out, good);
        return 1;
    }
    if (plc->kind != 2) return 0;

    // The background path needs the untouched input, and out may alias in.
    int16_t x[kMaxCount];
    int16_t discard[kMaxCount];
    std::memcpy(x, in, sizeof(int16_t) * count);
    ReverbPlcState& r = plc->reverb;
    if (good) {
        const float level = VYX_LevelRun_API_avgxdb(&r.meter, x, count);
        VYX_PlcTrackLevel(&r.levelFloor, r.levelRing, &r.levelIndex, level);
    }
    const bool quiet = r.levelFloor < -27.0f;
    // goodRun covers just the earlier frames at this point, so a change of method needs two good
    // frames in a row.
    const bool hadGood = plc->goodRun > 0;
    int state = plc->state;
    // After two good frames, state 1 stores -2 and state 0 stores -1. If the level still suits the
    // method, these lines turn the value straight back into 1 or 0. Otherwise it stays negative
    // and this frame runs both paths, feeding the new one in the background before its output is
    // used on the next frame.
    if (state == -2 && !quiet) state = 1;
    if (state == -1 && quiet) state = 0;
    int result = 1;
    int next;
    switch (state) {
        case -2:
            ReverbFrame(plc, x, count, out, good);
            PitchFrame(plc, x, count, discard, good);
            next = good ? (hadGood ? -1 : 0) : 0;
            if (!good) result = good;
            break;
        case 1:
            ReverbFrame(plc, x, count, out, good);
            next = good ? (hadGood ? -2 : 1) : 1;
            if (!good) result = good;
            break;
        case -1:
            PitchFrame(plc, x, count, out, good);
            ReverbFrame(plc, x, count, discard, good);
            next = good ? (hadGood ? -2 : 1) : 1;
            break;
        case 0:
            PitchFrame(plc, x, count, out, good);
            next = good ? (hadGood ? -1 : 0) : 0;
            break;
        default:
            // An unknown state leaves out, state and goodRun as they were.
            return 0;
    }
    plc->state = next;
    plc->goodRun = good ? std::min(plc->goodRun + 1, 100) : 0;
    return result;
}
