/*
 * Colours one channel in place: main gain, then the shelves, the bands and the compressor, each
 * fed by the one before. Set turns a preset into coefficients for a sample rate and clears the
 * filter histories; FbProc uses those coefficients and carries the histories from block to block.
 * Shelves and bands mix the input with an allpass copy of itself, so a section at 0 dB changes
 * nothing and is skipped.
 */
#include "engine/dsp/karaoke_equaliser.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <numbers>
#include "engine/os/zoft_log.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// A section whose gain term is this close to neutral is bypassed.
constexpr float kActive = 1e-8f;

// Frequencies in Hz, gains in dB. A band's centre or bandwidth of 0 keeps the layout's default.
struct BandSetting {
    int index;
    float centre;
    float bandwidth;
    float gainDb;
};

float DbToLinear(float db) {
    return std::pow(10.0f, db / 20.0f);
}

// d places the centre and kb the width. At the centre the allpass returns -x, so x + t * (x - a)
// becomes x * (1 + 2t), which is why t is (gain - 1) / 2; far from it the allpass returns x and
// the band has no effect.
void SetBand(ApeqBand* b, float centre, float bandwidth, float gain, float rate) {
    const float tb = std::tan(kPi * bandwidth / rate);
    b->d = -std::cos(2.0f * kPi * centre / rate);
    b->kb = (1.0f - tb) / (1.0f + tb);
    b->t = (gain - 1.0f) / 2.0f;
    b->s = b->w = 0.0f;
}

// Type 1 shapes the low end, -1 the high end. The cut formulas shift the allpass corner by the
// gain, by type, so that a cut by g exactly undoes a boost by 1/g at the same frequency.
void SetShelf(ApeqShelf* s, float f, float gain, int type, float rate) {
    const float t = std::tan(kPi * f / rate);
    if (gain >= 1.0f)
        s->ks = (t - 1.0f) / (t + 1.0f);
    else if (type > 0)
        s->ks = (t - gain) / (t + gain);
    else
        s->ks = (t * gain - 1.0f) / (t * gain + 1.0f);
    s->g = gain;
    s->type = type;
    s->state = 0.0f;
}

}  // namespace

ApeqXband::~ApeqXband() {
    // lib_drc_free refuses null, so this logs when the compressor was never allocated.
    if (lib_drc_free(drc) != 0)
        ZoftLogPrintf(0, __FILE__, __LINE__, "libApeqXbandFree lib_drc_free fail, error code: %d", kDrcErrFree);
}

ApeqXband* libApeqXbandCreate() {
    auto* ctx = new (std::nothrow) ApeqXband();
    if (!ctx) return nullptr;
    const int rc = lib_drc_init(&ctx->drc);
    // A missing compressor is only logged: the context is still returned, and its filters work
    // without it.
    if (rc != 0) ZoftLogPrintf(0, __FILE__, __LINE__, "libApeqXbandCreate lib_drc_init fail, error code: %d", rc);
    ApeqXbandInit(ctx);
    return ctx;
}

void libApeqXbandFree(ApeqXband* ctx) {
    delete ctx;
}

void ApeqXbandInit(ApeqXband* ctx) {
    for (auto& s : ctx->shelf) s = ApeqShelf{1.0f / 3.0f, 0.0f, 0.5f, 1};
    for (auto& b : ctx->band) b = ApeqBand{-0.70710677f, 0.0f, 0.6681786f, 0.0f, 0.0f};
    ctx->mainGain = 1.0f;
    ctx->limiterOn = 0;
    ctx->drcOn = 1;
    const int rc = lib_drc_reset(ctx->drc);
    if (rc != 0) ZoftLogPrintf(0, __FILE__, __LINE__, "ApeqXbandInit lib_drc_reset fail, error code: %d", rc);
}

int ApeqXbandSet(ApeqXband* ctx, int preset, int rate) {
    if (rate < 1) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "The sample rate should be in the range of (0,inf)");
        return kApeqErrRate;
    }
    const float fs = static_cast<float>(rate);
    // The default layout is scaled from 48000 Hz, so it keeps its place relative to the Nyquist
    // frequency: at 16000 Hz the 8000 Hz band moves to 2667 Hz.
    const float r = fs / 48000.0f;
    const float nyquist = fs / 2.0f;

    // The default layout: everything at 0 dB.
    static constexpr float kCentres[kApeqBands] = {63, 125, 250, 500, 1000, 2000, 4000, 8000};
    float centre[kApeqBands], bandwidth[kApeqBands], gainDb[kApeqBands] = {};
    for (int k = 0; k < kApeqBands; ++k) {
        centre[k] = kCentres[k] * r;
        bandwidth[k] = centre[k] / 1.414f;
    }
    float lowF = 32.0f * r, lowDb = 0.0f, highF = 16000.0f * r, highDb = 0.0f, mainDb = 0.0f;

    auto band = [&](int k, float c, float bw, float db) {
        centre[k] = c;
        bandwidth[k] = bw;
        gainDb[k] = db;
    };
    // Bands given by centre and Q apply only below the Nyquist frequency.
    auto bandQ = [&](int k, float c, float q, float db) {
        // A band that does not fit keeps the default layout at 0 dB and so stays inactive: 12200
        // Hz is dropped at a rate of 16000 Hz.
        if (c < nyquist) band(k, c, c / q, db);
    };
    switch (preset) {
        case 1:
        case 4:
            // Presets 1 and 4 differ only in the main gain, 4 being 6 dB lower.
            mainDb = preset == 1 ? 0.0f : -6.0f;
            lowF = 150, lowDb = 4;
            highF = 10000 * r, highDb = 7;
            band(0, 500, 333.33f, -3);
            break;
        case 2:
            mainDb = -5;
            lowF = 200, lowDb = -3;
            highF = 10000 * r, highDb = -6;
            band(0, 2000, 5000, 5);
            break;
        case 3:
            mainDb = 2;
            highF = 8000 * r, highDb = -6;
            band(0, 300, 499.99997f, -8);
            band(1, 600, 499.99997f, -6);
            band(2, 1600, 300, 6);
            break;
        case 5:
            mainDb = -2;
            lowF = 1500, lowDb = 2;
            highF = 10000 * r, highDb = 6;
            band(0, 300, 499.99997f, 8);
            band(1, 600, 499.99997f, 6);
            band(2, 3000, 300, -9);
            band(3, 1600, 300, -6);
            break;
        case 6: {
            static constexpr float kGains[kApeqBands] = {2, -24, -4, -3, 1, 2, 9, -24};
            mainDb = -5;
            lowDb = 2;
            // This preset keeps the default centres and widths and sets only the gains.
            for (int k = 0; k < kApeqBands; ++k) gainDb[k] = kGains[k];
            break;
        }
        case 7:
            mainDb = -3;
            lowF = 100, lowDb = -5;
            // If the corner does not fit, highDb stays 0 and the shelf is skipped, as at 16000 Hz.
            if (nyquist > 9000) highF = 9000, highDb = -5;
            bandQ(0, 188, 2.0f, 15);
            bandQ(1, 700, 0.4f, -19);
            bandQ(2, 1500, 1.5f, 1);
            bandQ(3, 4000, 1.4f, 16);
            bandQ(4, 12200, 2.0f, -4);
            bandQ(5, 7000, 3.0f, 3);
            break;
        case 8:
            mainDb = 5;
            lowF = 600, lowDb = -7;
            if (nyquist > 8000) highF = 8000, highDb = -5;
            bandQ(3, 4000, 1.4f, 12);
            bandQ(4, 4100, 3.0f, -4);
            bandQ(5, 12000, 2.4f, -4);
            break;
        // Other presets, 0 included, leave the filters flat, but the compressor set-up below still
        // applies.
        default:
            break;
    }

    ctx->mainGain = DbToLinear(mainDb);
    SetShelf(&ctx->shelf[0], lowF, DbToLinear(lowDb), 1, fs);
    SetShelf(&ctx->shelf[1], highF, DbToLinear(highDb), -1, fs);
    for (int k = 0; k < kApeqBands; ++k) {
        // A bandwidth reaching the Nyquist frequency makes the allpass unstable: such a band stays
        // inactive (a 5000 Hz wide band at 8000 Hz would otherwise grow without bound).
        const float gain = bandwidth[k] < nyquist ? DbToLinear(gainDb[k]) : 1.0f;
        SetBand(&ctx->band[k], centre[k], bandwidth[k], gain, fs);
    }

    // This restores the factory settings, including a rate of 48000 Hz and ratio 1, so it must
    // come before the changes that follow.
    int rc = lib_drc_reset(ctx->drc);
    if (rc != 0) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "ApeqXbandSet lib_drc_reset fail, error code: %d", rc);
        // Without a compressor the filters are already set, so the call still succeeds.
        return 0;
    }
    CDrc* d = ctx->drc;
    d->m_fLimitThreshold = -3.0f;
    d->Reset();
    d->m_fCompressThreshold = -9.0f;
    d->Reset();
    d->m_fCompressRatio = 2.0f;
    d->Reset();
    d->m_fAttackMs = 0.5f;
    d->Reset();
    d->m_nRate = rate;
    // This last Reset derives the coefficients from all the settings above, at the real rate.
    d->Reset();
    // This has to follow the last Reset, which with automatic make-up on has stored 9 - 6 / 2 = 6
    // dB in m_fMakeup.
    d->m_nAutoMakeup = 0;
    d->m_fMakeup = 0.0f;
    d->m_nEnabled = 1;
    ctx->drcOn = 1;
    return 0;
}

void ApeqXbandFbProc(ApeqXband* ctx, float* buf, int m) {
    for (int i = 0; i < m; ++i) buf[i] *= ctx->mainGain;
    for (auto& sh : ctx->shelf) {
        // A skipped section keeps its history untouched.
        if (std::fabs(sh.g - 1.0f) <= kActive) continue;
        const float type = static_cast<float>(sh.type);
        for (int i = 0; i < m; ++i) {
            const float x = buf[i];
            const float e = x - sh.ks * sh.state;
            const float a = sh.ks * e + sh.state;
            sh.state = e;
            // At zero frequency a equals x and at the Nyquist frequency -x. With type 1 the gain
            // is therefore g at the bottom and 1 at the top; type -1 swaps the two.
            buf[i] = x * (sh.g + 1.0f) / 2.0f + (sh.g - 1.0f) / 2.0f * type * a;
        }
    }
    for (auto& b : ctx->band) {
        if (std::fabs(b.t) <= kActive) continue;
        for (int i = 0; i < m; ++i) {
            const float x = buf[i];
            const float e = x - b.kb * b.w;
            const float a = b.kb * e + b.w;
            const float f = e - b.d * b.s;
            // w needs the previous s, so s is replaced only afterwards.
            b.w = b.d * f + b.s;
            b.s = f;
            buf[i] = x + b.t * (x - a);
        }
    }
    // The compressor comes last, so it also acts on the boosts made above, and its clamp bounds
    // the output.
    if (ctx->drcOn) {
        const int rc = lib_drc_proc(ctx->drc, buf, m);
        if (rc != 0) ZoftLogPrintf(0, __FILE__, __LINE__, "ApeqXbandFbProc lib_drc_proc fail, error code: %d", rc);
    }
}
