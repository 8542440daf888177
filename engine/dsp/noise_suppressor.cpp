/*
 * Runs the per-frame suppressor and sets up the single record that its steps share. Init clears
 * the record, fills tables and start values and picks the framing from rate and duration; until it
 * succeeds the frame length is 0 and both entries return without work. The entries set the frame's
 * gain floor, then call one pipeline: window, transform, optional neural model, noise estimate,
 * optional echo analysis, gain, inverse transform, overlap-add. Input history and overlap carry
 * over between frames, so frames must arrive in stream order. Policy and karaoke calls change the
 * record between frames and rely on the duration Init stored.
 */
#include "engine/dsp/noise_suppressor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/dsp/rnn_ns.h"
#include "engine/dsp/sample_math.h"

namespace {

constexpr float kEps = 10737.418f;
// How fast a young noise estimate may rise, dB per second.
constexpr double kNoiseRiseDbPerSecond = 60.0;

// Rounds halves up by truncating after adding 0.5, which holds for non-negative values only; the
// callers here pass frequencies scaled to bins.
int Round(double x) {
    return static_cast<int>(x + 0.5);
}

struct PolicyRow {
    float floorDb;
    int32_t L20, L10;
    float c, b;
};

// Indexed by policy + 2, so the first row is policy -2 and the last is policy 3. The first three
// rows differ only in their sub-window lengths.
constexpr PolicyRow kPolicies[6] = {
    {-12.0f, 50, 70, 0.8f, 1.6f}, {-12.0f, 30, 55, 0.8f, 1.6f}, {-12.0f, 15, 25, 0.8f, 1.6f},
    {-17.0f, 15, 25, 1.0f, 2.0f}, {-18.0f, 12, 22, 1.2f, 2.2f}, {-20.0f, 10, 20, 1.4f, 2.4f},
};

// Reads st->rate, so the rate must be stored before this runs. Used both at Init and when per-bin
// channels are left.
void BandModeLimits(VYX_ZOFT_Ns_memory* st) {
    st->channelMode = 0;
    st->channels = kNsBands;
    st->lowChannelLimit = 5;
    st->highBandEnd = static_cast<int16_t>(st->rate <= 16000 ? 24 : 20);
    st->highBandStart = static_cast<int16_t>(st->rate <= 16000 ? 21 : 17);
    st->minActiveChannels = 3;
}

// The resting coefficients follow from r = 0.95 and d = 2: a1 = -d * r = -1.9, a2 = -r * r =
// -0.9025, and b1 = d. Changing one of them alone breaks that relation.
void NotchAtRest(VYX_ZOFT_NotchSection* s, int rate, float g) {
    *s = {};
    s->rate = rate;
    s->scale = 32768.0f;
    s->r = 0.95f;
    s->b0 = 1.0f;
    s->b1 = 2.0f;
    s->b2 = 1.0f;
    s->a1 = -1.9f;
    s->a2 = -0.9025f;
    s->d = 2.0f;
    s->eps = kEps;
    s->g = g;
    s->one = 1;
}

void BuildTables(VYX_ZOFT_Ns_memory* st) {
    VYX_ZOFT_GetOlaWin(st->win48_128, 48, 128);
    VYX_ZOFT_GetOlaWin(st->win96_256, 96, 256);
    VYX_ZOFT_GetOlaWin(st->win192_512, 192, 512);
    VYX_ZOFT_GetOlaWin(st->win384_1024, 384, 1024);
    VYX_ZOFT_GetOlaWin(st->win142_1024, 142, 1024);
    VYX_ZOFT_GetOlaWin(st->win64_1024, 64, 1024);
    VYX_ZOFT_GetOlaWin(st->win71_512, 71, 512);
    VYX_ZOFT_GetOlaWin(st->win32_512, 32, 512);
    // One full turn in 512 steps, so entry 128 is a quarter turn: sine 1, cosine about 0.
    for (int i = 0; i < 512; ++i) {
        const float angle = 2.0f * static_cast<float>(i) * 3.14159265358979f * (1.0f / 512.0f);
        st->phaseSin[i] = static_cast<float>(std::sin(static_cast<double>(angle)));
        st->phaseCos[i] = static_cast<float>(std::cos(static_cast<double>(angle)));
    }
}

// Returns a pointer into the record itself, so the record must not be copied or moved to another
// address once configured. A pair without a table gives null; each pair in Init's rate table has
// one.
const float* WindowFor(const VYX_ZOFT_Ns_memory* st, int rise, int length) {
    struct Entry {
        int rise, length;
        const float* w;
    };
    const Entry table[] = {{48, 128, st->win48_128},     {96, 256, st->win96_256},
                           {192, 512, st->win192_512},   {384, 1024, st->win384_1024},
                           {142, 1024, st->win142_1024}, {64, 1024, st->win64_1024},
                           {71, 512, st->win71_512},     {32, 512, st->win32_512}};
    for (const auto& e : table)
        if (e.rise == rise && e.length == length) return e.w;
    return nullptr;
}

// Enters or leaves per-bin channels before a plain frame, following the neural mode.
void SwitchChannelMode(VYX_ZOFT_Ns_memory* st) {
    // Mode 10 is left out on purpose of the range check: it keeps the 24 bands, since its output
    // is replaced by the model's own samples.
    const bool bins = st->neuralMode >= 1 && st->neuralMode <= 9 && st->model != nullptr &&
                      st->neuralBinsAllowed != 0 && st->model->sample_rate == 16000;
    if (bins) {
        if (st->channelMode == 1) return;
        const double F = st->fftLen;
        st->channelMode = 1;
        st->lowChannelLimit = st->b500;
        // At 16000 Hz and 20 ms the high range is bins 145 to 257: 4500 * 512 / 16000 = 144, plus
        // 1, up to the bin count. Above 16000 Hz it ends just past 7500 Hz instead.
        st->highBandEnd =
            static_cast<int16_t>(st->rate > 16000 ? Round(7500.0 * F / st->rate) + 1 : st->bins);
        st->highBandStart = static_cast<int16_t>(Round(4500.0 * F / st->rate) + 1);
        st->minActiveChannels = static_cast<int32_t>(st->bins * 0.5);
        st->channels = st->bins;
    } else if (st->channelMode == 1) {
        BandModeLimits(st);
    }
}

// Runs before each frame, so a change of neuralMode or neuralFloorDb takes effect on the next one.
// The policy's floor survives in gainFloorSaved and returns when the mode leaves 1..9.
void ApplyFrameFloor(VYX_ZOFT_Ns_memory* st) {
    if (st->neuralMode >= 1 && st->neuralMode <= 9)
        st->gainFloor = static_cast<float>(std::pow(10.0, st->neuralFloorDb / 20.0));
    else
        st->gainFloor = st->gainFloorSaved;
}

int32_t NextRandom(VYX_ZOFT_Ns_memory* st) {
    // Unsigned arithmetic makes the overflow wrap in a defined way, and the mask keeps the state
    // non-negative, so the caller's right shift gives 0..63.
    st->seed = static_cast<int32_t>((static_cast<uint32_t>(st->seed) * 69069u + 1u) & 0x7FFFFFFFu);
    return st->seed;
}

// Runs the model on each 10 ms sub-frame and averages its per-bin gains.
void NeuralStage(VYX_ZOFT_Ns_memory* st, const int16_t* in) {
    RnnNsState* m = st->model;
    // A mismatch switches the neural mode off in the record, not just for this frame. The gain
    // pointer is left as it was, which is null if no neural frame ever ran.
    if ((m->sample_rate == 16000 && st->rate != 16000) || m->frame_ms > st->frameMs) {
        st->neuralMode = 0;
        return;
    }
    const int subFrames = st->frameMs / 10;
    float sum[kRnnBins] = {};
    for (int j = 0; j < subFrames; ++j) {
        int16_t x[kRnnFrame];
        for (int i = 0; i < kRnnFrame; ++i) {
            // Widened to 32 bits because the added noise can carry a loud sample past 32767, up to
            // 32830, before it is brought back to 16 bits.
            int32_t v = in[kRnnFrame * j + i];
            if (st->frameMs == 10) v += NextRandom(st) >> 25;  // dither keeps the model off exact zeros
            x[i] = TE::dsp::Sat16i(v);
        }
        // Only mode 10 asks for the model's audio; sub-frames land one after another in neuralOut,
        // which the pipeline copies out at the end.
        RnnNsProcessFrame(m, x, st->neuralMode == 10 ? st->neuralOut + kRnnFrame * j : nullptr);
        for (int k = 0; k < kRnnBins; ++k) sum[k] += m->gains[k];
    }
    for (int k = 0; k < kRnnBins; ++k) st->neuralGains[k] = sum[k] / static_cast<float>(subFrames);
    st->neuralGainPtr = st->neuralGains;
}

}  // namespace

// The root is there because the pipeline applies the window twice, before the forward and after
// the inverse transform. Overlapping squares then add up to 1: with a = 48 and i = 24, rise and
// fall are both 0.707. Needs 2a <= b, or the fall overwrites part of the rise.
void VYX_ZOFT_GetOlaWin(float* dst, int a, int b) {
    for (int i = 0; i < a; ++i) {
        const float angle = static_cast<float>(i) * 3.14159265358979f / static_cast<float>(a);
        dst[i] = static_cast<float>(std::sqrt((1.0 - std::cos(static_cast<double>(angle))) / 2.0));
    }
    for (int i = a; i < b - a; ++i) dst[i] = 1.0f;
    for (int j = 0; j < a; ++j) {
        const float angle = static_cast<float>(a - j) * 3.14159265358979f / static_cast<float>(a);
        dst[b - a + j] = static_cast<float>(std::sqrt((1.0 - std::cos(static_cast<double>(angle))) / 2.0));
    }
}

float VYX_ZOFT_GetMedian(const float* values, int count) {
    float copy[960];
    // Values beyond the 960th are ignored, and a count of zero or less returns 0. Sorting a local
    // copy leaves the caller's array in order.
    const int n = std::clamp(count, 0, 960);
    if (n == 0) return 0.0f;
    std::copy(values, values + n, copy);
    std::sort(copy, copy + n);
    return copy[n / 2];
}

int32_t VYX_ZOFT_Ns_Create(void** out) {
    if (out == nullptr) return -1;
    *out = std::calloc(1, sizeof(VYX_ZOFT_Ns_memory));
    return *out == nullptr ? -1 : 0;
}

// The record owns its model, so a caller that attached one must not destroy it as well.
int32_t VYX_ZOFT_Ns_Free(void* state) {
    auto* st = static_cast<VYX_ZOFT_Ns_memory*>(state);
    if (st == nullptr) return 0;
    RnnNsDestroy(st->model);
    std::free(st);
    return 0;
}

void VYX_ZOFT_Ns_Set_NRpolicy(void* state, int32_t policy) {
    auto* st = static_cast<VYX_ZOFT_Ns_memory*>(state);
    // The raw request is compared before clamping, so an out-of-range value such as 9 reapplies
    // row 3 even when 3 is already stored.
    if (st == nullptr || policy == st->policy) return;
    const int32_t p = std::clamp(policy, -2, 3);
    const PolicyRow& row = kPolicies[p + 2];
    st->policy = p;
    st->floorDb = row.floorDb;
    st->L = st->frameMs == 10 ? row.L10 : row.L20;
    // A full frame count makes the next frame close the running sub-window, so the new length
    // starts cleanly.
    st->subFrames = st->L;
    st->c = row.c;
    st->b = row.b;
    st->gainFloor = static_cast<float>(std::pow(10.0, row.floorDb / 20.0));
    st->gainFloorSaved = st->gainFloor;
}

void VYX_ZOFT_Ns_EnableKaraokMode(void* state, int32_t mode) {
    auto* st = static_cast<VYX_ZOFT_Ns_memory*>(state);
    if (st == nullptr) return;
    // The flag follows each call, but the swap below happens only on entering or leaving. Moving
    // between modes 1..3 therefore keeps the values saved on entry.
    st->karaokeFlag = mode == 0 ? 1 : (mode == 1 || mode == 3) ? 0 : 2;
    if (st->karaokeActive != 0 && mode == 0) {
        st->karaokeActive = 0;
        // Puts back the policy saved on entry, even if another was set while karaoke was on.
        VYX_ZOFT_Ns_Set_NRpolicy(st, st->savedPolicy);
        st->echoProfile = st->savedEchoProfile < 0 ? 0 : st->savedEchoProfile;
    } else if (st->karaokeActive == 0 && mode > 0) {
        st->karaokeActive = 1;
        st->savedEchoProfile = st->echoProfile;
        // The policy is saved in mode 3 too, so leaving karaoke restores the one in force.
        st->savedPolicy = st->policy;
        if (mode != 3) VYX_ZOFT_Ns_Set_NRpolicy(st, -1);
        st->echoProfile = 3;
    }
}

int32_t VYX_ZOFT_Ns_Init(void* state, int32_t rate, int32_t ms) {
    auto* st = static_cast<VYX_ZOFT_Ns_memory*>(state);
    if (st == nullptr) return -1;
    // The model pointer is carried over the clearing. The neural mode is not, so it has to be set
    // after Init.
    RnnNsState* model = st->model;
    std::memset(st, 0, sizeof(*st));
    st->model = model;
    BuildTables(st);

    struct RateRow {
        int rate, n10, f10, rise10, n20, f20, rise20;
    };
    constexpr RateRow rows[] = {{8000, 80, 128, 48, 160, 256, 96},     {16000, 160, 256, 96, 320, 512, 192},
                                {24000, 240, 512, 32, 480, 1024, 64},  {32000, 320, 512, 192, 640, 1024, 384},
                                {44100, 441, 512, 71, 882, 1024, 142}, {48000, 480, 512, 32, 960, 1024, 64}};
    const RateRow* row = nullptr;
    for (const auto& r : rows)
        if (r.rate == rate) row = &r;
    // Leaves with the record already cleared, so a failed Init also disables a state that worked
    // before.
    if (row == nullptr || (ms != 10 && ms != 20)) return -1;

    const bool ten = ms == 10;
    const int F = ten ? row->f10 : row->f20;
    st->rate = rate;
    st->frameMs = static_cast<int16_t>(ms);
    st->frameLen = static_cast<int16_t>(ten ? row->n10 : row->n20);
    st->fftLen = st->fftLen2 = static_cast<int16_t>(F);
    st->bins = static_cast<int16_t>(F / 4 * 2 + 1);
    st->window = WindowFor(st, ten ? row->rise10 : row->rise20, F);
    st->bandTables = &VYX_ZOFT_BandTablesForRate(rate);
    st->bin2band = ten ? VYX_ZOFT_Bin2Bark : VYX_ZOFT_Bin2Bark_Update;
    st->band2bin = ten ? VYX_ZOFT_Bark2Bin : VYX_ZOFT_Bark2Bin_Update;
    st->alpha0 = ten ? 0.1f : 0.3f;
    const double fr = static_cast<double>(F) / rate;
    st->b100 = Round(100.0 * fr);
    st->b150 = Round(150.0 * fr);
    st->b500 = Round(500.0 * fr) + 1;
    // Bounded by the last bin, which 4000 Hz reaches exactly at a rate of 8000 Hz: 4000 * 256 /
    // 8000 = 128 of 129 bins.
    st->b4000 = std::min(Round(4000.0 * fr), st->bins - 1);
    BandModeLimits(st);
    st->neuralBinsAllowed = 1;
    st->echoProfile = 1;
    st->nsEnabled = 1;
    st->neuralFloorDb = -30.0f;
    st->neuralGainPtr = nullptr;
    st->notchFlag = 0;
    // Must follow the storing of frameMs, which selects the sub-window length. It takes effect
    // because the cleared record holds policy 0, not 3.
    VYX_ZOFT_Ns_Set_NRpolicy(st, 3);
    st->karaokeFlag = 1;
    VYX_ZOFT_RealFFT_Init(&st->fft, F);

    // Estimator start values.
    for (int k = 0; k < kNsMaxBins; ++k) {
        st->R[k] = 1.0f;
        st->A[k] = 100.0f;
        st->B[k] = 1e10f;
        for (auto& m : st->M) m[k] = 1e32f;
    }
    st->alphaC = 0.98f;
    st->alphaMax = 0.98f;
    st->subCount = 8;
    st->startupThreshold = 100.0f;
    // The estimate the gain uses rises from the silence floor by at most 60 dB a second at first (see
    // the estimator): a talker 50 dB above that floor is not taken for noise in the first 0.8 s, by
    // which time the estimator has seen the voice's quieter stretches.
    st->riseStep = static_cast<float>(std::pow(10.0, kNoiseRiseDbPerSecond * ms / 1000.0 / 10.0));
    std::fill(st->riseCap, st->riseCap + kNsMaxBins, kEps);
    st->St = -10.0f;
    st->Lt = st->Mt = st->Ti = st->To = kEps;

    // Howling tracker: sections at rest, the radius growing by 1/0.9 every 2000 ms.
    const auto g = static_cast<float>(std::pow(10.0, 0.04575751126944929 / (2000.0 / ms)));
    for (auto& s : st->notch) NotchAtRest(&s, rate, g);
    st->hdrEps = kEps;
    st->hdrScale = 32768.0f;
    st->hdrRate = rate;
    st->hdrF = F;
    st->hdrK = st->bins;
    st->peakThreshold = 20.0f;
    st->binWidth = static_cast<float>(rate) / F;
    st->binTolerance = st->binWidth / st->binWidth;
    st->b300 = Round(300.0 / st->binWidth);

    // 48 kHz re-framing: three frames of ring, one frame of silence queued as latency.
    st->outRingSize = 3 * st->frameLen;
    // The write index starts one frame ahead of the read index, and the cleared ring supplies the
    // silence between them.
    st->outWrite = st->frameLen;
    return 0;
}

int32_t VYX_ZOFT_NS_Proc(VYX_ZOFT_Ns_memory* st, const int16_t* in, const int16_t* echo, int16_t* out,
                         int32_t) {
    const int F = st->fftLen, N = st->frameLen, K = st->bins;
    st->frameCounter += 1;
    // The newest N samples go behind the F - N kept from earlier frames: 192 old and 320 new at
    // 16000 Hz and 20 ms.
    for (int i = 0; i < N; ++i) st->analysis[F - N + i] = static_cast<float>(in[i]);

    float spec[kNsMaxFft];
    for (int i = 0; i < F; ++i) spec[i] = st->analysis[i] * st->window[i];
    if (VYX_ZOFT_RealFFT_Run(&st->fft, spec, spec, F) != 0) return -1;
    float P[kNsMaxBins];
    VYX_ZOFT_FFTPowerSpectrum(spec, P, K);

    if (st->model != nullptr && st->neuralMode > 0) NeuralStage(st, in);

    // The tracker needs only the power spectrum, so this path ends here and leaves out untouched.
    if (st->notchFlag != 0) {
        VYX_ZOFT_AfcTrack(st, P);
        return 0;
    }

    // Has to precede the gain step, which takes the noise estimate st->N this call updates.
    VYX_ZOFT_NoiseEstimate(st, P);
    if (echo != nullptr) {
        VYX_ZOFT_EchoAnalysis(st, P, in, echo);
        NoiseSuppress(P, st->N, st->X, st->presence, st, spec);
    } else {
        NoiseSuppress(P, st->N, nullptr, st->presence, st, spec);
    }

    if (VYX_ZOFT_InverseRealFFT_Run(&st->fft, spec, spec, F) != 0) return -1;
    for (int i = 0; i < F; ++i) st->ola[i] += spec[i] * st->window[i];
    // The first N sums are final, as the next frame overlaps only what lies behind them. By now in
    // has been read completely, so in and out may be the same buffer.
    for (int i = 0; i < N; ++i) out[i] = TE::dsp::Sat16(st->ola[i]);

    std::memmove(st->ola, st->ola + N, (F - N) * sizeof(float));
    std::memmove(st->analysis, st->analysis + N, (F - N) * sizeof(float));
    if (echo != nullptr) std::memmove(st->echoBuf, st->echoBuf + N, (F - N) * sizeof(float));
    // Clears the tail after the shift; otherwise the next frame would be added onto samples
    // already used.
    std::fill(st->ola + F - N, st->ola + F, 0.0f);

    // Comes last so that the suppressor's own state keeps advancing while its output is replaced.
    if (st->neuralMode == 10 && st->model != nullptr) std::memcpy(out, st->neuralOut, N * sizeof(int16_t));
    return 0;
}

int32_t VYX_ZOFT_Ns_Process(void* state, const int16_t* in, int16_t* out, int32_t n) {
    auto* st = static_cast<VYX_ZOFT_Ns_memory*>(state);
    // Only the first frameLen samples of a longer block are processed.
    if (st == nullptr || st->frameLen == 0 || n < st->frameLen || in == nullptr || out == nullptr) return -1;
    ApplyFrameFloor(st);
    SwitchChannelMode(st);
    return VYX_ZOFT_NS_Proc(st, in, nullptr, out, st->frameLen);
}

void VYX_ZOFT_Ns_ProcessEcho(void* state, const int16_t* in, const int16_t* echo, int16_t* out, int32_t n,
                             int* echoFlag) {
    auto* st = static_cast<VYX_ZOFT_Ns_memory*>(state);
    if (st == nullptr || st->frameLen == 0 || n < 1 || in == nullptr || echo == nullptr || out == nullptr)
        return;
    ApplyFrameFloor(st);
    const int N = st->frameLen;
    if (st->rate != 48000) {
        // One frame per call; a shorter block cannot make a frame.
        if (n < N) return;
        VYX_ZOFT_NS_Proc(st, in, echo, out, N);
        if (echoFlag != nullptr) *echoFlag = st->echoFlag;
        return;
    }
    // 48 kHz: collect blocks of any length into frames and serve the output through a ring that
    // starts one frame ahead, so every sample is available when asked for (latency N samples).
    for (int i = 0; i < n; ++i) {
        st->inBuf[st->fill] = in[i];
        st->echoInBuf[st->fill] = echo[i];
        // The frame completed by sample N - 1 is queued before that sample's output is read, so
        // the write index stays 1 to N + 1 samples ahead and the ring of 3N neither runs dry nor
        // overflows.
        if (++st->fill == N) {
            int16_t frame[960];
            VYX_ZOFT_NS_Proc(st, st->inBuf, st->echoInBuf, frame, N);
            for (int j = 0; j < N; ++j) {
                st->outRing[st->outWrite] = frame[j];
                st->outWrite = (st->outWrite + 1) % st->outRingSize;
            }
            st->fill = 0;
        }
        out[i] = st->outRing[st->outRead];
        st->outRead = (st->outRead + 1) % st->outRingSize;
    }
    // Between completed frames this repeats the flag of the last one.
    if (echoFlag != nullptr) *echoFlag = st->echoFlag;
}
