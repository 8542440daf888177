/*
 * Adds reverberation to 16-bit audio, mono or interleaved stereo. A run checks the sizes and
 * delays, splits stereo into two channels and sends each through four parallel combs, whose sum
 * passes two allpasses in series before it is mixed with the input. The fixed-gain and
 * per-sample-gain forms share this path and differ in where the mix takes its gains. Each filter
 * keeps its past input and output in the channel record, so consecutive calls continue one signal.
 */
#include "engine/dsp/reverb.h"

#include "engine/dsp/history.h"
#include "engine/dsp/sample_math.h"

using TE::dsp::Append;
using TE::dsp::Past;
using TE::dsp::Sat16;

// Past reaches into the histories when a delay goes back beyond the start of this block. A
// feedback delay of 0 would read out[t] before it is written, so it counts as no feedback.
void QDSPcomb_sindout(float* out, const int16_t* in, int n, float* outHist, int16_t* inHist, int cap,
                      int inDelay, float g, int fbDelay) {
    for (int t = 0; t < n; ++t) {
        float x = Past(inHist, cap, in, t, inDelay);
        float y = fbDelay > 0 ? Past(outHist, cap, out, t, fbDelay) : 0.0f;
        out[t] = x + g * y;
    }
    // The histories may be updated only after the loop, because Past needs them as they stood at
    // the start of the block.
    Append(inHist, cap, in, n);
    Append(outHist, cap, out, n);
}

// With a delay of 0 the stage is a plain gain of g. The buffers in and out must be distinct, since
// in[t - delay] is read after out[t - delay] has been written.
void QDSPap_dindout(float* out, const float* in, int n, float* outHist, float* inHist, int delay, float g) {
    for (int t = 0; t < n; ++t) {
        float xd = delay > 0 ? Past(inHist, kVyxAllpassCap, in, t, delay) : 0.0f;
        float yd = delay > 0 ? Past(outHist, kVyxAllpassCap, out, t, delay) : 0.0f;
        out[t] = g * in[t] + xd - g * yd;
    }
    Append(inHist, kVyxAllpassCap, in, n);
    Append(outHist, kVyxAllpassCap, out, n);
}

namespace {

// Delays are truncated before the test, as they are when used, so 1440.9 passes as 1440. A comb
// needs at least 1 sample because it feeds back; an allpass may have 0.
bool DelaysFit(const VYX_Reverb_memory* p) {
    for (int k = 0; k < 4; ++k) {
        int d = static_cast<int>(p->combDelay[k]);
        if (d < 1 || d > kVyxCombCap[k]) return false;
    }
    for (int k = 0; k < 2; ++k) {
        int d = static_cast<int>(p->allpassDelay[k]);
        if (d < 0 || d > kVyxAllpassCap) return false;
    }
    return true;
}

// The caller must have checked n and the delays, as the work buffers hold kVyxReverbMaxFrame
// samples. The input is last read at the same index just before out is written, so both may be one
// buffer.
void Schroeder(VYX_ReverbChannel* ch, const VYX_Reverb_memory* p, const int16_t* in, int n, int16_t* out,
               int mode, const float* dry, const float* wet) {
    float comb[kVyxReverbMaxFrame];
    float sum[kVyxReverbMaxFrame] = {};
    int16_t* combIn[4] = {ch->comb1In, ch->comb2In, ch->comb3In, ch->comb4In};
    float* combOut[4] = {ch->comb1Out, ch->comb2Out, ch->comb3Out, ch->comb4Out};
    for (int k = 0; k < 4; ++k) {
        const int d = static_cast<int>(p->combDelay[k]);
        // In mode 1 the input is delayed as long as the feedback, so a comb stays silent until its
        // first echo; in mode 0 it passes the input at once.
        QDSPcomb_sindout(comb, in, n, combOut[k], combIn[k], kVyxCombCap[k], mode == 1 ? d : 0,
                         p->combGain[k], d);
        for (int t = 0; t < n; ++t) sum[t] += comb[t];
    }
    float ap1[kVyxReverbMaxFrame];
    float ap2[kVyxReverbMaxFrame];
    QDSPap_dindout(ap1, sum, n, ch->ap1Out, ch->ap1In, static_cast<int>(p->allpassDelay[0]),
                   p->allpassGain[0]);
    QDSPap_dindout(ap2, ap1, n, ch->ap2Out, ch->ap2In, static_cast<int>(p->allpassDelay[1]),
                   p->allpassGain[1]);
    for (int t = 0; t < n; ++t) {
        const float d = dry ? dry[t] : p->dry;
        const float w = wet ? wet[t] : p->wet;
        out[t] = Sat16(d * static_cast<float>(in[t]) + w * ap2[t]);
    }
}

void Run(VYX_Reverb_memory* m, const int16_t* in, int n, int16_t* out, const float* dry, const float* wet) {
    // Testing the delays before the stereo split keeps out unwritten when they do not fit.
    if (n <= 0 || !DelaysFit(m)) return;
    const bool variable = dry != nullptr && wet != nullptr;
    auto channel = [&](VYX_ReverbChannel* ch, const int16_t* x, int len, int16_t* y) {
        if (variable) {
            VYX_Schroeder_VR(ch, m, x, len, y, dry, wet);
        } else {
            VYX_Schroeder(ch, m, x, len, y);
        }
    };
    if (m->channels == 1) {
        if (n > kVyxReverbMaxFrame) return;
        channel(&m->ch[0], in, n, out);
    } else if (m->channels == 2) {
        // An odd n drops its last sample: 5 samples make 2 pairs.
        const int per = n / 2;
        if (per > kVyxReverbMaxFrame) return;
        int16_t left[kVyxReverbMaxFrame], right[kVyxReverbMaxFrame];
        for (int i = 0; i < per; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
        // Both channels use the same gain curves, indexed by the position within the channel, but
        // separate histories.
        channel(&m->ch[0], left, per, left);
        channel(&m->ch[1], right, per, right);
        for (int i = 0; i < per; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
    }
}

}  // namespace

void VYX_Schroeder(VYX_ReverbChannel* ch, const VYX_Reverb_memory* params, const int16_t* in, int n,
                   int16_t* out) {
    if (params->combInputMode != 0 && params->combInputMode != 1) return;
    if (n <= 0 || n > kVyxReverbMaxFrame || !DelaysFit(params)) return;
    Schroeder(ch, params, in, n, out, params->combInputMode, nullptr, nullptr);
}

// Unlike the fixed-gain form, which returns on a mode other than 0 or 1, this one treats every
// mode but 1 as undelayed input.
void VYX_Schroeder_VR(VYX_ReverbChannel* ch, const VYX_Reverb_memory* params, const int16_t* in, int n,
                      int16_t* out, const float* dry, const float* wet) {
    if (n <= 0 || n > kVyxReverbMaxFrame || !DelaysFit(params)) return;
    Schroeder(ch, params, in, n, out, params->combInputMode == 1 ? 1 : 0, dry, wet);
}

void VYX_ReverbRun_API(VYX_Reverb_memory* m, const int16_t* in, int n, int16_t* out) {
    Run(m, in, n, out, nullptr, nullptr);
}

void VYX_ReverbRun_API_VR(VYX_Reverb_memory* m, const int16_t* in, int n, int16_t* out, const float* dry,
                          const float* wet) {
    // Without this test a missing curve would make Run fall back to the fixed gains of the record.
    if (dry == nullptr || wet == nullptr) return;
    Run(m, in, n, out, dry, wet);
}
