#pragma once
// A chain of up to 8 second-order recursive sections run over a block with one section per SIMD
// lane, the sections skewed in time: in step k, section s takes sample k - 2s, whose input the
// previous section produced two steps earlier. The lanes of one step are independent, so a step
// costs one vector evaluation, and a section's input arrives two steps ahead, which leaves each
// step waiting only on its own output recursion. Every section still sees its inputs in order
// through the same single-precision operations in the same order as the per-sample chain, with
// the same flush (magnitudes below 1e-6 become +0), so the results are exactly those of the
// per-sample chain.
#include <emmintrin.h>

namespace TE::dsp {

// The order of the operations inside one section (each must match the per-sample code it
// replaces, for identical results).
enum class SectionForm {
    kDirect,  // b0 v + b1 x1 + b2 x2 - a1 y1 - a2 y2, left to right
    kPaired,  // (b0 v + (b1 x1 - a1 y1)) + (b2 x2 - a2 y2)
};

template <int S>
class SkewedSections {
public:
    static_assert(S >= 1 && S <= 8);
    static constexpr int kVectors = (S + 3) / 4;

    // Section s: numerator B[s * coeffStride + 0..2], denominator A[s * coeffStride + 1..2]; past
    // inputs inHist[s * histStride + 0..1], past outputs outHist[s * histStride + 0..1] (newest
    // first).
    SkewedSections(const float* B, const float* A, int coeffStride, const float* inHist, const float* outHist,
                   int histStride) {
        float b0[4 * kVectors] = {}, b1[4 * kVectors] = {}, b2[4 * kVectors] = {};
        float a1[4 * kVectors] = {}, a2[4 * kVectors] = {};
        float x1[4 * kVectors] = {}, x2[4 * kVectors] = {}, y1[4 * kVectors] = {}, y2[4 * kVectors] = {};
        for (int s = 0; s < S; ++s) {
            b0[s] = B[s * coeffStride], b1[s] = B[s * coeffStride + 1], b2[s] = B[s * coeffStride + 2];
            a1[s] = A[s * coeffStride + 1], a2[s] = A[s * coeffStride + 2];
            x1[s] = inHist[s * histStride], x2[s] = inHist[s * histStride + 1];
            y1[s] = outHist[s * histStride], y2[s] = outHist[s * histStride + 1];
        }
        for (int j = 0; j < kVectors; ++j) {
            b0_[j] = _mm_loadu_ps(b0 + 4 * j), b1_[j] = _mm_loadu_ps(b1 + 4 * j),
            b2_[j] = _mm_loadu_ps(b2 + 4 * j);
            a1_[j] = _mm_loadu_ps(a1 + 4 * j), a2_[j] = _mm_loadu_ps(a2 + 4 * j);
            x1_[j] = _mm_loadu_ps(x1 + 4 * j), x2_[j] = _mm_loadu_ps(x2 + 4 * j);
            y1_[j] = _mm_loadu_ps(y1 + 4 * j), y2_[j] = _mm_loadu_ps(y2 + 4 * j);
        }
    }

    void Save(float* inHist, float* outHist, int histStride) const {
        float x1[4 * kVectors], x2[4 * kVectors], y1[4 * kVectors], y2[4 * kVectors];
        for (int j = 0; j < kVectors; ++j) {
            _mm_storeu_ps(x1 + 4 * j, x1_[j]), _mm_storeu_ps(x2 + 4 * j, x2_[j]);
            _mm_storeu_ps(y1 + 4 * j, y1_[j]), _mm_storeu_ps(y2 + 4 * j, y2_[j]);
        }
        for (int s = 0; s < S; ++s) {
            inHist[s * histStride] = x1[s], inHist[s * histStride + 1] = x2[s];
            outHist[s * histStride] = y1[s], outHist[s * histStride + 1] = y2[s];
        }
    }

    // count samples in(i) (float) through the chain; out(v) receives the outputs in order.
    template <SectionForm F, class In, class Out>
    void Run(int count, In&& in, Out&& out) {
        if (count <= 0) return;
        constexpr int kLag = 2 * (S - 1);  // the step in which the last section takes sample 0
        constexpr int kLastVector = (S - 1) / 4;
        constexpr int kLastLane = (S - 1) % 4;
        const int total = count + kLag;
        // Outputs of the last two steps, for the fill and drain steps, where some sections wait
        // or are done and keep their state.
        __m128 p1[kVectors], p2[kVectors];
        for (int j = 0; j < kVectors; ++j) p1[j] = p2[j] = _mm_setzero_ps();
        const __m128i countV = _mm_set1_epi32(count);
        auto masked = [&](int k) {
            __m128 v[kVectors], y[kVectors];
            Shift(p2, k < count ? in(k) : 0.0f, v);
            const __m128i kV = _mm_set1_epi32(k);
            for (int j = 0; j < kVectors; ++j) {
                y[j] = Section<F>(j, v[j]);
                // Lane s takes part while 2s <= k < count + 2s.
                const __m128i start = _mm_setr_epi32(8 * j, 8 * j + 2, 8 * j + 4, 8 * j + 6);
                const __m128 on = _mm_castsi128_ps(_mm_andnot_si128(
                    _mm_cmpgt_epi32(start, kV), _mm_cmpgt_epi32(_mm_add_epi32(countV, start), kV)));
                x2_[j] = Select(on, x1_[j], x2_[j]);
                x1_[j] = Select(on, v[j], x1_[j]);
                y2_[j] = Select(on, y1_[j], y2_[j]);
                y1_[j] = Select(on, y[j], y1_[j]);
                p2[j] = p1[j];
                p1[j] = y[j];
            }
            if (k >= kLag) out(Lane<kLastLane>(y[kLastVector]));
        };
        int k = 0;
        for (const int head = kLag < total ? kLag : total; k < head; ++k) masked(k);
        if (k < count) {
            for (; k < count; ++k) {
                // Every section takes part: the previous section's output of two steps ago is
                // its older past output.
                __m128 v[kVectors];
                Shift(y2_, in(k), v);
                for (int j = 0; j < kVectors; ++j) {
                    const __m128 y = Section<F>(j, v[j]);
                    x2_[j] = x1_[j];
                    x1_[j] = v[j];
                    y2_[j] = y1_[j];
                    y1_[j] = y;
                }
                out(Lane<kLastLane>(y1_[kLastVector]));
            }
            for (int j = 0; j < kVectors; ++j) p1[j] = y1_[j], p2[j] = y2_[j];
        }
        for (; k < total; ++k) masked(k);
    }

private:
    static __m128 Select(__m128 on, __m128 a, __m128 b) {
        return _mm_or_ps(_mm_and_ps(on, a), _mm_andnot_ps(on, b));
    }
    template <int L>
    static float Lane(__m128 v) {
        return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(L, L, L, L)));
    }
    // v: every lane takes the previous lane of prev, lane 0 takes x.
    static void Shift(const __m128* prev, float x, __m128* v) {
        v[0] = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(prev[0]), 4)), _mm_set_ss(x));
        for (int j = 1; j < kVectors; ++j) {
            const __m128 up = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(prev[j]), 4));
            v[j] = _mm_move_ss(up, _mm_shuffle_ps(prev[j - 1], prev[j - 1], _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }
    template <SectionForm F>
    __m128 Section(int j, __m128 v) const {
        __m128 y;
        if constexpr (F == SectionForm::kDirect) {
            y = _mm_add_ps(_mm_mul_ps(b0_[j], v), _mm_mul_ps(b1_[j], x1_[j]));
            y = _mm_add_ps(y, _mm_mul_ps(b2_[j], x2_[j]));
            y = _mm_sub_ps(y, _mm_mul_ps(a1_[j], y1_[j]));
            y = _mm_sub_ps(y, _mm_mul_ps(a2_[j], y2_[j]));
        } else {
            y = _mm_add_ps(_mm_mul_ps(b0_[j], v),
                           _mm_sub_ps(_mm_mul_ps(b1_[j], x1_[j]), _mm_mul_ps(a1_[j], y1_[j])));
            y = _mm_add_ps(y, _mm_sub_ps(_mm_mul_ps(b2_[j], x2_[j]), _mm_mul_ps(a2_[j], y2_[j])));
        }
        const __m128 magnitude = _mm_and_ps(y, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
        return _mm_and_ps(y, _mm_cmpnlt_ps(magnitude, _mm_set1_ps(1e-6f)));
    }

    __m128 b0_[kVectors], b1_[kVectors], b2_[kVectors], a1_[kVectors], a2_[kVectors];
    __m128 x1_[kVectors], x2_[kVectors], y1_[kVectors], y2_[kVectors];
};

}  // namespace TE::dsp
