/*
 * Removes the echo of a far-end signal f from d with an adaptive filter of M partitions, kept as
 * spectra of N = 2F points. Each block is pre-emphasised, filtered, used to update the weights
 * with step sizes prepared by the previous block, and filtered again for the output; the block's
 * statistics then set the step sizes for the next one. A filter that blows up is cleared and
 * learns anew. Init must have succeeded before the first block, since it sets the sizes and tables
 * that the processing relies on.
 */
#include "engine/dsp/zoft_aec.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/dsp/sample_math.h"

#if defined(__x86_64__) || defined(__SSE2__)
#include <xmmintrin.h>
#define VYX_ZOFT_AEC_SSE 1
#endif

namespace {

// The 128-point tables are shared by every instance and built once.
VYX_ZOFT_RealFFT_memory g_fft128;
std::once_flag g_fft128Once;

void BuildTables() {
    std::call_once(g_fft128Once, [] { VYX_ZOFT_RealFFT_Init(&g_fft128, 128); });
}

void Fft(const ZoftAecState* st, const float* in, float* out) {
    // Chosen by window, not by rate: 8000 and 16000 Hz have no fft32 and always use 128, while a
    // 64-sample frame at 32000 Hz also takes the shared tables.
    if (st->window_size == 128) {
        aec_fft(in, out, 128);
    } else {
        VYX_ZOFT_RealFFT_Run(st->fft32, in, out, st->window_size);
    }
}

void Ifft(const ZoftAecState* st, const float* in, float* out) {
    if (st->window_size == 128) {
        aec_ifft(in, out, 128);
    } else {
        VYX_ZOFT_InverseRealFFT_Run(st->fft32, in, out, st->window_size);
    }
}

// acc += a * b per bin in the packed layout (DC and Nyquist real).
void MulAcc(const float* a, const float* b, float* acc, int N) {
    acc[0] += a[0] * b[0];
    acc[1] += a[1] * b[1];
    int i = 2;
#if defined(VYX_ZOFT_AEC_SSE)
    // Bin 1 alone, then two bins a register: the products ar br, ar bi (even lanes) and ai bi,
    // ai br (odd lanes) paired up, ai bi negated (x - y is x + -y exactly), the same sums per bin.
    acc[2] += a[2] * b[2] - a[3] * b[3];
    acc[3] += a[2] * b[3] + a[3] * b[2];
    const __m128 sign = _mm_set_ps(0.0f, -0.0f, 0.0f, -0.0f);
    for (i = 4; i + 4 <= N; i += 4) {
        const __m128 va = _mm_loadu_ps(a + i), vb = _mm_loadu_ps(b + i);
        const __m128 p = _mm_mul_ps(va, vb);                                         // ar br, ai bi
        const __m128 q = _mm_mul_ps(va, _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(2, 3, 0, 1)));  // ar bi, ai br
        const __m128 lo = _mm_shuffle_ps(_mm_unpacklo_ps(p, q), _mm_unpackhi_ps(p, q), _MM_SHUFFLE(1, 0, 1, 0));
        const __m128 hi = _mm_shuffle_ps(_mm_unpacklo_ps(p, q), _mm_unpackhi_ps(p, q), _MM_SHUFFLE(3, 2, 3, 2));
        const __m128 prod = _mm_add_ps(lo, _mm_xor_ps(hi, sign));
        _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), prod));
    }
#endif
    for (; i < N; i += 2) {
        acc[i] += a[i] * b[i] - a[i + 1] * b[i + 1];
        acc[i + 1] += a[i] * b[i + 1] + a[i + 1] * b[i];
    }
}

// |a|^2 per bin, F + 1 bins (bin F is the Nyquist value in a[1]).
void Power(const float* a, float* p, int F) {
    p[0] = a[0] * a[0];
    p[F] = a[1] * a[1];
    for (int k = 1; k < F; ++k) p[k] = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
}

// Per partition j < M of N weights: 1e-10 plus the squares of its weights, added in index order.
// Four partitions run side by side in the lanes of a register, each lane the same sequence of
// additions, so the four chains overlap.
void SquaredNorms(const float* W, int M, int N, float* norms) {
    int j = 0;
#if defined(VYX_ZOFT_AEC_SSE)
    for (; j + 4 <= M && N % 4 == 0; j += 4) {
        const float* w0 = W + j * N;
        __m128 s = _mm_set1_ps(1e-10f);
        for (int i = 0; i < N; i += 4) {
            __m128 a = _mm_loadu_ps(w0 + i), b = _mm_loadu_ps(w0 + N + i);
            __m128 c = _mm_loadu_ps(w0 + 2 * N + i), d = _mm_loadu_ps(w0 + 3 * N + i);
            _MM_TRANSPOSE4_PS(a, b, c, d);  // a: weight i of the four partitions, b: i + 1, ...
            s = _mm_add_ps(s, _mm_mul_ps(a, a));
            s = _mm_add_ps(s, _mm_mul_ps(b, b));
            s = _mm_add_ps(s, _mm_mul_ps(c, c));
            s = _mm_add_ps(s, _mm_mul_ps(d, d));
        }
        _mm_storeu_ps(norms + j, s);
    }
#endif
    for (; j < M; ++j) {
        // The small start keeps norms above zero: with all weights still 0, each partition gets
        // 1e-5 after the root, so the steps are shared out evenly.
        float s = 1e-10f;
        for (int i = 0; i < N; ++i) s += W[j * N + i] * W[j * N + i];
        norms[j] = s;
    }
}

// The echo estimate y (time, last F of N) of the current weights; returns the filtered e.
void Filter(const ZoftAecState* st, float* y) {
    const int N = st->window_size;
    // Partition j multiplies the far-end spectrum of j blocks ago, and the products are summed
    // before a single inverse transform. The first F output samples contain circular wrap-around,
    // so callers read only y[F] onwards.
    float Y[kZoftAecMaxN] = {};
    for (int j = 0; j < st->M; ++j) MulAcc(&st->X[j * N], &st->W[j * N], Y, N);
    Ifft(st, Y, y);
}

}  // namespace

void aec_fft(const float* in, float* out, int n) {
    if (n != 128) return;
    BuildTables();
    // The scaling is split between this division and the doubling in aec_ifft. The constraint step
    // sends weights through both, so the round trip has to keep their size. Other lengths than 128
    // leave out untouched.
    for (int i = 0; i < 128; ++i) out[i] = in[i] / 128.0f;
    VYX_web_rdft(128, 1, out, g_fft128.ip, g_fft128.w);
}

void aec_ifft(const float* in, float* out, int n) {
    if (n != 128) return;
    BuildTables();
    for (int i = 0; i < 128; ++i) out[i] = 2.0f * in[i];
    VYX_web_rdft(128, -1, out, g_fft128.ip, g_fft128.w);
}

int ZOFT_Aec_Init(ZoftAecState* st, int frame_size, int rate) {
    if (st == nullptr) return -1;
    VYX_ZOFT_RealFFT_memory* fft32 = st->fft32;
    if (rate == 8000 || rate == 16000) {
        if (frame_size != 64) return -1;
        BuildTables();
    } else if (rate == 32000) {
        // The mask test admits powers of two only: 256 & 255 is 0, but 160 & 159 is 128.
        if (frame_size < 1 || frame_size > kZoftAecMaxF || (frame_size & (frame_size - 1)) != 0) return -1;
        if (fft32 == nullptr) {
            fft32 =
                static_cast<VYX_ZOFT_RealFFT_memory*>(std::calloc(1, sizeof(VYX_ZOFT_RealFFT_memory)));
            if (fft32 == nullptr) return -1;
        }
    } else {
        return -1;
    }
    // fft32 was saved above because this would wipe the pointer; a second Init thus reuses the
    // allocation. It is read before the clearing, so st must come from Create or an earlier Init.
    // The failure returns above leave the record unchanged.
    std::memset(st, 0, sizeof(*st));
    st->fft32 = fft32;
    if (rate == 32000) VYX_ZOFT_RealFFT_Init(fft32, 2 * frame_size);
    st->frame_size = frame_size;
    st->window_size = 2 * frame_size;
    st->M = kZoftAecM;
    st->sampling_rate = rate;
    // At 16000 Hz with F = 64 these are 0.004, 0.008 and 0.002.
    st->spec_average = static_cast<float>(frame_size) / rate;
    st->beta0 = 2.0f * frame_size / rate;
    st->beta_max = 0.5f * frame_size / rate;
    st->preemph = rate == 32000 ? 0.5f : 0.9f;
    st->Pey = st->Pyy = 1.0f;
    for (int k = 0; k <= frame_size; ++k) st->power_1[k] = 1.0f;
    for (int j = 0; j < st->M; ++j) st->prop[j] = 0.9f;
    st->startup = 1;
    st->muteStartup = 1;
    st->adapt_gain = 1.2f;
    return 0;
}

// Forgets the filter and the signal history but keeps sizes, rate, transform tables and the
// smoothed powers. X has M + 1 partitions to clear, one more than W.
void ZOFT_aec_reset(ZoftAecState* st) {
    const int F = st->frame_size, N = st->window_size;
    st->screwed_up = 0;
    std::fill(st->W, st->W + st->M * N, 0.0f);
    std::fill(st->X, st->X + (st->M + 1) * N, 0.0f);
    std::fill(st->E, st->E + N, 0.0f);
    std::fill(st->x, st->x + N, 0.0f);
    for (int k = 0; k <= F; ++k) {
        st->power_1[k] = 1.0f;
        st->Eh[k] = st->Yh[k] = 0.0f;
    }
    st->Pey = st->Pyy = 1.0f;
    st->memX = st->memD = st->memE = 0.0f;
    for (int j = 0; j < st->M; ++j) st->prop[j] = 0.9f;
    st->farTalkSeen = 0;
}

ZoftAecState* ZOFT_Aec_Create() {
    return static_cast<ZoftAecState*>(std::calloc(1, sizeof(ZoftAecState)));
}

int32_t ZOFT_Aec_Free(ZoftAecState* st) {
    if (st == nullptr) return -1;
    std::free(st->fft32);
    std::free(st);
    return 0;
}

void ZOFT_Aec_ProcessBlock(ZoftAecState* st, const int16_t* d, const int16_t* f, int16_t* out,
                           int16_t* echo) {
    const int F = st->frame_size, N = st->window_size, M = st->M;
    if (st->resetRequest) {
        ZOFT_aec_reset(st);
        st->resetRequest = 0;
    }
    ++st->cancel_count;
    // Pre-emphasis.
    for (int i = 0; i < F; ++i) {
        st->input[i] = d[i] - st->preemph * st->memD;
        st->memD = d[i];
        // The old second half moves to the front before the next line overwrites it, so x spans
        // the last two blocks.
        st->x[i] = st->x[i + F];
        st->x[i + F] = f[i] - st->preemph * st->memX;
        st->memX = f[i];
    }
    // Ages the spectra by one slot, the regions overlapping; slot 0 is then free for the newest,
    // and the oldest lands in the extra slot M.
    std::memmove(&st->X[N], &st->X[0], sizeof(float) * M * N);
    Fft(st, st->x, &st->X[0]);
    // First pass with the current weights.
    float y[kZoftAecMaxN], e[kZoftAecMaxF];
    Filter(st, y);
    float Sff = 0.0f;
    for (int i = 0; i < F; ++i) {
        e[i] = st->input[i] - y[F + i];
        Sff += e[i] * e[i];
    }
    // Partition step factors.
    float norms[kZoftAecM];
    SquaredNorms(st->W, M, N, norms);
    float maxProp = 0.0f;
    for (int j = 0; j < M; ++j) {
        st->prop[j] = std::sqrt(norms[j]);
        maxProp = std::max(maxProp, st->prop[j]);
    }
    float propSum = 1e-10f;
    for (int j = 0; j < M; ++j) {
        // A tenth of the largest is added to each, so a partition with tiny weights can still
        // learn; after the scaling below the factors sum to about 0.99.
        st->prop[j] += 0.1f * maxProp;
        propSum += st->prop[j];
    }
    for (int j = 0; j < M; ++j) st->prop[j] = 0.99f * st->prop[j] / propSum;
    // Gradient with the previous block's error spectrum.
    for (int j = M - 1; j >= 0; --j) {
        // E belongs to the previous block, and the spectra have moved on one slot since, so weight
        // j pairs with X at j + 1. The update is conj(X) * E, scaled per partition and bin.
        const float* Xj = &st->X[(j + 1) * N];
        float* Wj = &st->W[j * N];
        const float p = st->prop[j];
        Wj[0] += p * st->power_1[0] * Xj[0] * st->E[0];
        Wj[1] += p * st->power_1[F] * Xj[1] * st->E[1];
        for (int k = 1; k < F; ++k) {
            const float w = p * st->power_1[k];
            const float xr = Xj[2 * k], xi = Xj[2 * k + 1], er = st->E[2 * k], ei = st->E[2 * k + 1];
            Wj[2 * k] += w * (xr * er + xi * ei);
            Wj[2 * k + 1] += w * (xr * ei - xi * er);
        }
    }
    // Constraint of two partitions per block.
    for (int j : {0, (st->cancel_count % (M - 1)) + 1}) {
        float t[kZoftAecMaxN];
        Ifft(st, &st->W[j * N], t);
        // Only F taps per partition may be non-zero; longer ones would wrap around into the
        // samples that are used.
        std::fill(t + F, t + N, 0.0f);
        Fft(st, t, &st->W[j * N]);
    }
    // Second pass with the updated weights.
    Filter(st, y);
    float See = 0.0f;
    for (int i = 0; i < F; ++i) {
        e[i] = st->input[i] - y[F + i];
        See += e[i] * e[i];
    }
    int16_t outBlock[kZoftAecMaxF];
    for (int i = 0; i < F; ++i) {
        // Undoes the pre-emphasis. memE keeps the unclipped value, so saturation in the output
        // does not enter the recursion.
        const float v = e[i] + st->preemph * st->memE;
        outBlock[i] = TE::dsp::Sat16(v);
        st->memE = v;
    }
    // Spectra of error, echo estimate and far end.
    float t[kZoftAecMaxN] = {}, Yspec[kZoftAecMaxN];
    // The F zeros in front match the half of y that is discarded, as the gradient of the next
    // block needs.
    std::copy(e, e + F, t + F);
    Fft(st, t, st->E);
    std::fill(t, t + N, 0.0f);
    std::copy(y + F, y + N, t + F);
    Fft(st, t, Yspec);
    float Rf[kZoftAecMaxF + 1], Yf[kZoftAecMaxF + 1], Xf[kZoftAecMaxF + 1];
    Power(st->E, Rf, F);
    Power(Yspec, Yf, F);
    Power(&st->X[0], Xf, F);
    float Sey = 0.0f, Syy = 0.0f, Sdd = 0.0f, Sxx = 0.0f;
    for (int i = 0; i < F; ++i) {
        Sey += e[i] * y[F + i];
        Syy += y[F + i] * y[F + i];
        Sdd += st->input[i] * st->input[i];
        Sxx += st->x[F + i] * st->x[F + i];
    }
    // Sanity: a blown-up filter mutes the block, and a persistently bad one restarts.
    const float big = static_cast<float>(N) * 1e9f;
    // isnan is needed because comparisons with NaN are false. A bad block adds 50 and so triggers
    // the reset below at once, while the milder case adds 1 and needs 50 blocks in a row.
    const bool bad = See < 0.0f || Syy < 0.0f || Sxx < 0.0f || std::isnan(See) ||
                     ((Sff >= big || Syy >= big || Sxx >= big) && Sff > 6.0f * (Sdd + 1.0f));
    if (bad) {
        st->screwed_up += 50;
        std::fill(outBlock, outBlock + F, 0);
    } else if (Sff > 100.0f * (Sdd + 1.0f)) {
        ++st->screwed_up;
    } else {
        st->screwed_up = 0;
    }
    if (st->screwed_up >= 50) {
        ZOFT_aec_reset(st);
    } else {
        // A floor of 100 per window sample, 12800 for N = 128, keeps the divisions by See bounded.
        See = std::max(See, 100.0f * N);
        const float ss = 0.35f / M;
        float sumXf = 0.0f, sumYf = 0.0f;
        for (int k = 0; k <= F; ++k) {
            st->power[k] = (1.0f - ss) * st->power[k] + 1.0f + ss * Xf[k];
            st->power_err[k] = (1.0f - ss) * st->power_err[k] + 1.0f + ss * Rf[k];
            sumXf += Xf[k];
            sumYf += Yf[k];
        }
        st->sum_far = ss * sumXf + (1.0f - ss) * st->sum_far + 1.0f;
        st->sum_echo = ss * sumYf + (1.0f - ss) * st->sum_echo + 1.0f;
        float aw;
        // During startup or a long onset hold the error power hardly counts in the step's
        // denominator and the gain is higher, so adaptation runs faster.
        if (st->startup || st->farOnsetHold > 9) {
            aw = 1e-5f;
            st->adapt_gain = 1.5f;
        } else {
            aw = std::min(std::max(0.05f * st->sum_far / st->sum_echo, 0.001f), 0.1f);
            st->adapt_gain = 1.2f;
        }
        float Pey = 1.0f, Pyy = 1.0f;
        for (int k = F; k >= 0; --k) {
            // Deviations are taken from the slow averages before these absorb the current block;
            // afterwards part of the change would already be gone.
            const float dy = Yf[k] - st->Yh[k], de = Rf[k] - st->Eh[k];
            Pey += dy * de;
            Pyy += dy * dy;
            st->Eh[k] = (1.0f - st->spec_average) * st->Eh[k] + st->spec_average * Rf[k];
            st->Yh[k] = (1.0f - st->spec_average) * st->Yh[k] + st->spec_average * Yf[k];
        }
        Pyy = std::sqrt(Pyy);
        // The smoothing rate follows the echo estimate and is capped at beta_max once Syy reaches
        // a quarter of See, so a weak echo barely moves the leak estimate.
        const float alpha = std::min(st->beta0 * Syy, st->beta_max * See) / See;
        st->Pey = (1.0f - alpha) * st->Pey + alpha * Pey / Pyy;
        st->Pyy = std::max(1.0f, (1.0f - alpha) * st->Pyy + alpha * Pyy);
        // Bounds leak_estimate to 0.005..1; Pyy is at least 1, so the division is defined.
        st->Pey = std::clamp(st->Pey, 0.005f * st->Pyy, st->Pyy);
        st->leak_estimate = st->Pey / st->Pyy;
        float RER = (3.0f * st->leak_estimate * Syy + 0.0002f * Sxx) / See;
        // The squared correlation of error and echo estimate acts as a lower bound, and the next
        // line caps the ratio at 0.3.
        RER = std::max(RER, Sey * Sey / (1.0f + See * Syy));
        RER = std::min(RER, 0.3f);
        for (int k = 0; k <= F; ++k) {
            const float ek = Rf[k] + 1.0f;
            // Blends the overall ratio (0.3) with the bin's own leak (0.7). Both parts are limited
            // to 0.3, so the numerator is at most 0.3 * ek times the gain; dividing by the far-end
            // power normalises the step for the next block's gradient.
            st->power_1[k] = st->adapt_gain *
                             (0.3f * RER * ek + 0.7f * std::min(0.3f * ek, st->leak_estimate * Yf[k])) /
                             ((aw * st->power_err[k] + st->power[k]) * ek);
        }
    }
    for (int i = 0; i < F; ++i) {
        // out is written before d is read on the next line, so the two must not share memory.
        // After a muted block, echo receives d itself.
        out[i] = outBlock[i];
        echo[i] = TE::dsp::Sat16i(static_cast<int32_t>(d[i]) - outBlock[i]);
    }
}
