// Noise estimate (minimum statistics with optimal smoothing), residual-echo analysis, and the
// per-channel suppression gain with the rules that reshape it.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/dsp/noise_suppressor.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <emmintrin.h>
// Enables the loops that take four bins at a time. The scalar loops after them start where they
// stop, and handle every bin when this is not defined.
#define VYX_NS_SSE 1
#endif

namespace {

// Smallest power used as a divisor in the minimum statistics; a hundred times this value also
// marks near silence in TrackLevel.
constexpr float kEps = 10737.418f;
// An amplitude gain, 10^(-70/20), not a power ratio.
constexpr float kMinus70dB = 0.000316f;

// Adding a half and truncating rounds correctly for non-negative values only, such as the bin
// positions computed here.
int Round(double x) {
    return static_cast<int>(x + 0.5);
}

// Takes a power ratio, so 100 gives 20 dB. Callers keep the argument above zero because the
// logarithm of zero would spread an infinity into the smoothed state.
float Db(float x) {
    return 10.0f * std::log10(x);
}

// exp(E1(nu)/2) at nu = 0.01 i, i = 0..512 (entry 0 unused), E1 from its power series.
std::array<float, 513> MakeLsaTable() {
    std::array<float, 513> t{};
    for (int i = 1; i <= 512; ++i) {
        const double x = 0.01 * i;
        double sum = 0.0, term = 1.0;
        for (int k = 1; k < 80; ++k) {
            // The running term is (-x)^k / k!, updated from the previous one so that no factorial
            // is formed and overflow is avoided.
            term *= -x / k;
            sum += term / k;
        }
        // For x = 1 the sum is about -0.797, so E1 is 0.219 and the table holds exp(0.110) = 1.116
        // at entry 100.
        const double e1 = -0.57721566490153286 - std::log(x) - sum;
        t[i] = static_cast<float>(std::exp(0.5 * e1));
    }
    return t;
}

const std::array<float, 513> kLsa = MakeLsaTable();

int32_t NextRandom(VYX_ZOFT_Ns_memory* st) {
    // The product is formed unsigned so that it wraps without signed overflow. The mask keeps 31
    // bits, so the result is non-negative and its shift by 24 lies in 0..127.
    st->seed = static_cast<int32_t>((static_cast<uint32_t>(st->seed) * 69069u + 1u) & 0x7FFFFFFFu);
    return st->seed;
}

// Windowed F-point power spectrum of a time buffer.
void BufferPower(VYX_ZOFT_Ns_memory* st, const float* buf, float* power) {
    float tmp[kNsMaxFft];
    const int F = st->fftLen;
    // The window is applied to a copy because the time buffer keeps history that the next frame
    // windows again.
    for (int i = 0; i < F; ++i) tmp[i] = buf[i] * st->window[i];
    VYX_ZOFT_RealFFT_Run(&st->fft, tmp, tmp, F);
    VYX_ZOFT_FFTPowerSpectrum(tmp, power, st->bins);
}

// Instant rise, slow fall (fast while the level is near silence).
void TrackLevel(float* tracker, float value) {
    // A loud frame is taken over at once. After it, a falling level keeps 98 percent per frame, or
    // 80 percent near silence, so a speech pause does not pull the reference down quickly.
    if (value > *tracker)
        *tracker = value;
    else if (value <= 100.0f * kEps)
        *tracker = 0.2f * value + 0.8f * *tracker;
    else
        *tracker = 0.02f * value + 0.98f * *tracker;
}

float NeuralGainAt(const VYX_ZOFT_Ns_memory* st, int k) {
    // The gains lie on a 50 Hz grid, entries 0 to 160. With 31.25 Hz bins, bin 8 is 250 Hz and
    // reads entry 5; bins above 8 kHz reuse entry 160. The pointer must not be null, which both
    // callers check.
    const double delta = static_cast<double>(st->rate) / st->fftLen;
    const int idx = std::min(static_cast<int>(delta / 50.0 * k + 0.495), 160);
    return st->neuralGainPtr[idx];
}

// A young estimate has seen only the first frames, which may all be speech: a word spoken as the call
// starts would become the noise and its next quiet stretch would be suppressed. So the estimate the
// gain uses starts at a floor and rises at a bounded rate until it meets the estimator's own; from
// then on that bin follows the estimator freely.
void LimitTheRise(VYX_ZOFT_Ns_memory* st) {
    for (int k = 0; k < st->bins; ++k) {
        float& cap = st->riseCap[k];
        // FLT_MAX marks a bin that has met its estimate and is no longer limited.
        if (cap == FLT_MAX) continue;
        if (st->N[k] <= cap) {
            cap = FLT_MAX;
            continue;
        }
        // The cap is applied before it grows, so a cap of 100 with a step of 1.5 allows 100, 150
        // and 225 on successive frames.
        st->N[k] = cap;
        cap *= st->riseStep;
    }
}

}  // namespace

// Correction that turns the Wiener gain into the log-spectral amplitude gain. It is large for
// small nu and close to 1 at the upper end, so clamping to the table's range costs little there;
// nu = 0.234 reads entry 23.
float VYX_ZOFT_LsaFactor(float nu) {
    nu = std::clamp(nu, 0.01f, 5.12f);
    return kLsa[std::clamp(Round(100.0 * nu), 1, 512)];
}

// Start-up ends at whichever comes first, the tenth frame count or the fifth loud frame. The
// estimator and the gain stage both ask here, so they switch on the same frame.
bool VYX_ZOFT_NsInStartup(const VYX_ZOFT_Ns_memory* st) {
    return st->frameCounter < 10 && st->startupCount < 5;
}

// Smooths the power P over time into S, follows its minimum Pmin over eight sub-windows, and
// averages S into the noise estimate N where S stays close to that minimum. The ratio R left by
// one frame steers the smoothing of the next, so the steps must run in this order, once per frame.
void VYX_ZOFT_NoiseEstimate(VYX_ZOFT_Ns_memory* st, const float* P) {
    const int K = st->bins;
    if (VYX_ZOFT_NsInStartup(st)) {
        float loud = 0.0f;
        for (int k = 5; k < K; ++k) loud += P[k];
        if (loud > st->startupThreshold) st->startupCount += 1;
        // The fifth loud frame falls through, so that same call already runs the full estimator on
        // the S, R and Pmin gathered so far.
        if (st->startupCount < 5) {
            // The noise can be no louder than the quietest frame seen, so the minimum starts there; the
            // largest power seen would take a word spoken as the call starts for noise and suppress it,
            // and the steady estimate would then hold that word's level as its floor. The gain does not
            // use this estimate until the start-up is over (see NoiseSuppress).
            const bool first = st->frameCounter == 1;
            for (int k = 0; k < K; ++k) {
                // A ratio of 1 gives the first regular frame its strongest smoothing.
                st->R[k] = 1.0f;
                st->S[k] = std::max(st->S[k], P[k]);
                // The first frame overwrites Pmin outright, so nothing held before can survive as
                // the minimum.
                st->Pmin[k] = first ? P[k] : std::min(st->Pmin[k], P[k]);
                st->N[k] = st->Pmin[k];
            }
            return;
        }
    }

    float Sf[kNsMaxBins];
    // The edge bins have one neighbour only; its missing partner counts as zero, so the weights
    // add up to 0.75 here.
    Sf[0] = 0.5f * P[0] + 0.25f * P[1];
    Sf[K - 1] = 0.5f * P[K - 1] + 0.25f * P[K - 2];
    for (int k = 1; k < K - 1; ++k) Sf[k] = 0.25f * P[k - 1] + 0.5f * P[k] + 0.25f * P[k + 1];

    double sumS = 0.0, sumSf = 0.0;
    for (int k = st->b100; k < K; ++k) {
        sumS += st->S[k];
        sumSf += Sf[k];
    }
    // q is how far the old smoothed spectrum is from the new frame. If it is 1.5 times as large, q
    // = 0.5 and the correction is 0.8; at three times, q = 2 gives 0.2, which is raised to 0.7.
    // The floor of the divisor covers a silent frame.
    const double q = sumS / std::max(sumSf, static_cast<double>(kEps)) - 1.0;
    st->alphaC = 0.7f * st->alphaC + 0.3f * static_cast<float>(std::max(1.0 / (1.0 + q * q), 0.7));

    // The per-bin loops below are written as selects over local pointers so that they run a
    // register of bins at a time; every bin's arithmetic is the same as one bin at a time.
    float* S = st->S;
    const float* R = st->R;
    const float alphaMC = st->alphaMax * st->alphaC;
    int k0 = 0;
#if defined(VYX_NS_SSE)
    for (; k0 + 4 <= K; k0 += 4) {
        const __m128 r1 = _mm_sub_ps(_mm_loadu_ps(R + k0), _mm_set1_ps(1.0f));
        const __m128 q = _mm_div_ps(_mm_set1_ps(alphaMC), _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(r1, r1)));
        const __m128 a = _mm_max_ps(_mm_set1_ps(0.3f), q);  // std::max(q, 0.3f)
        _mm_storeu_ps(S + k0,
                      _mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(S + k0)),
                                 _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), a), _mm_loadu_ps(Sf + k0))));
    }
#endif
    // A bin near its noise minimum is smoothed heavily and one far above it follows the input.
    // With alphaMC = 0.9, R = 1 gives a = 0.9, while R = 3 gives 0.18, raised to 0.3.
    for (int k = k0; k < K; ++k) {
        const float r1 = R[k] - 1.0f;
        const float a = std::max(alphaMC / (1.0f + r1 * r1), 0.3f);
        S[k] = a * S[k] + (1.0f - a) * Sf[k];
    }

    float* Mcur = st->M[st->subIndex];
    int32_t* newMin = st->newMin;
    k0 = 0;
#if defined(VYX_NS_SSE)
    for (; k0 + 4 <= K; k0 += 4) {
        const __m128 twice = _mm_mul_ps(_mm_set1_ps(2.0f), _mm_loadu_ps(S + k0));
        const __m128 m = _mm_loadu_ps(Mcur + k0);
        // The comparison mask does two jobs: it selects the smaller value and, combined with
        // integer 1, becomes the newMin flag.
        const __m128 lower = _mm_cmpgt_ps(m, twice);
        _mm_storeu_ps(Mcur + k0, _mm_or_ps(_mm_and_ps(lower, twice), _mm_andnot_ps(lower, m)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(newMin + k0),
                         _mm_and_si128(_mm_castps_si128(lower), _mm_set1_epi32(1)));
    }
#endif
    for (int k = k0; k < K; ++k) {
        // The sub-window minima are kept for twice the smoothed power. Pmin is later limited to S
        // itself, so it cannot end up above the current level.
        const float twice = 2.0f * S[k];
        const bool lower = Mcur[k] > twice;
        Mcur[k] = lower ? twice : Mcur[k];
        newMin[k] = lower ? 1 : 0;
    }

    // A sub-window closes after L frames. Taking Pmin afresh over the eight stored minima is what
    // lets it rise again, once an old low value has left the ring.
    if (st->subFrames == st->L) {
        for (int k = 0; k < K; ++k) {
            // A minimum still falling in the closing frame is not a settled one, so its mark is
            // withdrawn.
            if (st->newMin[k] != 0) st->localMin[k] = 0;
            float m = st->M[0][k];
            for (int u = 1; u < 8; ++u) m = std::min(m, st->M[u][k]);
            st->Pmin[k] = m;
            // A minimum found inside the sub-window may lift Pmin early if it is less than 20
            // percent higher: with Pmin = 10, a value of 11.5 is taken and 13 is not.
            if (st->localMin[k] != 0 && st->Pmin[k] < Mcur[k] && Mcur[k] < 1.2f * st->Pmin[k])
                st->Pmin[k] = Mcur[k];
            st->localMin[k] = 0;
        }
        st->subFrames = 1;
        st->subIndex = (st->subIndex + 1) % 8;
        // The reused slot must start above any real power, or its minimum from eight sub-windows
        // ago would stay in force.
        std::fill(st->M[st->subIndex], st->M[st->subIndex] + kNsMaxBins, 1e32f);
    } else if (st->subFrames < 2) {
        // In the first frame of a sub-window every bin beats the reset value, so newMin says
        // nothing yet and is not recorded.
        st->subFrames += 1;
    } else {
        for (int k = 0; k < K; ++k) {
            if (st->newMin[k] != 0) st->localMin[k] = 1;
            // Between sub-window ends Pmin can only fall.
            st->Pmin[k] = std::min(st->Pmin[k], Mcur[k]);
        }
        st->subFrames += 1;
    }

    float* Pmin = st->Pmin;
    float* Rw = st->R;
    float* Ns = st->Ns;
    float* Nout = st->N;
    const float b = st->b, c = st->c;
    k0 = 0;
#if defined(VYX_NS_SSE)
    // std::min(x, y) is y < x ? y : x, std::max(x, y) is x < y ? y : x: min_ps(y, x), max_ps(y, x).
    const __m128 vb = _mm_set1_ps(b), rampDen = _mm_set1_ps(b - 0.8f), one = _mm_set1_ps(1.0f);
    for (; k0 + 4 <= K; k0 += 4) {
        const __m128 sk = _mm_loadu_ps(S + k0);
        const __m128 pmin = _mm_min_ps(sk, _mm_loadu_ps(Pmin + k0));
        _mm_storeu_ps(Pmin + k0, pmin);
        const __m128 v = _mm_div_ps(sk, _mm_max_ps(_mm_set1_ps(kEps), pmin));
        // std::clamp(v, 0.01f, 100.0f).
        const __m128 r = _mm_max_ps(_mm_set1_ps(0.01f), _mm_min_ps(_mm_set1_ps(100.0f), v));
        _mm_storeu_ps(Rw + k0, r);
        const __m128 ramp = _mm_div_ps(_mm_sub_ps(vb, r), rampDen);
        const __m128 above = _mm_cmpgt_ps(r, vb), below = _mm_cmplt_ps(r, _mm_set1_ps(0.8f));
        const __m128 inner = _mm_or_ps(_mm_and_ps(below, one), _mm_andnot_ps(below, ramp));
        // Bins above b get weight zero by masking, whatever the ramp gave there.
        const __m128 w = _mm_andnot_ps(above, inner);
        const __m128 beta =
            _mm_add_ps(_mm_set1_ps(0.85f),
                       _mm_mul_ps(_mm_set1_ps(0.15f), _mm_sub_ps(one, _mm_min_ps(_mm_set1_ps(0.99f), w))));
        const __m128 ns =
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, beta), sk), _mm_mul_ps(beta, _mm_loadu_ps(Ns + k0)));
        _mm_storeu_ps(Ns + k0, ns);
        _mm_storeu_ps(Nout + k0, _mm_mul_ps(_mm_set1_ps(c), ns));
    }
#endif
    for (int k = k0; k < K; ++k) {
        // Pmin is brought down to S before the ratio is taken; a new low therefore counts as noise
        // in this very frame.
        const float pmin = std::min(Pmin[k], S[k]);
        Pmin[k] = pmin;
        const float r = std::clamp(S[k] / std::max(pmin, kEps), 0.01f, 100.0f);
        Rw[k] = r;
        // The ramp is worked out for every bin and taken only between 0.8 and b.
        const float ramp = (b - r) / (b - 0.8f);
        // w is 1 for a bin that looks like noise and 0 for one above b. The ramp needs b greater
        // than 0.8.
        const float w = r > b ? 0.0f : (r < 0.8f ? 1.0f : ramp);
        // Capping w at 0.99 keeps beta between 0.8515 for noise and 1 for speech, and at 1 the
        // average Ns stays frozen.
        const float beta = 0.85f + 0.15f * (1.0f - std::min(w, 0.99f));
        const float ns = (1.0f - beta) * S[k] + beta * Ns[k];
        Ns[k] = ns;
        // The factor c scales the output only; feeding it back into Ns would compound it from
        // frame to frame.
        Nout[k] = c * ns;
    }
    // Limits N alone and comes last, so the averages in S, Pmin and Ns develop without the cap.
    LimitTheRise(st);
}

// Estimates the residual echo power X that the gain stage treats as interference. It compares
// input and echo estimate, widens the echo spectrum by harmonic shapes, and overestimates it less
// when near-end speech dominates. S and N come from NoiseEstimate and the mode W from the echo
// shaping of an earlier frame.
void VYX_ZOFT_EchoAnalysis(VYX_ZOFT_Ns_memory* st, const float* P, const int16_t* in, const int16_t* echo) {
    const int F = st->fftLen, N = st->frameLen, K = st->bins;
    const double rate = st->rate;
    const double fr = F / rate;

    double Ed = 1e-10, Em = 1e-10;
    for (int i = 0; i < N; ++i) {
        // Adding the echo estimate back to the input gives the signal whose energy is compared
        // with the input's. Both sums start just above zero to keep the logarithms finite.
        const double d = in[i], m = static_cast<double>(in[i]) + echo[i];
        Ed += d * d;
        Em += m * m;
    }
    st->EdSmooth = static_cast<float>(0.3 * Ed + 0.7 * st->EdSmooth);
    st->EmSmooth = static_cast<float>(0.3 * Em + 0.7 * st->EmSmooth);
    st->erl = std::min(30.0f, Db(st->EmSmooth) - Db(st->EdSmooth));
    // A negative value takes over at once and doubled, while a positive one builds up slowly: from
    // 0 with a steady 30 dB it runs 3, 5.7, 8.13, so the flag rises on the third frame.
    st->erlSmooth = st->erl < 0.0f ? 2.0f * st->erl : 0.1f * st->erl + 0.9f * st->erlSmooth;
    st->echoFlag = st->erlSmooth > 6.0f ? 1 : 0;

    // Echo estimate spectrum, with the 7..8 kHz region lifted and mirrored upwards above 16 kHz.
    for (int i = 0; i < N; ++i) st->echoBuf[F - N + i] = echo[i];
    float Pe[kNsMaxBins], Pc[kNsMaxBins], Pa[kNsMaxBins];
    BufferPower(st, st->echoBuf, Pe);
    if (st->rate > 16000) {
        const int k7 = Round(7000.0 * fr) + 1, k8 = Round(8000.0 * fr) + 1, k9 = Round(9000.0 * fr);
        // The lift must precede the mirroring, which copies the lifted values. At 32 kHz with 1024
        // points, k8 is 257 and bin 258 takes bin 256.
        for (int k = k7; k <= k8 && k < K; ++k) Pe[k] *= 10.0f;
        for (int k = k8 + 1; k <= k9 && k < K; ++k) {
            const int mirror = 2 * k8 - k;
            if (mirror >= 0) Pe[k] = std::max(Pe[k], Pe[mirror]);
        }
    }

    // Harmonic shapes: a soft-clipped copy and the magnitude of the echo estimate.
    for (int i = 0; i < N; ++i) {
        const double x = echo[i];
        // Small samples come out nearly doubled and large ones are squeezed: 32767 gives 2 * 9362
        // = 18724, which fits the cast.
        const auto clipped =
            static_cast<int16_t>(2 * static_cast<int>(32767.0 * x / (2.5 * std::fabs(x) + 32767.0)));
        st->clipBuf[F - N + i] = clipped;
        // The magnitude is taken as int because that of -32768 does not fit in 16 bits; it becomes
        // 32767.
        st->absBuf[F - N + i] = static_cast<int16_t>(std::min(std::abs(static_cast<int>(echo[i])), 32767));
    }
    BufferPower(st, st->clipBuf, Pc);
    BufferPower(st, st->absBuf, Pa);
    // The shift follows the power computation and leaves the last N places free for the next
    // frame. The ranges may overlap, hence memmove.
    std::memmove(st->clipBuf, st->clipBuf + N, (F - N) * sizeof(float));
    std::memmove(st->absBuf, st->absBuf + N, (F - N) * sizeof(float));

    const float erls = st->erlSmooth;
    // The larger the smoothed erl, the smaller the weight of the harmonic shapes.
    const float t0 = erls < 0.0f ? 2.0f : erls < 5.0f ? 0.6f : erls < 10.0f ? 0.4f : 0.2f;
    const int h = st->farOnsetCount;
    float t = 0.0f;
    switch (st->W) {
        case 0:
            t = h < 11 ? 2.0f * t0 : 4.0f * t0;
            break;
        case 1:
            t = t0;
            break;
        case 2:
            t = h != 0 ? 0.9f * t0 : 0.5f * t0;
            break;
        case 3:
            t = h != 0 ? 0.2f * t0 : 0.04f * t0;
            break;
        default:
            t = 0.0f;
            break;
    }
    // Zero here also makes u zero unless karaokeFlag is 2, so the maxima below leave Pe as it was.
    if (st->karaokeFlag == 0) t = 0.0f;
    const int k3000 = Round(3000.0 * fr);
    for (int k = 16; k <= k3000 && k < K; ++k) Pe[k] = std::max({Pe[k], t * Pc[k], t * Pa[k]});
    const float u = st->karaokeFlag == 2 ? 2.0f * t0 : (st->echoProfile == 0 ? 4.0f * t : 2.0f * t);
    for (int k = std::max(k3000 + 1, 16); k < K; ++k) Pe[k] = std::max({Pe[k], u * Pc[k], u * Pa[k]});

    const float cap = st->W == 4 ? 4.0f : st->W == 3 ? 8.0f : 16.0f;
    float Ehat[kNsMaxBins], ratio[kNsMaxBins];
    for (int k = 0; k < K; ++k) {
        float v = Pe[k];
        // Above 500 Hz the echo estimate is held with a 0.98 decay while rho is positive, so it
        // outlasts a brief dip in Pe.
        if (st->rho > 0.0f && k >= st->b500) v = 0.02f * Pe[k] + 0.98f * st->Es[k];
        // The stored estimate may not exceed the power present, or it would carry echo that is not
        // there into later frames.
        st->Es[k] = std::min(P[k], v);
        Ehat[k] = std::max(Pe[k], st->Es[k]);
        // The cap leaves a remainder where the power is far above the echo: with P = 100 and Ehat
        // = 5, a cap of 16 explains 80 and leaves 20 as near-end speech, while Ehat = 10 explains
        // everything.
        ratio[k] = std::min(cap, P[k] / (Ehat[k] + 1e-10f));
    }

    // Share of near-end speech in the 100..1500 Hz region.
    const int j0 = Round(100.0 * fr) + 1, j1 = Round(1500.0 * fr);
    double sumP = 0.0, sumNear = 0.0, sumN = 0.0;
    int m = 0;
    for (int j = j0; j <= j1; ++j, ++m) {
        st->E1[j] = 0.15f * (P[j] - ratio[j] * Ehat[j]) + 0.85f * st->E1[j];
        st->E2[j] = 0.15f * P[j] + 0.85f * st->E2[j];
        sumP += P[j];
        sumNear += (st->E1[j] / (st->E2[j] + 1e-10f)) * P[j];
        sumN += st->N[j];
    }
    st->sumT = static_cast<float>(0.9 * st->sumT + 0.1 * sumP);
    st->sumY = static_cast<float>(0.9 * st->sumY + 0.1 * sumNear);
    st->sumZ = static_cast<float>(0.9 * st->sumZ + 0.1 * sumN);
    // The floor of 1000 per bin keeps nu from growing huge over a nearly silent noise estimate.
    const float nu = st->sumY / std::max(st->sumZ, 1000.0f * m);
    const float s = st->sumY / (st->sumT + 1e-10f);
    const float sdB = Db(std::max(s, 1e-10f));

    // The overestimate shrinks as the near-end share s grows: s = 0.1 is -10 dB and gives lambda
    // 3.98 and f 2.0, while s = 1 reaches the lower limits 2 and 1.
    float lambda = std::clamp(std::pow(10.0f, (-1.5f * sdB - 9.0f) / 10.0f), 2.0f, 64.0f);
    float f = std::clamp(std::pow(10.0f, (-0.75f * sdB - 4.5f) / 10.0f), 1.0f, 4.0f);
    // Clear near-end speech well above the noise limits the overestimate further, to spare it.
    if (nu > 43.0f && s > 0.1f) {
        lambda = std::min(lambda, 4.0f);
        f = std::min(f, 2.0f);
    }
    float limitLow = f;
    float limitHigh = (st->W == 3 || st->W == 4) ? f : lambda;
    // While the countdown runs, fixed limits replace those derived from the speech share.
    if (st->pathChangeCountdown > 0) {
        limitLow = limitHigh = st->W == 4 ? 4.0f : st->W == 3 ? 8.0f : 64.0f;
        st->pathChangeCountdown -= 1;
    }
    for (int k = 0; k < K; ++k) {
        const float lim = k < 16 ? limitLow : limitHigh;
        // The smaller of limit and actual ratio is used, so X stays at or below P.
        st->X[k] = std::min(lim, P[k] / (Ehat[k] + 1e-10f)) * Ehat[k];
    }

    // Long-term floors: A is the comfort-noise level.
    if (st->frameCounter <= 10) {
        for (int k = 0; k < K; ++k) {
            st->A[k] += 0.1f * (st->S[k] - st->A[k]);
            st->B[k] += 0.1f * (st->S[k] - st->B[k]);
        }
    }
    st->floorCounter += 1;
    const int period = st->frameCounter < 10 ? 200 : st->frameCounter < 1000 ? 400 : 1000;
    if (st->floorCounter > period) {
        for (int k = 0; k < K; ++k) {
            // B is the lowest S of the period just ended and A moves a tenth of the way towards
            // it, so the floor rises only over long spans.
            st->A[k] = 0.9f * st->A[k] + 0.1f * st->B[k];
            st->B[k] = st->S[k];
        }
        st->floorCounter = 0;
    }
    for (int k = 0; k < K; ++k) {
        // Downwards both react within the frame, B at once and A by a tenth of the gap.
        if (st->S[k] < st->A[k]) st->A[k] = 0.9f * st->A[k] + 0.1f * st->S[k];
        if (st->S[k] < st->B[k]) st->B[k] = st->S[k];
    }
}

// Debounces the speech decision. Going from 0 to 1 takes two differing frames in a row; going back
// takes ten, or twenty if the near end was active within the last six frames. One agreeing frame
// restarts the count.
void NS_UpdateVoiceP_NR(VYX_ZOFT_Ns_memory* st, int a) {
    if (a == st->speechPasses) {
        st->speechPassesCounter = 0;
    } else {
        st->speechPassesCounter += 1;
        if (st->speechPasses == 0 && st->speechPassesCounter > 1) {
            st->speechPasses = a;
        } else if (st->speechPasses == 1 &&
                   st->speechPassesCounter >= (st->framesSinceActive < 6 ? 20 : 10)) {
            st->speechPasses = a;
        }
    }
    // Updated after the decision, which therefore sees the count of the previous frame.
    st->framesSinceActive = st->nearActive != 0 ? 0 : st->framesSinceActive + 1;
    st->rho = st->W == 4 ? 0.0f : (st->speechPasses == 0 ? 1.0f : 0.8f);
}

namespace {

// Gain of each channel from mapped power and interference; presence receives the speech-presence
// probability of each channel.
void ChannelGains(VYX_ZOFT_Ns_memory* st, const float* Pc, const float* Ic, bool withEcho, float* G,
                  float* presence) {
    // For each channel the a priori ratio xi is formed from this frame and the last output power
    // Sp, then turned into a speech probability, and the gain blends the floor with the speech
    // gain by that probability.
    const int C = st->channels;
    const float Gmin = withEcho ? kMinus70dB : st->gainFloor;
    // Signs of echo raise both decision thresholds by 5 dB, so a channel needs more evidence to
    // count as speech.
    const bool hinted = (st->farOnsetCount != 0 || st->echoFlag != 0) && st->W < 2;
    const float lo = hinted ? -15.0f : -20.0f, hi = hinted ? -10.0f : -15.0f;
    const float Q = 0.4f * st->rho + 0.2f;

    float xi[kNsMaxBins], nu[kNsMaxBins];
    double xisSum = 0.0;
    for (int j = 0; j < C; ++j) {
        const float gamma = std::max(1.0f, Pc[j] / (Ic[j] + 1e-10f));
        const float sp = st->Sp[j];
        // The weight of the current frame grows with the previous speech power; Sp equal to Ic
        // gives 0.3 + alpha0.
        const float alpha = 0.6f * sp / (Ic[j] + sp + 1e-10f) + st->alpha0;
        float x = alpha * (gamma - 1.0f) + (1.0f - alpha) * sp / (Ic[j] + 1e-10f);
        // Written as a negated test so that a NaN is replaced too.
        if (!(x > 0.0f)) x = 1e-5f;
        xi[j] = x;
        nu[j] = gamma * x / (x + 1.0f);
        st->xis[j] = Q * st->xis[j] + (1.0f - Q) * x;
        xisSum += st->xis[j];
    }

    const float p = st->floorDb;
    const float e = withEcho ? -70.0f : p;
    // Without echo the target is always -10 dB. Once settled there, a mean of -7.5 dB gives Gamma
    // = 0.1 + 0.9 * 0.5 = 0.55 below.
    st->St = 0.5f * st->St + 0.5f * (e - p - 10.0f);
    const float meanDb = Db(static_cast<float>(std::max(xisSum / C, 1e-30)));
    float Gamma;
    if (meanDb <= -10.0f)
        Gamma = 0.1f;
    else if (meanDb <= -5.0f)
        Gamma = 0.1f + 0.9f * (meanDb - st->St) / (-5.0f - st->St);
    else
        Gamma = 1.0f;
    const bool neural = st->neuralMode > 0;
    if (neural && st->neuralBinsAllowed != 0) Gamma = 1.0f;
    const float kappa = 0.9f * st->rho + 0.05f;

    int active = 0;
    for (int j = 0; j < C; ++j) {
        const float dB = Db(std::max(st->xis[j], 1e-30f));
        // Between the thresholds the value rises linearly in dB: with -20 and -15, a level of
        // -17.5 gives 0.55.
        const float local = dB <= lo ? 0.1f : dB >= hi ? 1.0f : 0.1f + 0.9f * (dB - lo) / (hi - lo);
        float q = (neural && j <= st->lowChannelLimit) ? 1.0f - local : 1.0f - local * Gamma;
        q = std::min(q, 0.998f);
        st->qs[j] = (1.0f - kappa) * q + kappa * st->qs[j];
        // Taking the larger of smoothed and current absence makes the speech probability drop at
        // once but recover gradually.
        const float qq = std::max(st->qs[j], q);
        float pi;
        // With qq = 0.5, xi = 1 and nu near 0 the probability is 0.5 / (0.5 + 1) = 0.33. From 0.9
        // upwards it is fixed at a small value.
        if (qq < 0.9f)
            pi = (1.0f - qq) / ((1.0f - qq) + qq * (1.0f + xi[j]) * std::exp(-nu[j]));
        else
            pi = 0.001f;
        presence[j] = pi;
        const float gH1 = xi[j] / (1.0f + xi[j]) * VYX_ZOFT_LsaFactor(nu[j]);
        float g = (1.0f - pi) * Gmin + pi * gH1;
        g = std::min(std::max(g, Gmin), 1.0f);
        G[j] = g;
        // Stored before the echo rules below change G, so muting a channel there does not starve
        // the next frame's xi.
        st->Sp[j] = g * g * Pc[j];
        if (g >= 0.1f) ++active;
    }
    if (!withEcho) return;

    // Weak gains above the low channels, under -35 dB, go to the floor instead of leaving faint
    // remnants.
    for (int j = st->lowChannelLimit + 1; j < C; ++j)
        if (G[j] < 0.01778f) G[j] = Gmin;
    // Too few open channels are taken as leftover echo rather than speech, and the whole frame
    // goes to the floor.
    if (active < st->minActiveChannels) std::fill(G, G + C, Gmin);

    if (st->rate > 16000) {
        float sigma = 0.0f, pi = 0.0f;
        for (int j = st->highBandStart; j < st->highBandEnd && j < C; ++j) {
            sigma += G[j];
            pi += presence[j];
        }
        sigma /= 3.0f;
        pi /= 3.0f;
        const float erlGain = std::min(std::pow(10.0f, -st->erl / 20.0f), 1.0f);
        // Speech probability decides how far erl lowers the limit: sigma 0.8, pi 0.5 and erl 20 dB
        // give 0.04 + 0.4 = 0.44.
        const float limit = (1.0f - pi) * erlGain * sigma + sigma * pi;
        for (int j = st->highBandEnd; j < C; ++j) G[j] = std::min(G[j], limit);
        // The limit may have closed channels, so the count is taken again.
        active = 0;
        for (int j = 0; j < C; ++j)
            if (G[j] >= 0.1f) ++active;
        if (active < st->minActiveChannels) std::fill(G, G + C, Gmin);
    }
}

// Echo-case reshaping of the bin gains and the echo-mode decision (step 7).
void EchoShaping(VYX_ZOFT_Ns_memory* st, const float* P, float* G, const float* H0) {
    const int K = st->bins;
    const double fr = static_cast<double>(st->fftLen) / st->rate;
    const int b100 = st->b100, b500 = st->b500, b4000 = st->b4000;

    int low = 0;
    for (int k = b100; k < b500; ++k)
        if (G[k] < 0.31f) ++low;
    // When at most two bins from 100 to 500 Hz stay open and the region above 3 kHz is also
    // closed, whatever is open between them is held to the low median.
    if (low >= b500 - b100 - 2) {
        const int k1400 = Round(1400.0 * fr), k3000 = Round(3000.0 * fr) + 1;
        const float m1 = VYX_ZOFT_GetMedian(G + b100, k1400 - b100 + 1);
        const float m2 = VYX_ZOFT_GetMedian(G + k3000, b4000 - k3000);
        if (m2 < 0.1f)
            for (int k = 0; k < b4000; ++k) G[k] = std::min(G[k], m1);
    }
    if (st->farTalkDebounced != 0)
        for (int k = b500; k < K; ++k)
            if (G[k] < 0.1778f) G[k] = std::min(G[k], kMinus70dB);

    double lowE = 0.0, midE = 0.0;
    for (int k = b100; k < b500; ++k) lowE += G[k] * G[k] * P[k];
    for (int k = b500; k < b4000; ++k) midE += G[k] * G[k] * P[k];
    // The divisor is kept at 1 or more in case the two borders fall on the same bin.
    lowE /= std::max(b500 - b100, 1);
    midE /= std::max(b4000 - b500, 1);
    TrackLevel(&st->Lt, static_cast<float>(lowE));
    st->Mt = 0.2f * static_cast<float>(midE) + 0.8f * st->Mt;
    // During far-end talk, output four times stronger in the middle than the tracked low band is
    // treated as echo, and both regions are pulled down to low representative gains.
    if (st->farTalk != 0 && st->Mt >= 4.0f * st->Lt) {
        const float gMid = std::min(0.1f, *std::min_element(G + b500, G + b4000));
        const float gLow = VYX_ZOFT_GetMedian(G + b100, b500 - b100);
        for (int k = b500; k < K; ++k) G[k] = std::min(G[k], gMid);
        for (int k = 0; k < b500; ++k) G[k] = std::min(G[k], gLow);
    }

    double in = 0.0, out = 0.0;
    for (int k = b100; k < b4000; ++k) {
        in += P[k];
        out += G[k] * G[k] * P[k];
    }
    TrackLevel(&st->Ti, static_cast<float>(in));
    st->To = 0.2f * static_cast<float>(out) + 0.8f * st->To;
    // Speech passes while the smoothed output keeps at least a hundredth, -20 dB, of the tracked
    // input power. This uses the reshaped gains, so it must run before they are restored.
    NS_UpdateVoiceP_NR(st, 100.0f * st->To >= st->Ti ? 1 : 0);

    const int S = st->echoProfile;
    const int h = st->farOnsetCount;
    if (st->speechPasses == 1) {
        const int end = S <= 0 ? b4000 : K;
        // Once speech passes, the gains from before the reshaping return, for profiles up to 0
        // only below 4 kHz. The W chosen next takes effect in the following frame's echo analysis.
        std::copy(H0, H0 + end, G);
        if (S == 1) {
            st->W = h > 0 ? 0 : 1;
        } else if (S == 2) {
            if (st->neuralMode >= 1 && st->neuralMode <= 9)
                st->W = h > 0 ? 2 : 3;
            else
                st->W = h > 0 ? 1 : 2;
        } else if (S == 0) {
            st->W = 0;
        }
    } else {
        st->W = 0;
    }
    // The order matters: profiles 3 and 4 override both this and the choices above.
    if (st->karaokeFlag == 0) st->W = 2;
    if (S == 3 || S == 4) st->W = S;
}

}  // namespace

// Turns powers into gains and applies them to the spectrum in place. A null X means no echo path.
// N may be raised in place, so the caller sees the changed estimate.
void NoiseSuppress(const float* P, float* N, const float* X, float* presence, VYX_ZOFT_Ns_memory* st,
                   float* spectrum) {
    const int K = st->bins;
    const bool withEcho = X != nullptr;
    const bool bandMode = st->channelMode == 0;
    const double delta = static_cast<double>(st->rate) / st->fftLen;

    // Neural modes 3 and 4 raise the noise estimate where the model hears no speech.
    if ((st->neuralMode == 3 || st->neuralMode == 4) && st->neuralGainPtr != nullptr) {
        const int I = static_cast<int>(500.0 / delta);
        for (int k = 0; k < K; ++k) {
            const float g = NeuralGainAt(st, k);
            float n;
            if (k < I) {
                // Below 500 Hz the raise is skipped when speech passes in the echo case, so low
                // voice harmonics survive.
                if (withEcho && st->rho < 0.85f) continue;
                n = g < 0.3f ? 0.9f : 1.0f - g;
            } else {
                // A model gain of 0.2 gives n = 0.96 and marks 92 percent of the power as noise;
                // 0.6 gives n = 0.4 and 16 percent.
                n = g < 0.3f ? 1.0f - g * g : 1.0f - g;
            }
            N[k] = std::max(N[k], P[k] * n * n);
        }
    }

    float Pc[kNsMaxBins], Nc[kNsMaxBins], Xc[kNsMaxBins], Ic[kNsMaxBins];
    const int C = st->channels;
    if (bandMode) {
        st->bin2band(P, Pc, K, *st->bandTables);
        st->bin2band(N, Nc, K, *st->bandTables);
        if (withEcho) st->bin2band(X, Xc, K, *st->bandTables);
    } else {
        // Without bands each bin is its own channel, which needs the channel count to equal the
        // bin count.
        std::copy(P, P + K, Pc);
        std::copy(N, N + K, Nc);
        if (withEcho) std::copy(X, X + K, Xc);
    }
    if (!withEcho) {
        std::fill(Xc, Xc + C, 0.0f);
        st->rho = 0.0f;
    }
    // While the estimate starts up it has seen a few frames at most: a word spoken as the call starts
    // would be taken for noise, so only residual echo is removed until it is steady.
    if (st->nsEnabled == 0 || VYX_ZOFT_NsInStartup(st)) std::fill(Nc, Nc + C, 0.0f);
    // Interference may not exceed the power itself, which keeps the ratio in ChannelGains at about
    // 1 or more.
    for (int j = 0; j < C; ++j) Ic[j] = std::min(Pc[j], Xc[j] + Nc[j]);

    float Gc[kNsMaxBins], G[kNsMaxBins], H0[kNsMaxBins];
    ChannelGains(st, Pc, Ic, withEcho, Gc, presence);
    if (bandMode)
        st->band2bin(G, Gc, K, *st->bandTables);
    else
        std::copy(Gc, Gc + K, G);
    // Kept so that EchoShaping can undo its own changes once it finds speech.
    std::copy(G, G + K, H0);

    if (withEcho) EchoShaping(st, P, G, H0);

    if ((st->neuralMode == 1 || st->neuralMode == 2) && st->neuralGainPtr != nullptr) {
        const float psi = withEcho ? kMinus70dB : 0.01f;
        for (int k = 0; k < K; ++k) {
            // The model can only lower a gain here. Results under 0.3 are then halved, so 0.2
            // becomes 0.1, but not below psi.
            G[k] = std::min(G[k], std::max(st->gainFloor, NeuralGainAt(st, k)));
            if (G[k] < 0.3f) G[k] = std::max(0.5f * G[k], psi);
        }
    }

    if (st->frameMs == 20) {
        // Bins under 100 Hz are held to 0.01 at most.
        for (int k = 0; k < st->b100; ++k) G[k] = std::min(0.01f, 0.31f * G[k]);
    } else {
        for (int k : {0, 1, K - 2, K - 1}) G[k] = std::min(0.17f, 0.5f * G[k]);
    }

    // The spectrum is packed: element 0 is the DC value, which is removed, element 1 is the value
    // at half the rate, and the other bins follow as real and imaginary pairs.
    spectrum[0] = 0.0f;
    spectrum[1] *= G[K - 1];
    for (int k = 1; k < K - 1; ++k) {
        spectrum[2 * k] *= G[k];
        spectrum[2 * k + 1] *= G[k];
    }

    if (withEcho) {
        int step = 0;
        // The random index of 0..127 is spread by the step, reaching 508 at 8 kHz and 127 at 32 or
        // 48 kHz. Other rates get no comfort noise.
        switch (st->rate) {
            case 8000:
                step = 4;
                break;
            case 16000:
                step = 2;
                break;
            case 32000:
            case 48000:
                step = 1;
                break;
            default:
                break;
        }
        if (step != 0) {
            const float psiC = std::pow(10.0f, st->floorDb / 20.0f);
            for (int k = 1; k < K - 1; ++k) {
                // Drawn for every bin, used or not, so the random sequence does not depend on the
                // signal.
                const int i = (NextRandom(st) >> 24) * step;
                const float amp = std::sqrt(st->A[k]);
                if (P[k] >= st->A[k]) {
                    // Noise fills only the gap between the final gain and the floor gain; a bin
                    // whose gain already reaches psiC receives none.
                    const float w = 0.01f * std::max(psiC - G[k], 0.0f) * amp;
                    spectrum[2 * k] += w * st->phaseCos[i];
                    spectrum[2 * k + 1] += w * -st->phaseSin[i];
                }
            }
        }
    }
}
