/*
 * Runs each sample through a feedback delay network and then a post-delay, and mixes the result
 * with the dry input. LibIReverbOpen sizes the lines from the rate and a default room,
 * LibIReverbSetPreset changes decay, levels and post-delay without reallocating, and
 * LibIReverbProcess drives gverb_do, DelayL and DelayR. The position and counter of the post-delay
 * are shared by both channels and move only in LibIReverbProcess. Lines are read before they are
 * written, which the delay lengths rely on.
 */
#include "engine/dsp/karaoke_gverb.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr int kTapLine = 4400;  // samples

// T() zeroes the members, so fields that LibIReverbOpen doesn't set, such as lastIn, start at 0.
template <typename T>
std::unique_ptr<T> MakeNothrow() {
    return std::unique_ptr<T>(new (std::nothrow) T());
}

std::unique_ptr<float[]> Floats(int n) {
    return std::unique_ptr<float[]>(new (std::nothrow) float[n]());
}

// The two weights add up to 1, so a constant input passes at unchanged level.
float Damp(GVerbDamper* d, float x) {
    const float y = d->coeff * d->state + (1.0f - d->coeff) * x;
    d->state = y;
    return y;
}

// An impulse comes out at once scaled by coeff and again after size samples scaled by 1 - coeff *
// coeff: for 0.75 that is 0.75, then 0.4375.
float Diffuse(GVerbDiffuser* p, float x) {
    const float held = p->buf[p->pos];
    const float w = x - p->coeff * held;
    const float y = held + p->coeff * w;
    p->buf[p->pos] = w;
    if (++p->pos == p->size) p->pos = 0;
    return y;
}

// The value written n samples ago (1 <= n <= size).
float Read(const GVerbFixedDelay* d, int n) {
    // Adding size keeps the index from going negative: pos 2, n 5 and size 8 give 5. With n equal
    // to size this is the slot the next Write replaces.
    return d->buf[(d->pos - n + d->size) % d->size];
}

void Write(GVerbFixedDelay* d, float x) {
    d->buf[d->pos] = x;
    if (++d->pos == d->size) d->pos = 0;
}

void Clear(GVerbFixedDelay* d) {
    if (d) std::fill_n(d->buf.get(), d->size, 0.0f);
}

void Clear(GVerbDiffuser* d) {
    if (d) std::fill_n(d->buf.get(), d->size, 0.0f);
}

}  // namespace

std::unique_ptr<GVerbDiffuser> diffuser_make(int n, float g) {
    auto p = MakeNothrow<GVerbDiffuser>();
    if (!p) return nullptr;
    p->size = n;
    p->coeff = g;
    p->pos = 0;
    p->buf = Floats(n);
    if (!p->buf) return nullptr;
    return p;
}

std::unique_ptr<GVerbFixedDelay> fixeddelay_make(int n) {
    auto p = MakeNothrow<GVerbFixedDelay>();
    if (!p) return nullptr;
    p->size = n;
    p->pos = 0;
    p->buf = Floats(n);
    if (!p->buf) return nullptr;
    return p;
}

// A null return at any step frees what was built so far through the unique pointers.
std::unique_ptr<LibIReverb> LibIReverbOpen(int rate) {
    if (rate < 1) return nullptr;
    auto rv = MakeNothrow<LibIReverb>();
    auto g = MakeNothrow<GVerbState>();
    if (!rv || !g) return nullptr;
    const float fs = static_cast<float>(rate);

    g->rate = rate;
    g->inputBandwidth = 0.75f;
    g->tailLevel = 0.0316f;
    g->earlyLevel = 0.1f;
    g->inputDamper = {1.0f - g->inputBandwidth, 0.0f};
    g->maxRoomSize = 300.0f;
    g->roomSize = 66.0f;
    g->revTime = 8.0f;
    g->maxDelay = fs * g->maxRoomSize / 340.0f;
    g->largestDelay = fs * g->roomSize / 340.0f;
    // alpha to the power of rate * revTime is 0.001, a decay of 60 dB over the reverberation time.
    g->alpha = std::pow(0.001, 1.0 / (static_cast<double>(fs) * g->revTime));

    // Sized for the 300 m maximum, so the 66 m lengths used below fit with room to spare.
    const int lineSize = static_cast<int>(g->maxDelay) + 1000;
    static constexpr float kLengthFactor[4] = {1.0f, 0.81649f, 0.7071f, 0.63245f};
    for (int i = 0; i < 4; ++i) {
        g->fdnDelay[i] = fixeddelay_make(lineSize);
        if (!g->fdnDelay[i]) return nullptr;
        // At least one sample, so that very low rates still give working lines.
        g->fdnLength[i] = std::max(1, static_cast<int>(std::lround(g->largestDelay * kLengthFactor[i])));
        // A longer line gets a smaller gain, so all four decay equally fast per sample. At 48000
        // Hz the first line has 9318 samples and a gain of about -0.846.
        g->fdnGain[i] = static_cast<float>(-std::pow(g->alpha, g->fdnLength[i]));
        g->fdnDamper[i] = {0.1f, 0.0f};
    }

    // Scales the diffusers with the shortest line: at 48000 Hz it has 5893 samples, s is 4.39 and
    // kLeft's 599 becomes 2632.
    const float s = static_cast<float>(g->fdnLength[3]) / 1341.0f;
    static constexpr float kLeft[4] = {210, 160, 599, 372};
    static constexpr float kRight[4] = {210, 151, 565, 415};
    static constexpr float kGain[4] = {0.75f, 0.75f, 0.625f, 0.625f};
    for (int i = 0; i < 4; ++i) {
        g->left[i] = diffuser_make(std::max(1, static_cast<int>(kLeft[i] * s)), kGain[i]);
        g->right[i] = diffuser_make(std::max(1, static_cast<int>(kRight[i] * s)), kGain[i]);
        if (!g->left[i] || !g->right[i]) return nullptr;
    }

    g->tapDelay = fixeddelay_make(kTapLine);
    if (!g->tapDelay) return nullptr;
    const float ld = g->largestDelay;
    g->tap[0] = static_cast<int>(5.0f + 0.41f * ld);
    g->tap[1] = static_cast<int>(5.0f + 0.3f * ld);
    g->tap[2] = static_cast<int>(5.0f + 0.155f * ld);
    g->tap[3] = 5;
    for (int i = 0; i < 4; ++i) {
        // Read can't go back further than the line is long. At 96000 Hz the first tap would be
        // 7645 and is cut to 4400.
        g->tap[i] = std::min(g->tap[i], kTapLine);
        g->tapGain[i] = static_cast<float>(std::pow(g->alpha, g->tap[i]));
        g->d[i] = g->u[i] = g->f[i] = 0.0f;
    }

    rv->rate = rate;
    rv->postL = Floats(rate + 1);
    rv->postR = Floats(rate + 1);
    if (!rv->postL || !rv->postR) return nullptr;
    rv->postDelay = 1;
    rv->counter = 0;
    rv->postPos = 0;
    rv->maxPostDelay = 1.0f;
    rv->revTime = g->revTime;
    rv->earlyLevel = g->earlyLevel;
    rv->dry = 0.8f;
    rv->wet = 1.0f;
    rv->mode = 1;
    rv->gverb = std::move(g);
    return rv;
}

// timeFactor must be above 0, since the decay divides by t.
void LibIReverbSetPreset(LibIReverb* rv, float timeFactor, float q, float wetFactor, float postSeconds) {
    GVerbState* g = rv->gverb.get();
    const float t = timeFactor * 16.2f;
    g->revTime = t;
    rv->revTime = t;
    g->alpha = std::pow(0.001, 1.0 / (static_cast<double>(rv->rate) * t));
    for (int i = 0; i < 4; ++i) g->fdnGain[i] = static_cast<float>(-std::pow(g->alpha, g->fdnLength[i]));

    // q = 0.5 gives dry 0.8 and early level 0.1, the values LibIReverbOpen starts with; q = 0
    // gives 1 for both.
    rv->dry = 1.0f + 0.2f * q - 1.2f * q * q;
    g->earlyLevel = 1.0f - 2.6f * q + 1.6f * q * q;
    rv->earlyLevel = g->earlyLevel;
    rv->wet = 2.0f * wetFactor;

    const float seconds = std::clamp(postSeconds, 0.0f, 1.0f);
    // The added 1 keeps the delay at one sample or more: 0.05 s at 48000 Hz gives 2401, and 1 s
    // gives rate + 1, the full buffer.
    rv->postDelay = static_cast<int>(seconds * static_cast<float>(rv->rate) * rv->maxPostDelay + 1.0f);
    rv->postDelay = std::clamp(rv->postDelay, 1, rv->rate + 1);
    std::fill_n(rv->postL.get(), rv->rate + 1, 0.0f);
    std::fill_n(rv->postR.get(), rv->rate + 1, 0.0f);
    rv->postPos = 0;
    // A zero counter makes PostDelay fill the cleared lines again before it returns samples.
    rv->counter = 0;
}

void gverb_do(GVerbState* g, float* left, float* right, float x) {
    // A NaN or infinity would circulate in the feedback loop for ever, so such input counts as
    // silence.
    if (std::isnan(x) || std::fabs(x) > 100000.0f) x = 0.0f;

    float z = Damp(&g->inputDamper, x);
    // left[0] diffuses the network's input; the output loop below therefore starts at 1.
    z = Diffuse(g->left[0].get(), z);

    for (int i = 0; i < 4; ++i) g->u[i] = g->tapGain[i] * Read(g->tapDelay.get(), g->tap[i]);
    Write(g->tapDelay.get(), z);

    for (int i = 0; i < 4; ++i)
        g->d[i] = Damp(&g->fdnDamper[i], g->fdnGain[i] * Read(g->fdnDelay[i].get(), g->fdnLength[i]));

    float sum = 0.0f;
    float sign = 1.0f;
    for (int i = 0; i < 4; ++i) {
        // Neighbouring lines enter with opposite signs: 0 and 2 are added, 1 and 3 subtracted.
        sum += sign * (g->tailLevel * g->d[i] + g->earlyLevel * g->u[i]);
        sign = -sign;
    }
    sum += x * g->earlyLevel;

    const float* q = g->d;
    // The rows are orthogonal with unit length, so the mixing itself neither adds nor removes
    // energy; the decay comes from fdnGain and the dampers.
    g->f[0] = 0.5f * (q[0] + q[1] - q[2] - q[3]);
    g->f[1] = 0.5f * (q[0] - q[1] - q[2] + q[3]);
    g->f[2] = 0.5f * (-q[0] + q[1] - q[2] + q[3]);
    g->f[3] = 0.5f * (q[0] + q[1] + q[2] + q[3]);
    for (int i = 0; i < 4; ++i) Write(g->fdnDelay[i].get(), g->u[i] + g->f[i]);

    float l = sum;
    float r = sum;
    for (int i = 1; i < 4; ++i) {
        l = Diffuse(g->left[i].get(), l);
        r = Diffuse(g->right[i].get(), r);
    }
    *left = l;
    *right = r;
}

namespace {
float PostDelay(const LibIReverb* rv, float* line, float x) {
    // During the first postDelay samples the line only fills and the output is 0. After that each
    // slot returns the value from postDelay samples ago. The position isn't moved here, because
    // the other channel needs the same one.
    if (rv->counter < static_cast<uint64_t>(rv->postDelay)) {
        line[rv->postPos] = x;
        return 0.0f;
    }
    const float out = line[rv->postPos];
    line[rv->postPos] = std::trunc(x);
    return out;
}
}  // namespace

float DelayL(LibIReverb* rv, float x) {
    return PostDelay(rv, rv->postL.get(), x);
}

float DelayR(LibIReverb* rv, float x) {
    return PostDelay(rv, rv->postR.get(), x);
}

int LibIReverbProcess(LibIReverb* rv, float* buf, int n) {
    if (rv->mode != 1) return -1;
    for (int i = 0; i < n; ++i) {
        const float x = buf[i];
        float l, r;
        gverb_do(rv->gverb.get(), &l, &r, x);
        const float dl = DelayL(rv, l);
        const float dr = DelayR(rv, r);
        rv->lastIn = x;
        rv->lastL = dl;
        rv->lastR = dr;
        if (++rv->postPos == rv->postDelay) rv->postPos = 0;
        ++rv->counter;
        // The output is mono: only the left channel is mixed in, the right one is just kept in
        // lastR.
        buf[i] = rv->dry * x + rv->wet * dl;
    }
    return 0;
}

void LibIReverbClose(std::unique_ptr<LibIReverb> rv) {
    // The reverberator is owned by this parameter, so it is freed once the call ends.
    if (!rv) return;
    if (GVerbState* g = rv->gverb.get()) {
        for (int i = 0; i < 4; ++i) {
            Clear(g->fdnDelay[i].get());
            Clear(g->left[i].get());
            Clear(g->right[i].get());
        }
        Clear(g->tapDelay.get());
    }
    std::fill_n(rv->postL.get(), rv->rate + 1, 0.0f);
    std::fill_n(rv->postR.get(), rv->rate + 1, 0.0f);
}
