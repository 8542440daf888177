/*
 * Builds one of seven reverb presets and applies it to blocks of samples. KaraokeReverbProc first
 * adds harmonics with an exciter (high-pass, waveshaper, high-pass), then hands the sum to one of
 * two reverberators: the echo line and four-line network in VrebNetworkProc, or the GVerb one.
 * KaraokeReverbCreate fixes that choice through useGVerb. Filter histories, line positions and
 * feedback live in KaraokeReverb, so blocks of one signal must be passed in order.
 */
#include "engine/dsp/karaoke_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include "engine/os/zoft_log.h"

namespace {

struct NetworkPreset {
    float feedbackScale;
    float reflectFromMs, reflectToMs;
    float tapBase;  // u
    float earlyDb;
    float tailDb;
    float lowPass;  // cut-off as a fraction of the rate
};

struct GVerbPreset {
    float time;  // times 16.2 s
    float q;
    float wet;  // times 2
    float postSeconds;
};

// gverb decides which of network and g is read; the unused one is left zeroed in the table.
struct ReverbPreset {
    float highPass1, highPass2;  // Hz
    float amount;
    bool gverb;
    NetworkPreset network;
    GVerbPreset g;
};

constexpr ReverbPreset kPresets[7] = {
    {100, 50, 0.6324f, false, {0.9f, 15, 100, 0.99f, -31, -28, 0.145f}, {}},
    {150, 60, 0.4f, true, {}, {0.15f, 0.5f, 0.6f, 0.05f}},
    {100, 20, 0.9486f, true, {}, {0.4f, 0.8f, 0.2f, 0.0f}},
    {100, 20, 0.6324f, false, {0.97f, 210, 270, 0.99f, -20, -16, 0.1f}, {}},
    {100, 50, 1.2649f, false, {0.7f, 2, 20, 0.9f, -24, -24, 0.145f}, {}},
    {100, 50, 0.0f, true, {}, {0.05f, 0.0f, 0.05f, 0.0f}},
    {100, 50, 0.0f, true, {}, {0.15f, 0.5f, 0.4f, 0.0f}},
};

// Tap positions in thousandths of the way from reflectFromMs to reflectToMs. They rise, so the
// last tap is the longest and sets the line length.
constexpr int kTapPermille[8] = {13, 41, 101, 121, 351, 473, 553, 871};
constexpr int kLineLength[4] = {447, 633, 789, 879};
constexpr int kDiffuserLength[4] = {53, 65, 77, 91};

float DbToLinear(float db) {
    return std::pow(10.0f, db / 20.0f);
}

void ConfigureNetwork(KaraokeReverb* r, const NetworkPreset& p, int rate) {
    const float fs = static_cast<float>(rate);
    VrebEchoLine& e = r->echo;
    const float a = p.reflectFromMs * fs / 1000.0f;
    const float b = p.reflectToMs * fs / 1000.0f;
    int delay[8];
    // Preset 1 at 48000 Hz spans 720 to 4800 samples, so its first tap is 720 + 4080 * 0.013 = 773
    // and its last is 4273.
    for (int k = 0; k < 8; ++k) {
        // At least one sample, so that very low rates never read before the line.
        delay[k] = std::max(1, static_cast<int>(a + (b - a) * static_cast<float>(kTapPermille[k]) / 1000.0f));
    }
    e.length = std::min(delay[7], kVrebEchoCapacity);
    float g = 1.0f;
    for (int k = 0; k < 8; ++k) {
        // Positions run downwards. A tap starting at delay - 1 reaches the first written slot,
        // length - 1, after exactly delay samples.
        e.readPos[k] = std::min(delay[k], e.length) - 1;
        e.gain[k] = g;
        // The gains alternate in sign and shrink: 1, -0.99, 0.9801 for a tapBase of 0.99.
        g *= -p.tapBase;
    }
    e.writePos = e.length - 1;
    std::fill_n(e.line, e.length, 0.0f);
    e.carry = 0.0f;

    VrebFdn& f = r->fdn;
    f.feedbackScale = p.feedbackScale;
    const ApeqFredivConfig lp{0, p.lowPass * fs, fs, 0.0f, 0.0f};
    for (int k = 0; k < 4; ++k) {
        // outGain isn't set here, so VrebFdnInit must have run before.
        f.lineLength[k] = kLineLength[k];
        f.diffuserLength[k] = kDiffuserLength[k];
        f.diffuserGain[k] = 0.5f;
        ApeqFredivSet(&f.stage[k][0], &lp);
        ApeqFredivSet(&f.stage[k][1], &lp);
    }
    f.earlyLevel = DbToLinear(p.earlyDb);
    f.tailLevel = DbToLinear(p.tailDb);
}

}  // namespace

void VrebEchoInit(VrebEchoLine* e) {
    *e = VrebEchoLine{};
    e->writePos = kVrebEchoCapacity - 1;
    e->length = kVrebEchoCapacity;
}

void VrebFdnInit(VrebFdn* f) {
    *f = VrebFdn{};
    for (int k = 0; k < 4; ++k) {
        f->stage[k][0] = f->stage[k][1] = kApeqHalfBandLowPass;
        f->lineLength[k] = kVrebLineCapacity;
        f->diffuserLength[k] = kVrebDiffuserCapacity;
        f->diffuserGain[k] = 0.5f;
        f->outGain[k] = 1.0f;
    }
    f->feedbackScale = 0.5f;
}

std::unique_ptr<KaraokeReverb> KaraokeReverbCreate(int preset, int rate) {
    if (rate < 1) return nullptr;
    // An unknown preset falls back to the first instead of failing.
    if (preset < 1 || preset > 7) preset = 1;
    const ReverbPreset& p = kPresets[preset - 1];
    auto r = std::unique_ptr<KaraokeReverb>(new (std::nothrow) KaraokeReverb());
    if (!r) return nullptr;
    r->exciter[0] = r->exciter[1] = kApeqHalfBandLowPass;
    VrebEchoInit(&r->echo);
    VrebFdnInit(&r->fdn);

    const float fs = static_cast<float>(rate);
    const ApeqFredivConfig hp1{1, p.highPass1, fs, 0.0f, 0.0f};
    const ApeqFredivConfig hp2{1, p.highPass2, fs, 0.0f, 0.0f};
    ApeqFredivSet(&r->exciter[0], &hp1);
    ApeqFredivSet(&r->exciter[1], &hp2);
    r->exciterAmount = p.amount;
    r->useGVerb = p.gverb ? 1 : 0;

    // Failing here means that a reverb with useGVerb set leaves this function only with a working
    // gverb.
    if (p.gverb) {
        r->gverb = LibIReverbOpen(rate);
        if (!r->gverb) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "VoiceReverb Create error");
            return nullptr;
        }
        LibIReverbSetPreset(r->gverb.get(), p.g.time, p.g.q, p.g.wet, p.g.postSeconds);
    } else {
        ConfigureNetwork(r.get(), p.network, rate);
    }
    return r;
}

void VrebNetworkProc(KaraokeReverb* r, float* buf, int n) {
    VrebEchoLine& e = r->echo;
    VrebFdn& f = r->fdn;
    // Each feedback row below adds two outputs, and the rows are orthogonal with length sqrt(2).
    // Dividing by that leaves feedbackScale as the loop gain; the presets keep it below 1, so the
    // tail dies away.
    const float s = f.feedbackScale / 1.41422f;
    for (int i = 0; i < n; ++i) {
        const float x = buf[i];
        float refl = 0.0f;
        for (int k = 0; k < 8; ++k) {
            // Reading comes before the write below, since the longest tap shares its slot with
            // writePos and needs the old value.
            refl += e.line[e.readPos[k]] * e.gain[k];
            e.readPos[k] = e.readPos[k] == 0 ? e.length - 1 : e.readPos[k] - 1;
        }
        // carry still holds the previous sample's reflections, which feeds them back into the echo
        // line.
        e.line[e.writePos] = x + e.carry;
        e.writePos = e.writePos == 0 ? e.length - 1 : e.writePos - 1;
        e.carry = refl * f.earlyLevel;
        const float t = e.carry;

        float z[4];
        for (int k = 0; k < 4; ++k) {
            float& slot = f.line[k][f.linePos[k]];
            const float w = slot;
            // feedback comes from the previous sample; the old slot content, lineLength samples
            // old, was saved in w first.
            slot = f.feedback[k] + x + t;
            if (++f.linePos[k] == f.lineLength[k]) f.linePos[k] = 0;

            float& held = f.diffuser[k][f.diffuserPos[k]];
            const float v = w - f.diffuserGain[k] * held;
            const float y = f.diffuserGain[k] * v + held;
            held = v;
            if (++f.diffuserPos[k] == f.diffuserLength[k]) f.diffuserPos[k] = 0;

            z[k] = ApeqFredivTick(&f.stage[k][1], ApeqFredivTick(&f.stage[k][0], y));
        }
        f.feedback[0] = (z[1] + z[2]) * s;
        f.feedback[1] = (-z[0] - z[3]) * s;
        f.feedback[2] = (z[0] - z[3]) * s;
        f.feedback[3] = (z[1] - z[2]) * s;
        float c = 0.0f;
        for (int k = 0; k < 4; ++k) c += z[k] * f.outGain[k];
        // The dry signal stays at full level; only the tail and the reflections are scaled.
        buf[i] = x + f.tailLevel * c + t;
    }
}

// in and out must be separate buffers, because in is read again after out has been overwritten.
int KaraokeReverbProc(KaraokeReverb* r, const float* in, float* out, int n) {
    std::copy_n(in, n, out);
    ApeqFredivFbSioProc(n, &r->exciter[0], out);
    for (int i = 0; i < n; ++i) {
        const float x = out[i];
        // The arctangent adds odd and the root even harmonics; 0 maps to 0. Beyond about 1.11 the
        // root's argument would be negative, and the clamp prevents a NaN.
        out[i] = 2.5f * (std::atan(0.9f * x) + std::sqrt(std::max(0.0f, 1.0f - 0.81f * x * x)) - 1.0f);
    }
    // Removes the constant offset that the even part of the curve creates.
    ApeqFredivFbSioProc(n, &r->exciter[1], out);
    // An amount of 0, as in presets 6 and 7, passes the input on unchanged.
    for (int i = 0; i < n; ++i) out[i] = out[i] * r->exciterAmount + in[i];

    if (!r->useGVerb) {
        VrebNetworkProc(r, out, n);
        return 0;
    }
    if (!r->gverb) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "VoiceReverbReset error");
        return -1;
    }
    // The GVerb path needs int16 scale: its post-delay truncates to whole numbers, which would
    // wipe out nearly all of a signal within +-1.
    for (int i = 0; i < n; ++i) out[i] *= 32768.0f;
    if (LibIReverbProcess(r->gverb.get(), out, n) != 0) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "VoiceReverb Proc error");
        return -1;
    }
    for (int i = 0; i < n; ++i) out[i] /= 32768.0f;
    return 0;
}
