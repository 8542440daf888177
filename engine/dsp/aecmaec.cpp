/*
 * Runs a capture block through echo cancellation, noise suppression and optional notch filters,
 * and returns it at the output rate. Aecmaec_Creat builds the parts and Aecmaec_Init fixes the
 * rates, so both must precede audio; Aecmaec_BufferFarend then queues loudspeaker samples that
 * Aecmaec_Process draws in 80-sample frames, 10 ms step by step. The canceller works at 8000 or
 * 16000 Hz, so a 32000 Hz capture is either split into two bands, with the high one merely
 * delayed, or also handed over whole in high-quality mode. Far-talk flags from each step live in
 * the shared state and steer the filter and the suppressor.
 */
#include "engine/dsp/aecmaec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/dsp/noise_suppressor.h"
#include "engine/dsp/rnn_ns.h"
#include "engine/dsp/sample_math.h"
#include "engine/os/zoft_log.h"

namespace {

constexpr const char* kLogFile = "comp/libAecmaec/Aecm_aec";
// Largest capture block handled per call at the processing rate: 60 ms at 32000 Hz.
constexpr int kMaxFn = 1920;

// First-order all-pass coefficients of the two band-split branches.
constexpr float kBranchA[3] = {0.054237172f, 0.3988274f, 0.86293155f};
// BranchA keeps its three sections in state floats 0 to 5 and BranchB its two in 6 to 9, so one
// direction takes ten floats. The split uses the first ten of an AecmBandFilter and the synthesis
// the next ten, so one filter object can serve both directions.
constexpr float kBranchB[2] = {0.6211261f, 0.19971976f};

// Each accepted rate is a multiple of 100, so a 10 ms step is a whole number of samples, even at
// 44100 Hz (441). Aecmaec_Process relies on this when it divides by rate / 100.
bool ValidRate(int r) {
    switch (r) {
        case 8000:
        case 16000:
        case 24000:
        case 32000:
        case 44100:
        case 48000:
        case 96000:
        case 192000:
            return true;
        default:
            return false;
    }
}

// Checks the three rates in order, logging the first bad one with the caller's name.
bool CheckRates(int rnd, int cap, int out, const char* where) {
    const struct {
        int rate;
        const char* name;
    } rates[] = {{rnd, "rnd"}, {cap, "cap"}, {out, "out"}};
    // A state fresh from calloc holds zero rates and fails here, which keeps Aecmaec_Process from
    // dividing by zero when it is called before Aecmaec_Init.
    for (const auto& r : rates) {
        if (!ValidRate(r.rate)) {
            ZoftLogPrintf(2, kLogFile, __LINE__, "Wrong sample-rate of %s@%s\n", r.name, where);
            return false;
        }
    }
    return true;
}

// Converts n samples between rates (a copy when they are equal); returns the output count.
int Convert(EchoRateConv* conv, const int16_t* in, int n, int16_t* out, int inRate, int outRate) {
    // With equal rates the converter is left untouched and in and out may overlap, hence memmove.
    if (inRate == outRate) {
        if (in != out) std::memmove(out, in, sizeof(int16_t) * n);
        return n;
    }
    return EchoRateProcess(conv, in, n, out);
}

// One first-order all-pass section y = c (x - y_prev) + x_prev; state holds x_prev, y_prev.
float AllPass(float* state, float c, float x) {
    const float y = c * (x - state[1]) + state[0];
    state[0] = x;
    state[1] = y;
    return y;
}

float BranchA(float* st, float x) {
    for (int k = 0; k < 3; ++k) x = AllPass(st + 2 * k, kBranchA[k], x);
    return x;
}

float BranchB(float* st, float x) {
    for (int k = 0; k < 2; ++k) x = AllPass(st + 6 + 2 * k, kBranchB[k], x);
    return x;
}

// Splits count samples at 32000 Hz into low and high bands of count/2 at 16000 Hz.
void Split(AecmBandFilter* f, const int16_t* in, int count, int16_t* low, int16_t* high) {
    // Odd samples take branch A and even ones branch B; half the sum is the low band and half the
    // difference the high band. The sections have unity gain at DC, so a steady input of 1000
    // settles at a = b = 1000, giving low 1000 and high 0.
    for (int i = 0; i < count / 2; ++i) {
        const float a = BranchA(f->state, in[2 * i + 1]);
        const float b = BranchB(f->state, in[2 * i]);
        low[i] = TE::dsp::Sat16((a + b) / 2.0f);
        high[i] = TE::dsp::Sat16((a - b) / 2.0f);
    }
}

// Synth_Process of the output (low a, high b) through fa and of the echo estimate (low e, silent
// high band) through fe, in one loop: the two filters' recursions are independent and overlap.
void SynthPair(AecmBandFilter* fa, const int16_t* a, const int16_t* b, int16_t* outA, AecmBandFilter* fe,
               const int16_t* e, int16_t* outE, int count) {
    // The synthesis half of the state starts at float 10, as in Synth_Process; the arithmetic here
    // must stay equal to that method's. With a silent high band, both the difference and the sum
    // are simply e[i].
    float* sa = fa->state + 10;
    float* se = fe->state + 10;
    for (int i = 0; i < count / 2; ++i) {
        const float d = static_cast<float>(a[i]) - b[i];
        const float sum = static_cast<float>(a[i]) + b[i];
        const float de = static_cast<float>(e[i]) - int16_t{0};
        const float se0 = static_cast<float>(e[i]) + int16_t{0};
        outA[2 * i] = TE::dsp::Sat16(BranchA(sa, d));
        outE[2 * i] = TE::dsp::Sat16(BranchA(se, de));
        outA[2 * i + 1] = TE::dsp::Sat16(BranchB(sa, sum));
        outE[2 * i + 1] = TE::dsp::Sat16(BranchB(se, se0));
    }
}

void InitVad(TdVAD* v, int rate) {
    // The coefficients act once per sample, so those for 8000 Hz are close to the squares of the
    // 16000 Hz ones: 0.999 squared is about 0.998 and 0.9961 squared about 0.9922. The detector
    // then decays alike in time at both rates. The initialiser is positional, so it depends on the
    // field order of TdVAD.
    const bool narrow = rate == 8000;
    *v = TdVAD{narrow ? 0.998f : 0.999f,
               narrow ? 0.9922f : 0.9961f,
               0.999908f,
               2.0f,
               1.414f,
               104.854f,
               0.0f,
               3276.7f,
               3276.7f,
               0.0f,
               0};
}

// Share of active samples of a block above 2/3.
bool VadActive(TdVAD* v, const int16_t* x, int n) {
    // The comparison is strict and in integers: of 80 samples 54 must be active (162 > 160), as 53
    // give 159. Just maxEnvelope restarts per block; envelope, peak, floor and state carry over
    // from the previous one.
    int active = 0;
    v->maxEnvelope = 0.0f;
    for (int i = 0; i < n; ++i) active += TdVAD_ProcessOneFloat(v, static_cast<float>(x[i]));
    return active * 3 > 2 * n;
}

// VadActive of two detectors on two blocks of n samples, sample by sample side by side.
void VadActivePair(TdVAD* va, const int16_t* xa, bool* activeA, TdVAD* vb, const int16_t* xb, bool* activeB,
                   int n) {
    // The counts, the reset of maxEnvelope and the threshold mirror VadActive, so that a detector
    // behaves the same whichever of the two runs it; change them together.
    int a = 0, b = 0;
    va->maxEnvelope = 0.0f;
    vb->maxEnvelope = 0.0f;
    for (int i = 0; i < n; ++i) {
        a += TdVAD_ProcessOneFloat(va, static_cast<float>(xa[i]));
        b += TdVAD_ProcessOneFloat(vb, static_cast<float>(xb[i]));
    }
    *activeA = a * 3 > 2 * n;
    *activeB = b * 3 > 2 * n;
}

VYX_ZOFT_Ns_memory* Ns(AecmaecState* s) {
    return static_cast<VYX_ZOFT_Ns_memory*>(s->ns);
}

// Also serves a half-built state from Aecmaec_Creat, where calloc left the parts not yet made
// null. The core is released with a plain free because its farHistory32 is a borrowed pointer: the
// instance's AecmCore owns that block and releases it through VYX_iAecm_Free. The state goes last,
// since the other parts are reached through it.
void FreeParts(AecmaecState* s) {
    ZOFT_Aec_Free(s->filter);
    VYX_iAecm_Free(s->instance);
    std::free(s->core);
    if (s->ns != nullptr) VYX_ZOFT_Ns_Free(s->ns);
    EchoRateFree(&s->farConv);
    EchoRateFree(&s->capConv);
    EchoRateFree(&s->outConv);
    EchoRateFree(&s->capAecConv);
    EchoRateFree(s->far32Conv);
    std::free(s->far32Conv);
    std::free(s);
}

// Far-end talk tracking on the aligned far end of one 10 ms step, and the near end's detector on
// the step's near samples (both detectors in one loop when both run: their recursions overlap).
void TrackFarTalk(AecmaecState* s, const int16_t* far, const int16_t* near, int n) {
    // m is the mean magnitude of the step, while g is its highest sample value, starting from 0,
    // so negative peaks count towards m but not g.
    double sum = 0.0;
    int g = 0;
    for (int i = 0; i < n; ++i) {
        sum += std::abs(static_cast<int>(far[i]));
        g = std::max(g, static_cast<int>(far[i]));
    }
    const double m = sum / n;
    bool quiet = m < 200.0;
    int flag = 0;
    // The far-end detector stays idle until one step reaches g >= 1000 and m >= 200; farSeen then
    // keeps it running on later steps, however quiet. Before that, flag stays 0 and just the
    // near-end detector is fed.
    bool evaluate = true;
    if (g >= 1000 && m >= 200.0) {
        quiet = false;
    } else if (!s->farSeen) {
        evaluate = false;
    }
    bool farVadActive = false;
    if (evaluate) {
        bool nearVadActive = false;
        VadActivePair(&s->farVad, far, &farVadActive, &s->nearVad, near, &nearVadActive, n);
        s->nearActive = nearVadActive ? 1 : 0;
    } else {
        s->nearActive = VadActive(&s->nearVad, near, n) ? 1 : 0;
    }
    s->nearActiveNs = s->nearActive;
    if (evaluate) {
        s->farSeen = 1;
        if (farVadActive) {
            // A step the detector calls active but that is weak counts as quiet, though farActive
            // is still set. Six loud active steps, 60 ms in total, set farEstablished, which then
            // holds until Aecmaec_Init clears it.
            if (g < 450 || quiet) {
                ++s->farQuietCount;
            } else {
                ++s->farActiveCount;
                s->farQuietCount = 0;
            }
            s->farActive = 1;
            if (s->farActiveCount >= 6) s->farEstablished = 1;
            flag = s->farEstablished;
        } else {
            // The old count is tested before the increment, so short gaps do not lose the progress
            // towards six. After a loud step, two inactive steps raise farQuietCount to 1 and 2,
            // and the third finds 2 and clears farActiveCount.
            const bool was = s->farQuietCount >= 2;
            ++s->farQuietCount;
            s->farActive = 0;
            if (was) s->farActiveCount = 0;
            if (s->farActiveCount >= 6) s->farEstablished = 1;
            flag = s->farEstablished;
        }
    }
    // Start-up ends once 101 steps have carried the flag, about one second of them. The count is
    // then pinned at 101, so it cannot grow without bound, and clearing muteStartup lets
    // Aecmaec_Process pass sound again.
    ZoftAecState* f = s->filter;
    f->farTalkSeen = flag;
    f->farTalkCount += flag;
    if (f->farTalkCount <= 100) {
        f->startup = 1;
    } else {
        f->startup = 0;
        f->farTalkCount = 101;
        f->muteStartup = 0;
    }
}

// Takes one far-end frame of n samples from a ring, or repeats the last one when it runs dry.
// old0 and old1 are the last two frames taken, newest first.
bool TakeFar(ZoftWebRtcRingBuffer* ring, int16_t* old0, int16_t* old1, int16_t* dst, int n) {
    if (ring != nullptr && ZoftWebRtc_available_read(ring) >= static_cast<size_t>(n)) {
        int16_t* ptr = nullptr;
        ZoftWebRtc_ReadBuffer(ring, &ptr, dst, static_cast<size_t>(n));
        // The read may hand back a pointer into the ring instead of filling dst, so the samples
        // are copied in that case. old0 must move to old1 before the new frame overwrites it.
        if (ptr != dst) std::memcpy(dst, ptr, sizeof(int16_t) * n);
        std::memcpy(old1, old0, sizeof(int16_t) * n);
        std::memcpy(old0, dst, sizeof(int16_t) * n);
        return true;
    }
    // The history is not shifted for a repeated frame, so a ring that stays dry yields the same
    // old0 each time. The false result lets the caller react to the gap.
    std::memcpy(dst, old0, sizeof(int16_t) * n);
    return false;
}

}  // namespace

// Envelope and peak jump up to a louder sample at once and decay exponentially after it. The floor
// does the reverse with the peak: it drops to a lower peak at once and otherwise closes the gap by
// the factor floorRise per sample. Using separate on and off thresholds gives hysteresis: between
// them the previous state is kept, so a level near one threshold does not make the decision
// flicker.
int32_t TdVAD_ProcessOneFloat(TdVAD* v, float x) {
    const float a = std::fabs(x);
    v->envelope = a >= v->envelope ? a : a + (v->envelope - a) * v->release;
    v->peak = a >= v->peak ? a : a + (v->peak - a) * v->peakRelease;
    v->floor = v->peak < v->floor ? v->peak : v->peak + (v->floor - v->peak) * v->floorRise;
    if (v->envelope > v->onFactor * v->floor + v->offset)
        v->state = 1;
    else if (v->envelope < v->offset + v->offFactor * v->floor)
        v->state = 0;
    v->maxEnvelope = std::max(v->maxEnvelope, v->envelope);
    return v->state;
}

// Undoes Split. There low = (a + b) / 2 and high = (a - b) / 2, so low - high gives back b and low
// + high gives back a. Sending b through branch A and a through branch B makes even and odd
// samples pass the same two branches, which alters phase but not level, apart from rounding and
// saturation. count is the output length; each band supplies count / 2 samples.
void Synth_Process(AecmBandFilter* filter, const int16_t* low, const int16_t* high, int /*rate*/,
                   int16_t* out, int count) {
    float* st = filter->state + 10;
    for (int i = 0; i < count / 2; ++i) {
        const float d = static_cast<float>(low[i]) - high[i];
        const float s = static_cast<float>(low[i]) + high[i];
        out[2 * i] = TE::dsp::Sat16(BranchA(st, d));
        out[2 * i + 1] = TE::dsp::Sat16(BranchB(st, s));
    }
}

// Returns a state with all its parts or null with a code: -1 when an allocation or one of the
// canceller's parts fails, -8 when the suppressor does. A null error_out returns null at once. A
// non-zero mode selects a far history of 500 blocks instead of 300. Rates are still zero here, so
// Aecmaec_Init must follow.
AecmaecState* Aecmaec_Creat(int32_t* error_out, int32_t mode) {
    if (error_out == nullptr) return nullptr;
    auto* s = static_cast<AecmaecState*>(std::calloc(1, sizeof(AecmaecState)));
    if (s == nullptr) {
        *error_out = -1;
        return nullptr;
    }
    s->filter = ZOFT_Aec_Create();
    s->instance = static_cast<AecmInstance*>(std::calloc(1, sizeof(AecmInstance)));
    s->core = static_cast<AecmCoreState*>(std::calloc(1, sizeof(AecmCoreState)));
    bool ok = s->filter != nullptr && s->instance != nullptr && s->core != nullptr;
    if (ok) {
        auto* rc = static_cast<AecmCore*>(std::calloc(1, sizeof(AecmCore)));
        s->instance->aecmCore = rc;
        ok = rc != nullptr;
        if (ok) {
            // The chain on ok stops creating rings after the first failure; those not reached stay
            // null from calloc, and FreeParts deals with the partial set.
            for (ZoftWebRtcRingBuffer** ring : {&rc->farFrameBuf, &rc->nearNoisyFrameBuf, &rc->outFrameBuf,
                                                &rc->echoFrameBuf, &rc->alignedFarBuf}) {
                ok = ok && ZoftWebRtc_CreateBuffer(ring, 144) == 0;
            }
            s->core->historyLength = mode != 0 ? 500 : 300;
            s->core->fingerprintSettings = mode;
            rc->delay_estimator = AecmaecCreateDelayEstimator(s->core->historyLength);
            rc->fingerprint = std::calloc(1, sizeof(FPAUTHENTICATE));
            ok = ok && rc->delay_estimator != nullptr && rc->fingerprint != nullptr &&
                 ZoftWebRtc_CreateBuffer(&s->instance->farendBuf, 4000) == 0;
        }
    }
    if (!ok) {
        FreeParts(s);
        *error_out = -1;
        return nullptr;
    }
    if (VYX_ZOFT_Ns_Create(&s->ns) != 0 || s->ns == nullptr) {
        // Whatever a failed create left in the handle is dropped, so that FreeParts does not pass
        // it to VYX_ZOFT_Ns_Free.
        s->ns = nullptr;
        FreeParts(s);
        *error_out = -8;
        return nullptr;
    }
    *error_out = 0;
    return s;
}

// Returns -3 when the state or a part is missing, -2 for an unsupported rate, else 0. Unchanged
// rates return early and keep all running state, so a different quality or delay_mode takes effect
// only together with a rate change.
int32_t Aecmaec_Init(AecmaecState* s, int32_t rnd, int32_t cap, int32_t out, int32_t quality,
                     int32_t delay_mode) {
    if (s == nullptr || s->filter == nullptr || s->instance == nullptr || s->core == nullptr) return -3;
    if (!CheckRates(rnd, cap, out, "Aecmaec_Init")) return -2;
    if (rnd == s->rndRate && cap == s->capRate && out == s->outRate) return 0;
    // One 8000 Hz side brings both internal rates down to 8000. Otherwise the canceller runs at
    // 16000 and Fn depends on the lower of capture and output: 48000 in and out with quality 1
    // gives Fn = 32000 and a band split, while 48000 in and 16000 out stays at 16000, as the
    // output could not carry the upper band.
    const bool narrow = rnd == 8000 || cap == 8000 || out == 8000;
    const int Fa = narrow ? 8000 : 16000;
    int Fn = 16000;
    const int low = std::min(cap, out);
    if (narrow)
        Fn = 8000;
    else if (cap == 24000)
        Fn = 16000;
    else if (low == 32000 || low == 44100 || low == 48000)
        Fn = quality > 0 ? 32000 : 16000;
    // 1. Rates and modes; the band split is quality mode 1.
    s->rndRate = rnd, s->capRate = cap, s->outRate = out;
    s->aecRate = Fa, s->nearRate = Fn;
    s->qualityMode = Fn == 32000 ? 1 : 0;
    s->delayMode = delay_mode;
    // 2. Converters.
    EchoRateInit(&s->farConv, rnd, Fa);
    EchoRateInit(&s->capConv, cap, Fn);
    EchoRateInit(&s->outConv, Fn, out);
    EchoRateInit(&s->capAecConv, cap, Fa);
    if (s->far32Conv != nullptr) EchoRateInit(s->far32Conv, rnd, 32000);
    // 3. Filter.
    ZOFT_Aec_Init(s->filter, 64, Fa);
    // 4. Far-end instance and core.
    AecmInstance* inst = s->instance;
    AecmCore* rc = inst->aecmCore;
    inst->sampFreq = Fa;
    std::memset(inst->farendOld, 0, sizeof(inst->farendOld));
    std::memset(inst->farendOld32, 0, sizeof(inst->farendOld32));
    for (ZoftWebRtcRingBuffer* ring :
         {inst->farendBuf, inst->farendBuf32, rc->farFrameBuf, rc->nearNoisyFrameBuf, rc->outFrameBuf,
          rc->echoFrameBuf, rc->alignedFarBuf, rc->farFrameBuf32, rc->nearNoisyFrameBuf32, rc->outFrameBuf32,
          rc->echoFrameBuf32}) {
        if (ring != nullptr) ZoftWebRtc_InitBuffer(ring);
    }
    AecmCoreState* c = s->core;
    // These two values date from Aecmaec_Creat, and the delay estimator was sized by the first, so
    // they are carried across the memset. farHistory32 is likewise set again from its owner, rc.
    const int history = c->historyLength, settings = c->fingerprintSettings;
    std::memset(static_cast<void*>(c), 0, sizeof(*c));
    c->historyLength = history;
    c->fingerprintSettings = settings;
    c->farHistory32 = rc->farHistory32;
    if (rc->farHistory32 != nullptr)
        std::memset(rc->farHistory32, 0, sizeof(int16_t) * kAecmHistoryMax * 128);
    AecmaecInitDelayEstimator(rc->delay_estimator, Fa);
    c->historyWritePos = history;  // the first block lands in slot 0
    c->fixedDelay = -1;
    c->noDelayYet = 1;
    c->rate = Fa;
    c->delayMode = delay_mode;
    c->matchConfidence = 1.0f;
    auto* fp = static_cast<FPAUTHENTICATE*>(rc->fingerprint);
    FPAUTHENTICATEReset_API(fp);
    FPAUTHENTICATESettings_API(fp, settings, Fa);
    FPAUTHENTICATECalcu_API(fp);
    inst->lastError = 0;
    inst->initFlag = kAecmInitCheck;
    // 5. High quality when asked.
    if (quality == 2) Aecmaec_set_HighQualityEC(s, 2);
    // 6. Band filters.
    s->split = AecmBandFilter{};
    s->synth = AecmBandFilter{};
    std::memset(s->highBandDelay, 0, sizeof(s->highBandDelay));
    // 7. Suppressor at the processing rate.
    VYX_ZOFT_Ns_Init(s->ns, Fn, 20);
    VYX_ZOFT_Ns_Set_NRpolicy(s->ns, 3);
    Ns(s)->echoProfile = 0;
    // The core gets a pointer into the suppressor's own memory, so the suppressor must live as
    // long as the core uses it. The memset above wiped this pointer, which is why it is set on
    // each full Aecmaec_Init.
    c->pathChangeCountdown = &Ns(s)->pathChangeCountdown;
    c->headsetOn = 0;
    c->attenuationMode = s->attenuationMode;
    // 8, 9. Detectors and far-talk tracking.
    InitVad(&s->farVad, Fa);
    InitVad(&s->nearVad, Fa);
    s->farSeen = s->farActiveCount = s->farQuietCount = s->farEstablished = s->farActive = 0;
    s->nearActive = s->nearActiveNs = 0;
    s->farState = s->farStateCount = 0;
    s->farStateHangover = 6;
    s->farOnsetCount = 0;
    s->farDebounced = s->farDebounceCount = 0;
    return 0;
}

// Switches between band split (1) and full-band cancelling at 32000 Hz (2). Mode 0 means the rates
// do not allow either choice, and it is left only by Aecmaec_Init. After a failed allocation
// qualityFailed refuses a further switch to 2, and Aecmaec_Init does not clear it.
void Aecmaec_set_HighQualityEC(AecmaecState* s, int32_t mode) {
    if (s == nullptr || (mode != 1 && mode != 2)) return;
    if (mode == s->qualityMode || s->qualityMode == 0) return;
    if (s->qualityFailed && !(s->qualityMode == 2 && mode == 1)) return;
    if (s->capRate != 32000 && s->capRate != 44100 && s->capRate != 48000) {
        s->qualityMode = 0;
        return;
    }
    ZoftLogPrintf(2, kLogFile, __LINE__, "%s: %d \n", "Aecmaec_set_HighQualityEC", mode);
    s->qualityMode = mode;
    AecmInstance* inst = s->instance;
    AecmCore* rc = inst->aecmCore;
    if (mode == 2) {
        bool ok = true;
        if (s->far32Conv == nullptr) {
            s->far32Conv = static_cast<EchoRateConv*>(std::calloc(1, sizeof(EchoRateConv)));
            ok = s->far32Conv != nullptr && EchoRateInit(s->far32Conv, s->rndRate, 32000);
        }
        // Only what is missing gets created, so a later return to mode 2 reuses these buffers;
        // going back to mode 1 releases nothing, and they last until FreeParts.
        for (ZoftWebRtcRingBuffer** ring :
             {&rc->farFrameBuf32, &rc->nearNoisyFrameBuf32, &rc->outFrameBuf32, &rc->echoFrameBuf32}) {
            if (ok && *ring == nullptr)
                ok = ZoftWebRtc_CreateBuffer(ring, 288) == 0 && ZoftWebRtc_InitBuffer(*ring) == 0;
        }
        if (ok && inst->farendBuf32 == nullptr) {
            ok = ZoftWebRtc_CreateBuffer(&inst->farendBuf32, 8000) == 0 &&
                 ZoftWebRtc_InitBuffer(inst->farendBuf32) == 0;
        }
        if (ok && rc->farHistory32 == nullptr) {
            rc->farHistory32 = static_cast<int16_t*>(
                std::calloc(static_cast<size_t>(kAecmHistoryMax) * 128, sizeof(int16_t)));
            ok = rc->farHistory32 != nullptr;
        }
        if (!ok) {
            // Without its resources the high-quality path cannot run: band split instead.
            s->qualityFailed = 1;
            inst->lastError = AECM_UNSPECIFIED_ERROR;
            s->qualityMode = 1;
            mode = 1;
        }
        s->core->farHistory32 = rc->farHistory32;
    }
    s->core->highQuality = mode == 2;
    // muteStartup is saved around the filter's new set-up, so that a quality switch neither
    // restarts nor cuts short the start-up mute.
    const int32_t mute = s->filter->muteStartup;
    ZOFT_Aec_Init(s->filter, mode == 2 ? 128 : 64, mode == 2 ? 32000 : s->aecRate);
    s->filter->muteStartup = mute;
}

// Accepts blocks that convert to whole 10 ms pieces: 960 samples at 48000 Hz become 320 at 16000
// Hz and go in as two pieces of 160. Returns -3 for null, -5 for an unusable count, -6 before the
// rates are set, otherwise the result for the last piece queued.
int32_t Aecmaec_BufferFarend(AecmaecState* s, const int16_t* far, int32_t far_count) {
    if (s == nullptr || far == nullptr) return -3;
    if (far_count < 1) return -5;
    const int Fa = s->aecRate;
    if (Fa != 8000 && Fa != 16000) return -6;
    const int piece = Fa / 100;
    static thread_local int16_t conv[kMaxFn * 8];
    // Half the buffer is the limit because the 32000 Hz copy can double the count. High quality
    // never runs with an 8000 Hz far end, so 16000 Hz is the lowest input rate there, and 7680
    // samples become 15360, exactly the size of conv32.
    const int maxIn = static_cast<int>(sizeof(conv) / sizeof(conv[0]) / 2);
    if (far_count > maxIn) return -5;
    const int n = Convert(&s->farConv, far, far_count, conv, s->rndRate, Fa);
    if (n <= 0 || n % piece != 0) return -5;
    int16_t* far32 = nullptr;
    static thread_local int16_t conv32[kMaxFn * 8];
    if (s->qualityMode == 2 && s->far32Conv != nullptr) {
        const int n32 = Convert(s->far32Conv, far, far_count, conv32, s->rndRate, 32000);
        if (n32 % 320 != 0) return -5;
        far32 = conv32;
    }
    int32_t result = -1;
    for (int i = 0; i + piece <= n; i += piece) {
        // High quality implies Fa = 16000, so the 32000 Hz copy of a piece starts at twice its
        // offset. Queuing both together keeps the two rings in step.
        result = VYX_iAecm_BufferFarend(s->instance, conv + i, far32 != nullptr ? far32 + 2 * i : nullptr,
                                        static_cast<int16_t>(piece));
    }
    return result;
}

int32_t Aecmaec_Process(AecmaecState* s, const int16_t* cap, int32_t cap_count, int16_t* out,
                        int32_t* out_count_out, int32_t* ns_flag_out, int32_t aec_on, int32_t ns_on) {
    if (s == nullptr || cap == nullptr || out == nullptr || out_count_out == nullptr) return -3;
    const int count = static_cast<int16_t>(cap_count);
    if (count < 1) return -5;
    if (s->filter == nullptr || s->instance == nullptr || s->ns == nullptr) return -3;
    if (!CheckRates(s->rndRate, s->capRate, s->outRate, "Aecmaec_Process")) return -2;
    const int Fa = s->aecRate, Fn = s->nearRate, C = s->capRate;
    // Just whole 10 ms steps are used: 1000 samples at 48000 Hz make two steps of 480 and the last
    // 40 are ignored. The upper bound protects the kMaxFn arrays below, which allow 60 ms at 32000
    // Hz.
    const int steps = count / (C / 100);
    if (steps < 1 || steps * Fn / 100 > kMaxFn) return -5;
    int16_t nearFn[kMaxFn], procOut[kMaxFn], procEcho[kMaxFn], nsOut[kMaxFn];
    const int nFn = Convert(&s->capConv, cap, steps * (C / 100), nearFn, C, Fn);
    // At one processing rate the two converters are alike, start together and see the same input,
    // so the canceller's copy of the near end is the suppressor's, not a second conversion.
    if (Fa == Fn)
        std::memcpy(s->nearAtAecRate, nearFn, sizeof(int16_t) * static_cast<size_t>(nFn));
    else
        Convert(&s->capAecConv, cap, steps * (C / 100), s->nearAtAecRate, C, Fa);
    const int nA = Fa / 100, nN = Fn / 100;
    VYX_ZOFT_Ns_memory* ns = Ns(s);
    ns->nsEnabled = ns_on;
    // The suppressor's neural bins serve only where the canceller leaves the echo to it.
    ns->neuralBinsAllowed = aec_on == 1 ? 0 : 1;
    AecmInstance* inst = s->instance;
    s->core->attenuationMode = s->attenuationMode;
    const bool hq = s->qualityMode == 2 && s->core->highQuality;
    std::memset(procEcho, 0, sizeof(int16_t) * nFn);
    for (int step = 0; step < steps; ++step) {
        const int16_t* nearA = s->nearAtAecRate + step * nA;
        // With the canceller on, the near end's detector runs beside the far end's after the step.
        if (aec_on != 1 || inst->initFlag != kAecmInitCheck || (nA != 80 && nA != 160)) {
            s->nearActive = VadActive(&s->nearVad, nearA, nA);
            s->nearActiveNs = s->nearActive;
        }
        // With the canceller off, the far-end rings are not read and the band filters keep their
        // state; the near end is put into procOut after the loop.
        if (aec_on != 1) continue;
        if (inst->initFlag != kAecmInitCheck) {
            inst->lastError = AECM_UNINITIALIZED_ERROR;
            return -1;
        }
        if (nA != 80 && nA != 160) {
            inst->lastError = AECM_BAD_PARAMETER_ERROR;
            return -1;
        }
        const int16_t* nearStep = nearFn + step * nN;
        int16_t low[160], high[160];
        const int16_t* nearCore = nearStep;
        // This is also true in high quality, where Fa is 16000 and Fn 32000: the core then
        // receives the low band as well as the full-band near end, and the high band goes unused.
        const bool split = Fa < Fn;
        if (split) {
            Split(&s->split, nearStep, nN, low, high);
            nearCore = low;
        }
        int16_t stepOut[320], stepEcho[320];
        // The core takes 80 samples at a time, so a 10 ms step is one frame at 8000 Hz and two at
        // 16000 Hz.
        for (int fr = 0; fr < nA / 80; ++fr) {
            int16_t far[160], far32[320];
            if (!TakeFar(inst->farendBuf, inst->farendOld[0], inst->farendOld[1], far, 80)) {
                // A repeated far frame shifts the far end against the near end, so the delay found
                // so far no longer holds and has to be searched for again.
                AecmaecSoftResetDelayEstimator(inst->aecmCore->delay_estimator);
                s->core->delayLocked = 0;
            }
            // Reads 160 samples for every 80 from the other ring, so both copies of the far end
            // advance by the same time.
            if (hq) TakeFar(inst->farendBuf32, inst->farendOld32[0], inst->farendOld32[1], far32, 160);
            const int outN = hq ? 160 : 80;
            Aecmaec_ProcessFrame(s, far, hq ? far32 : nullptr, nearCore + fr * 80,
                                 hq ? nearStep + fr * 160 : nullptr, stepOut + fr * outN,
                                 stepEcho + fr * outN, s->alignedFar + fr * 80);
        }
        int16_t* dstOut = procOut + step * nN;
        int16_t* dstEcho = procEcho + step * nN;
        if (hq) {
            std::memcpy(dstOut, stepOut, sizeof(int16_t) * nN);
            std::memcpy(dstEcho, stepEcho, sizeof(int16_t) * nN);
        } else if (split) {
            // The high band waits 48 samples, the canceller's framing latency at 16000 Hz.
            constexpr int D = 48;
            // With nA = 160 the new high band lands at 48 to 207, the synthesis reads 0 to 159,
            // and the last 48 samples move to the front for the next step. The output uses the
            // synthesis half of s->split, and the echo estimate that of s->synth, so their
            // recursions do not mix.
            std::memcpy(s->highBandDelay + D, high, sizeof(int16_t) * nA);
            SynthPair(&s->split, stepOut, s->highBandDelay, dstOut, &s->synth, stepEcho, dstEcho, nN);
            std::memmove(s->highBandDelay, s->highBandDelay + nA, sizeof(int16_t) * D);
        } else {
            std::memcpy(dstOut, stepOut, sizeof(int16_t) * nN);
            std::memcpy(dstEcho, stepEcho, sizeof(int16_t) * nN);
        }
        // Must follow the frames of the step, since Aecmaec_ProcessFrame receives alignedFar as a
        // destination and the tracking reads it.
        TrackFarTalk(s, s->alignedFar, nearA, nA);
    }
    if (s->attenuationMode == 2) s->farOnsetCount = 0;
    // In attenuation mode 1 the canceller has still run its steps above, but its output is
    // replaced by the converted near end and the echo estimate by silence.
    const bool aecEffective = aec_on == 1 && s->attenuationMode != 1;
    if (!aecEffective) {
        std::memcpy(procOut, nearFn, sizeof(int16_t) * nFn);
        std::memset(procEcho, 0, sizeof(int16_t) * nFn);
    }
    int flag = 0;
    auto suppress = [&](const int16_t* in, const int16_t* echo) {
        // As a howling notch tracker the suppressor only tracks and writes no output: the frame
        // passes on to the notch equaliser.
        if (ns->notchFlag != 0) std::memcpy(nsOut, in, sizeof(int16_t) * nFn);
        // Falling back to the whole block when frameLen is zero keeps the loop advancing. With nFn
        // = 640 and N = 320 the suppressor runs twice.
        const int N = ns->frameLen > 0 ? ns->frameLen : nFn;
        int i = 0;
        for (; Fn == 48000 || i + N <= nFn; i += N) {
            if (Fn == 48000) {
                VYX_ZOFT_Ns_ProcessEcho(ns, in, echo, nsOut, nFn, &flag);
                i = nFn;
                break;
            }
            VYX_ZOFT_Ns_ProcessEcho(ns, in + i, echo + i, nsOut + i, N, &flag);
        }
        // A tail shorter than the suppressor's frame passes as it is.
        if (i < nFn) std::memcpy(nsOut + i, in + i, sizeof(int16_t) * (nFn - i));
    };
    const int16_t* result = nearFn;
    if (aecEffective) {
        // farState rises at once and falls late: with a hangover of 6, the seventh inactive call
        // clears it. This counts calls of Aecmaec_Process, not 10 ms steps, so the hold lasts
        // longer with larger blocks.
        if (s->farActive == 1) {
            s->farState = 1;
            s->farStateCount = 0;
        } else if (s->farState != s->farActive && ++s->farStateCount > s->farStateHangover) {
            s->farState = s->farActive;
            s->farStateCount = 0;
        }
        // During lasting far-end activity the count runs from 19 down to 0 and starts again. In
        // attenuation mode 2 it was zeroed just above, so it reads 19 on every active call and 0
        // otherwise.
        if (s->farActive == 1 && s->farOnsetCount == 0)
            s->farOnsetCount = 19;
        else if (s->farOnsetCount > 0)
            --s->farOnsetCount;
        s->filter->farOnsetHold = s->farOnsetCount;
        // The debounced flag follows on the third call in a row that differs towards active, but
        // on the fiftieth towards inactive. One call that agrees with it restarts the count.
        if (s->farActive != s->farDebounced) {
            ++s->farDebounceCount;
            if ((s->farActive && s->farDebounceCount > 2) || (!s->farActive && s->farDebounceCount > 49)) {
                s->farDebounced = s->farActive;
                s->farDebounceCount = 0;
            }
        } else {
            s->farDebounceCount = 0;
        }
        ns->farTalk = s->farState;
        ns->farOnsetCount = s->farOnsetCount;
        ns->nearActive = s->nearActiveNs;
        ns->farTalkDebounced = s->farDebounced;
        ns->unusedHint = 0;
        suppress(procOut, procEcho);
        // The mute comes after the suppressor, which has therefore processed the block and kept
        // its state current. It ends when TrackFarTalk clears muteStartup.
        if (s->filter->muteStartup && s->filter->farTalkSeen) std::memset(nsOut, 0, sizeof(int16_t) * nFn);
        result = nsOut;
    } else if (ns_on) {
        // Without an effective canceller the far end counts as inactive, and a debounced flag left
        // from before is released on the same fifty-call count. procOut holds the plain near end
        // here and procEcho zeros.
        s->farActive = 0;
        if (s->farDebounced != 0 && ++s->farDebounceCount > 49) {
            s->farDebounced = 0;
            s->farDebounceCount = 0;
        }
        ns->farTalkDebounced = s->farDebounced;
        ns->unusedHint = 0;
        suppress(procOut, procEcho);
        result = nsOut;
    }
    if (ns_flag_out != nullptr) *ns_flag_out = flag;
    int16_t eq[kMaxFn];
    // The notches run one after another in float and the result is saturated once at the end, so
    // an overshoot between two filters is not clipped. Slots with a frequency of zero or below are
    // skipped.
    if (s->eqOn) {
        float x[kMaxFn];
        for (int i = 0; i < nFn; ++i) x[i] = result[i];
        for (int k = 0; k < 20; ++k) {
            if (ns->notchFreq[k] > 0.0f) VYX_ZOFT_NotchRun(&ns->notch[k], x, nFn);
        }
        for (int i = 0; i < nFn; ++i) eq[i] = TE::dsp::Sat16(x[i]);
        result = eq;
    }
    *out_count_out = Convert(&s->outConv, result, nFn, out, Fn, s->outRate);
    return 0;
}

int32_t Aecmaec_LatencyUs(AecmaecState* s, int32_t aec_on, int32_t ns_on) {
    if (s == nullptr || s->ns == nullptr || !CheckRates(s->rndRate, s->capRate, s->outRate, "Aecmaec_LatencyUs"))
        return 0;
    // Only the converters on the path from capture to output add up; the far-end one and the
    // canceller's own copy of the capture do not delay the sound. The canceller's 48 samples are
    // 3000 us at 16000 Hz and 6000 us at 8000 Hz. The suppressor adds its window less its hop: 192
    // samples at 32000 Hz would be 6000 us. Returns 0 for a null state or rates not yet set.
    int32_t us = EchoRateDelayUs(&s->capConv) + EchoRateDelayUs(&s->outConv);
    const VYX_ZOFT_Ns_memory* ns = Ns(s);
    const bool aecEffective = aec_on == 1 && s->attenuationMode != 1;
    // The canceller holds its blocks back by 48 samples at its rate (the band split's high band
    // waits as long, to stay in step).
    if (aecEffective && s->aecRate > 0) us += static_cast<int32_t>(48LL * 1000000 / s->aecRate);
    // The suppressor's output lags by its window less its hop.
    if ((aecEffective || ns_on) && ns->rate > 0 && ns->fftLen > ns->frameLen)
        us += static_cast<int32_t>(static_cast<int64_t>(ns->fftLen - ns->frameLen) * 1000000 / ns->rate);
    return us;
}

void Aecmaec_Set_RnnMode(AecmaecState* s, int32_t mode) {
    if (s == nullptr || mode == s->rnnMode) return;
    ZoftLogPrintf(2, kLogFile, __LINE__, "%s: RNNMode = %d, mode = %d\n", "Aecmaec_Set_RnnMode", s->rnnMode,
                  mode);
    s->rnnMode = mode;
    if (s->ns == nullptr) return;
    VYX_ZOFT_Ns_memory* ns = Ns(s);
    // A negative mode is stored as 0 in the suppressor. The model is created on the first positive
    // mode and kept when the mode returns to 0, so turning it on again does not build it anew.
    if (ns->neuralMode != mode) {
        ns->neuralMode = std::max(mode, 0);
        if (mode > 0 && ns->model == nullptr) ns->model = RnnNsCreate();
    }
}

namespace {

// Derives the settings that depend on headset and karaoke together, so both setters end here. With
// a headset, karaoke 0 gives attenuation mode 2 and karaoke 1 gives 1, which makes Aecmaec_Process
// bypass the canceller's output; this expects karaokeOn to be 0 or 1. Without a headset the
// attenuation mode is 0, and karaoke asks for high quality. keepQuality leaves the quality mode
// alone.
void ApplyModeRules(AecmaecState* s) {
    if (s->ns == nullptr) return;
    if (s->headsetOn) {
        s->attenuationMode = 2 - s->karaokeOn;
        VYX_ZOFT_Ns_EnableKaraokMode(s->ns, s->karaokeOn ? 1 : 3);
        if (!s->keepQuality) Aecmaec_set_HighQualityEC(s, 1);
    } else {
        s->attenuationMode = 0;
        VYX_ZOFT_Ns_EnableKaraokMode(s->ns, s->karaokeOn ? 2 : 0);
        if (!s->keepQuality) Aecmaec_set_HighQualityEC(s, s->karaokeOn ? 2 : 1);
    }
    if (s->core != nullptr) s->core->attenuationMode = s->attenuationMode;
}

}  // namespace

void Aecmaec_set_HeadsetOn(AecmaecState* s, int32_t on) {
    if (s == nullptr || s->ns == nullptr) return;
    if (on != s->headsetOn) {
        ZoftLogPrintf(2, kLogFile, __LINE__, "%s: %d \n", "Aecmaec_set_HeadsetOn", on);
        s->headsetOn = on;
        s->core->headsetOn = on;
    }
    // Applied even when the value is unchanged, so repeating the call restores the derived modes
    // after Aecmaec_Init has reset the quality mode.
    ApplyModeRules(s);
}

void Aecmaec_EnableKaraokMode(AecmaecState* s, int32_t on) {
    if (s == nullptr) return;
    if (on != s->karaokeOn) {
        ZoftLogPrintf(2, kLogFile, __LINE__, "Aecmaec_EnableKaraokMode: %d \n", s->karaokeOn);
        s->karaokeOn = on;
    }
    ApplyModeRules(s);
}

void Aecmaec_Free(AecmaecState* s) {
    // Aecmaec_Creat hands out only states that have both parts, so this lets each of them through;
    // the pointer must not be used afterwards.
    if (s == nullptr || s->filter == nullptr || s->instance == nullptr) return;
    FreeParts(s);
}
