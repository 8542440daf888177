/*
 * Estimates echo delay by comparing one near-end word per block with a history of far-end words.
 * AecmaecDelayEstimatorProcess turns both spectra into 32-bit words through BinarySpectrumFix;
 * ZOFT_iProcessBinarySpectrum then pushes the far word into the history, updates a smoothed
 * bit-error mean per delay and lets the delay with the smallest mean gather histogram weight
 * before it may replace the reported one. The mean update has a portable and an AVX2 form that
 * must give identical integers, chosen once per process. AecmaecInitDelayEstimator has to follow
 * creation, and the state lives in two heap structs until AecmaecFreeDelayEstimator.
 */
#include "engine/dsp/delay_estimator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "engine/dsp/avx2_bit_count.h"
#define VYX_DELAY_AVX2 1
#endif

namespace {

// diff / 2^shift rounded toward zero, without a branch: a negative diff is biased by 2^shift - 1
// before the arithmetic shift (diff stays far from the 32-bit limits here).
inline int32_t ShiftTowardZero(int32_t diff, int shift) {
    // The bias makes negative steps mirror positive ones: -5 with shift 2 becomes (-5 + 3) >> 2 =
    // -1, where a plain shift would give -2 and drag means and thresholds downwards.
    return (diff + ((diff >> 31) & ((1 << shift) - 1))) >> shift;
}

// Set bits of a word, in operations that vectorise over an array (no multiply).
inline int32_t BitCount(uint32_t u) {
    u = u - ((u >> 1) & 0x55555555u);
    u = (u & 0x33333333u) + ((u >> 2) & 0x33333333u);
    u = (u + (u >> 4)) & 0x0F0F0F0Fu;
    // Each byte now holds 0..8, so the folded sum of at most 32 fits the low six bits; the final
    // mask drops the partial sums left above them.
    u += u >> 8;
    u += u >> 16;
    return static_cast<int32_t>(u & 0x3Fu);
}

// The history pass of one block: bit errors of the near word against every far word, the means of
// the entries whose far word has bits set moved towards them, then the smallest mean (first entry
// holding it; 16384 and -1 when none is below 16384) and the largest (at least 0).
struct MeanStepResult {
    int32_t learned;  // nonzero when any far word has bits set
    int32_t best, worst;
    int32_t candidate;
};

using MeanStepFn = MeanStepResult (*)(uint32_t near, const uint32_t* farHistory, const int32_t* farCounts,
                                      int32_t* bitCounts, int32_t* means, int h);

// Any change to this arithmetic must be repeated in Avx2MeanStep, in its register loop and in its
// tail, or the result would depend on the processor.
MeanStepResult PortableMeanStep(uint32_t near, const uint32_t* farHistory, const int32_t* farCounts,
                                int32_t* bitCounts, int32_t* means, int h) {
    for (int i = 0; i < h; ++i) bitCounts[i] = BitCount(near ^ farHistory[i]);
    MeanStepResult r{0, 16384, 0, -1};
    for (int i = 0; i < h; ++i) {
        const int32_t fc = farCounts[i];
        // fc runs from 0 to 32, so shifts runs from 13 down to 7 and fuller far words teach
        // faster. With fc = 16 it is 13 - (48 >> 4) = 10, and a mean of 10240 facing 10 bit errors
        // moves by (5120 - 10240) / 1024 = -5.
        const int shifts = 13 - ((3 * fc) >> 4);
        const int32_t step = ShiftTowardZero(bitCounts[i] * 512 - means[i], shifts);
        // A silent far word leaves its mean alone. Steps are at most 1/128 of the difference and
        // truncated, so means that start within 0..16384 stay there.
        means[i] += fc > 0 ? step : 0;
        r.learned |= fc;
    }
    for (int i = 0; i < h; ++i) {
        // The strict comparison keeps the shortest delay on a tie, since index 0 is the newest far
        // word.
        if (means[i] < r.best) {
            r.best = means[i];
            r.candidate = i;
        }
        if (means[i] > r.worst) r.worst = means[i];
    }
    return r;
}

#if defined(VYX_DELAY_AVX2)
// The same pass eight entries a register (per-lane shifts, exact integers): bit counts through a
// nibble table, the mean steps, then the extremes, and the first entry holding the smallest.
__attribute__((target("avx2"))) MeanStepResult Avx2MeanStep(uint32_t near, const uint32_t* farHistory,
                                                            const int32_t* farCounts, int32_t* bitCounts,
                                                            int32_t* means, int h) {
    const __m256i vnear = _mm256_set1_epi32(static_cast<int32_t>(near));
    const __m256i thirteen = _mm256_set1_epi32(13);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i learned = zero, vmin = _mm256_set1_epi32(16384), vmax = zero;
    int i = 0;
    for (; i + 8 <= h; i += 8) {
        const __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(farHistory + i)), vnear);
        const __m256i bc = vyx::dsp::Avx2SumBytesPerLane(vyx::dsp::Avx2ByteBitCounts(x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bitCounts + i), bc);
        const __m256i fc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(farCounts + i));
        __m256i mean = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(means + i));
        // shifts = 13 - (3 fc >> 4); step = (diff + (diff < 0 ? 2^shifts - 1 : 0)) >> shifts.
        const __m256i shifts =
            _mm256_sub_epi32(thirteen, _mm256_srai_epi32(_mm256_add_epi32(fc, _mm256_slli_epi32(fc, 1)), 4));
        const __m256i diff = _mm256_sub_epi32(_mm256_slli_epi32(bc, 9), mean);
        // diff >> 31 is all ones only in negative lanes, so the bias is added there alone. Each
        // lane has its own fc, hence the per-lane shifts sllv and srav.
        const __m256i bias =
            _mm256_and_si256(_mm256_srai_epi32(diff, 31), _mm256_sub_epi32(_mm256_sllv_epi32(one, shifts), one));
        const __m256i step = _mm256_srav_epi32(_mm256_add_epi32(diff, bias), shifts);
        // Lanes with fc = 0 add zero, yet their unchanged means still enter vmin and vmax, as in
        // the portable form.
        mean = _mm256_add_epi32(mean, _mm256_and_si256(step, _mm256_cmpgt_epi32(fc, zero)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(means + i), mean);
        learned = _mm256_or_si256(learned, fc);
        vmin = _mm256_min_epi32(vmin, mean);
        vmax = _mm256_max_epi32(vmax, mean);
    }
    alignas(32) int32_t lanes[3][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), learned);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), vmin);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), vmax);
    MeanStepResult r{0, 16384, 0, -1};
    int32_t mn = 16384;
    for (int l = 0; l < 8; ++l) {
        r.learned |= lanes[0][l];
        mn = std::min(mn, lanes[1][l]);
        r.worst = std::max(r.worst, lanes[2][l]);
    }
    // The last h % 8 entries take the scalar path, as a full register would run past the arrays.
    // With h = 300 the loop above stops at 296 and four remain.
    for (; i < h; ++i) {
        bitCounts[i] = BitCount(near ^ farHistory[i]);
        const int32_t fc = farCounts[i];
        const int shifts = 13 - ((3 * fc) >> 4);
        const int32_t step = ShiftTowardZero(bitCounts[i] * 512 - means[i], shifts);
        means[i] += fc > 0 ? step : 0;
        r.learned |= fc;
        mn = std::min(mn, means[i]);
        r.worst = std::max(r.worst, means[i]);
    }
    // The lane minimum has lost its index, so a forward scan finds the first entry equal to it,
    // matching the portable tie rule.
    if (mn < 16384) {
        r.best = mn;
        for (int j = 0; j < h; ++j) {
            if (means[j] == mn) {
                r.candidate = j;
                break;
            }
        }
    }
    return r;
}
#endif

// Chosen at the first call rather than by a load-time resolver, which would run before a sanitizer's
// runtime is ready.
MeanStepFn ChosenMeanStep() {
    // A function-local static is initialised once, even when first calls race; later calls only
    // read the pointer.
    static const MeanStepFn chosen = [] {
#if defined(VYX_DELAY_AVX2)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return &Avx2MeanStep;
#endif
        return &PortableMeanStep;
    }();
    return chosen;
}

template <typename T>
T* Alloc(int n) {
    // Zeroed memory leaves the structs' pointer members null, which lets the free functions run on
    // a partly built estimator.
    return static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T)));
}

}  // namespace

int ZOFT_iBitCount(uint32_t u) {
    u = u - ((u >> 1) & 0x55555555u);
    u = (u & 0x33333333u) + ((u >> 2) & 0x33333333u);
    u = (u + (u >> 4)) & 0x0F0F0F0Fu;
    // The multiplication adds all four byte counts into the top byte; the sum is at most 32, so it
    // cannot overflow there.
    return static_cast<int>((u * 0x01010101u) >> 24);
}

void ZOFT_iFreeBinaryDelayEstimator(AecmBinaryDelayEstimator* b) {
    if (b == nullptr) return;
    std::free(b->mean_bit_counts);
    std::free(b->bit_counts);
    std::free(b->binary_far_history);
    std::free(b->far_bit_counts);
    std::free(b->binary_near_history);
    std::free(b->histogram);
    std::free(b);
}

void AecmaecFreeDelayEstimator(AecmDelayEstimator* w) {
    if (w == nullptr) return;
    std::free(w->mean_far_spectrum);
    std::free(w->mean_near_spectrum);
    ZOFT_iFreeBinaryDelayEstimator(w->binary_handle);
    std::free(w);
}

AecmDelayEstimator* AecmaecCreateDelayEstimator(int history_size) {
    if (history_size < 2) return nullptr;
    auto* w = Alloc<AecmDelayEstimator>(1);
    if (w == nullptr) return nullptr;
    w->spectrum_size = 65;
    w->mean_far_spectrum = Alloc<int32_t>(65);
    w->mean_near_spectrum = Alloc<int32_t>(65);
    auto* b = Alloc<AecmBinaryDelayEstimator>(1);
    w->binary_handle = b;
    // binary_handle is already stored, so one call releases whichever allocations succeeded.
    if (w->mean_far_spectrum == nullptr || w->mean_near_spectrum == nullptr || b == nullptr) {
        AecmaecFreeDelayEstimator(w);
        return nullptr;
    }
    b->history_size = history_size;
    b->near_history_size = 1;
    // The extra entry H gives compare_delay a valid index before any delay is validated. The block
    // step leaves its mean at 10240 and its histogram value at 0.
    b->mean_bit_counts = Alloc<int32_t>(history_size + 1);
    b->bit_counts = Alloc<int32_t>(history_size);
    b->binary_far_history = Alloc<uint32_t>(history_size);
    b->far_bit_counts = Alloc<int32_t>(history_size);
    b->binary_near_history = Alloc<uint32_t>(1);
    b->histogram = Alloc<float>(history_size + 1);
    if (b->mean_bit_counts == nullptr || b->bit_counts == nullptr || b->binary_far_history == nullptr ||
        b->far_bit_counts == nullptr || b->binary_near_history == nullptr || b->histogram == nullptr) {
        AecmaecFreeDelayEstimator(w);
        return nullptr;
    }
    return w;
}

int AecmaecInitDelayEstimator(AecmDelayEstimator* w, int rate) {
    if (w == nullptr) return -1;
    // Any rate other than 8000 takes the second band. Both bands hold exactly 32 bins, one per bit
    // of the word.
    if (rate == 8000) {
        w->band_first = 12;
        w->band_last = 43;
    } else {
        w->band_first = 8;
        w->band_last = 39;
    }
    std::memset(w->mean_far_spectrum, 0, 65 * sizeof(int32_t));
    std::memset(w->mean_near_spectrum, 0, 65 * sizeof(int32_t));
    w->far_spectrum_initialized = 0;
    w->near_spectrum_initialized = 0;
    AecmBinaryDelayEstimator* b = w->binary_handle;
    if (b == nullptr) return -1;
    const int h = b->history_size;
    std::memset(b->bit_counts, 0, h * sizeof(int32_t));
    std::memset(b->binary_far_history, 0, h * sizeof(uint32_t));
    std::memset(b->far_bit_counts, 0, h * sizeof(int32_t));
    std::memset(b->binary_near_history, 0, b->near_history_size * sizeof(uint32_t));
    for (int i = 0; i <= h; ++i) {
        b->mean_bit_counts[i] = 10240;  // 20 in Q9
        b->histogram[i] = 0.0f;
    }
    // 16384 is 32 in Q9, the mean when every bit is wrong, so the first learned minimum falls
    // below both limits.
    b->minimum_probability = 16384;
    b->last_delay_probability = 16384;
    b->last_delay = -2;
    b->robust_validation_enabled = 1;
    b->allowed_offset = 0;
    // -2 differs from every history index, so the first candidate starts a fresh run of hits.
    b->last_candidate_delay = -2;
    b->compare_delay = h;
    b->candidate_hits = 0;
    b->last_delay_histogram = 0.0f;
    b->last_best = 0;
    b->last_worst = 0;
    return 0;
}

void AecmaecSoftResetDelayEstimator(AecmDelayEstimator* w) {
    if (w == nullptr || w->binary_handle == nullptr) return;
    AecmBinaryDelayEstimator* b = w->binary_handle;
    // The far history, histogram, thresholds and last validated delay survive, so the old delay is
    // still reported while the means are learned afresh.
    for (int i = 0; i <= b->history_size; ++i) b->mean_bit_counts[i] = 10240;
    b->minimum_probability = 16384;
}

uint32_t BinarySpectrumFix(const AecmDelayEstimator* w, const uint16_t* spectrum, int32_t* threshold,
                           int q_domain, int32_t* initialized) {
    // q_domain must lie in 0..15: the shift is then not negative, and even 65535 << 15 fits
    // int32_t.
    const int shift = 15 - q_domain;
    if (*initialized == 0) {
        // The loop carries on after the flag is set, so every nonzero band bin of this spectrum is
        // seeded at half its value. Zero bins keep the threshold they had.
        for (int i = w->band_first; i <= w->band_last; ++i) {
            if (spectrum[i] > 0) {
                threshold[i] = (static_cast<int32_t>(spectrum[i]) << shift) >> 1;
                *initialized = 1;
            }
        }
    }
    uint32_t word = 0;
    for (int i = w->band_first; i <= w->band_last; ++i) {
        const int32_t s = static_cast<int32_t>(spectrum[i]) << shift;
        // The threshold moves before the comparison. For 100 in Q0, s is 3276800 and the seed
        // 1638400; the step adds 102400, and s still exceeds 1740800, so the bit is set. A zero
        // bin sets no bit, because the comparison is strict.
        threshold[i] += ShiftTowardZero(s - threshold[i], 4);
        if (s > threshold[i]) word |= 1u << (i - w->band_first);
    }
    return word;
}

int ZOFT_iProcessBinarySpectrum(AecmBinaryDelayEstimator* self, uint32_t far_word, uint32_t near_word) {
    const int h = self->history_size;
    // Both arrays shift together, so index i is the far word i blocks old and its bit count. The
    // ranges overlap, hence memmove.
    std::memmove(self->binary_far_history + 1, self->binary_far_history, (h - 1) * sizeof(uint32_t));
    std::memmove(self->far_bit_counts + 1, self->far_bit_counts, (h - 1) * sizeof(int32_t));
    self->binary_far_history[0] = far_word;
    self->far_bit_counts[0] = ZOFT_iBitCount(far_word);

    uint32_t near = near_word;
    if (self->near_history_size > 1) {
        std::memmove(self->binary_near_history + 1, self->binary_near_history,
                     (self->near_history_size - 1) * sizeof(uint32_t));
        self->binary_near_history[0] = near_word;
        near = self->binary_near_history[self->near_history_size - 1];
    }

    const MeanStepFn meanStep = ChosenMeanStep();
    const MeanStepResult r = meanStep(near, self->binary_far_history, self->far_bit_counts, self->bit_counts,
                                      self->mean_bit_counts, h);
    // False while the whole far history is silent; no candidate then gains weight and the last
    // delay is returned unchanged.
    const bool updated = r.learned > 0;
    const int32_t best = r.best;
    const int32_t worst = r.worst;
    int candidate = r.candidate;
    const int32_t valley = worst - best;

    // Once the means spread by more than 5.5 bits (2816 in Q9), the limit falls to best plus 2
    // bits, but not below 17 bits: best 9000 gives 10024, best 7000 gives 8704. Only an init or
    // soft reset raises it again.
    if (self->minimum_probability > 8704 && valley > 2816) {
        const int32_t threshold = best + 1024 > 8704 ? best + 1024 : 8704;
        if (threshold < self->minimum_probability) self->minimum_probability = threshold;
    }
    // The mean needed to beat the current delay relaxes by 1/512 bit per block, so an old good
    // match does not block newer ones for ever.
    self->last_delay_probability += 1;
    const bool instantaneous =
        valley > 1024 && (best < self->minimum_probability || best < self->last_delay_probability);

    if (candidate < 0 || candidate >= h) candidate = self->last_candidate_delay;

    bool valid = false;
    if (updated && candidate >= 0) {
        // candidate_hits counts consecutive blocks: a change of candidate restarts it, and the
        // current block is hit 1.
        if (candidate != self->last_candidate_delay) {
            self->candidate_hits = 0;
            self->last_candidate_delay = candidate;
        }
        self->candidate_hits += 1;
        const float depth = static_cast<float>(valley) / 16384.0f;
        self->histogram[candidate] += depth;
        if (self->histogram[candidate] > 3000.0f) self->histogram[candidate] = 3000.0f;
        // While the candidate is young, entries around the last delay lose only the gap between
        // its mean and the best. That lasts 9 hits for a shorter candidate and 999 otherwise;
        // afterwards they lose the full depth.
        const int maxHits = candidate < self->last_delay ? 10 : 1000;
        const float decrease =
            self->candidate_hits < maxHits
                ? static_cast<float>(self->mean_bit_counts[self->compare_delay] - best) / 16384.0f
                : depth;
        // Every entry loses depth except those around the candidate; those around the last delay
        // (other than the candidate) lose decrease instead; all floored at zero. The few entries
        // near the candidate or the last delay are worked out first, then the whole history runs
        // one branch-free pass and they are put back.
        float* hist = self->histogram;
        // Two windows of at most four entries each, so eight slots are enough.
        int nearIndex[8];
        float nearValue[8];
        int nearCount = 0;
        for (int pass = 0; pass < 2; ++pass) {
            // Each window runs from two below to one above its centre. With candidate 10 and last
            // delay 12, entries 8 to 10 keep their value and 11 to 13 lose decrease. While
            // last_delay is -2 the second window is empty.
            const int from = pass == 0 ? candidate - 2 : self->last_delay - 2;
            for (int i = std::max(from, 0); i <= std::min(from + 3, h - 1); ++i) {
                if (pass == 1 && i >= candidate - 2 && i <= candidate + 1) continue;  // done in pass 0
                const bool nearLast = i >= self->last_delay - 2 && i <= self->last_delay + 1 && i != candidate;
                const bool nearCandidate = i >= candidate - 2 && i <= candidate + 1;
                float v = hist[i];
                if (nearLast) {
                    v -= decrease;
                } else if (!nearCandidate) {
                    v -= depth;
                }
                nearIndex[nearCount] = i;
                nearValue[nearCount] = v < 0.0f ? 0.0f : v;
                ++nearCount;
            }
        }
        for (int i = 0; i < h; ++i) {
            const float v = hist[i] - depth;
            hist[i] = v < 0.0f ? 0.0f : v;
        }
        for (int n = 0; n < nearCount; ++n) hist[nearIndex[n]] = nearValue[n];

        const int d = candidate - self->last_delay;
        // With allowed_offset 0, a candidate 4 blocks longer needs 0.8 of the compared entry's
        // weight (never under 0.5), and one 4 blocks shorter needs 0.45 (never over 1).
        float fraction = 1.0f;
        if (d > self->allowed_offset) {
            fraction = 1.0f - 0.05f * static_cast<float>(d - self->allowed_offset);
            if (fraction < 0.5f) fraction = 0.5f;
        } else if (d < 0) {
            fraction = 0.25f - 0.05f * static_cast<float>(d);
            if (fraction > 1.0f) fraction = 1.0f;
        }
        // Before the first validation this reads entry H, which is 0, so the floor of 1.5 decides.
        float threshold = self->histogram[self->compare_delay] * fraction;
        if (threshold < 1.5f) threshold = 1.5f;
        const bool histogramValid = self->histogram[candidate] >= threshold && self->candidate_hits > 10;
        // A first delay needs either test. A later one needs both, or the histogram test with more
        // weight than last_delay_histogram; that is capped at 250 while entries can reach 3000, so
        // this route stays reachable.
        valid = (self->last_delay < 0 && (instantaneous || histogramValid)) ||
                (instantaneous && histogramValid) ||
                (histogramValid && self->histogram[candidate] > self->last_delay_histogram);
    }

    if (updated && valid) {
        if (candidate != self->last_delay) {
            self->last_delay_histogram =
                self->histogram[candidate] < 250.0f ? self->histogram[candidate] : 250.0f;
            // A longer candidate can win with less weight, say 60 against 100 at fraction 0.5; the
            // old entry is cut to 60 so it keeps no lead. This must run before compare_delay moves
            // to the new delay.
            if (self->histogram[candidate] < self->histogram[self->compare_delay])
                self->histogram[self->compare_delay] = self->histogram[candidate];
        }
        self->last_delay = candidate;
        if (best < self->last_delay_probability) self->last_delay_probability = best;
        self->compare_delay = self->last_delay;
    }
    self->last_best = best;
    self->last_worst = worst;
    return self->last_delay;
}

int AecmaecDelayEstimatorProcess(AecmDelayEstimator* w, const uint16_t* far_spectrum, int far_q,
                                 const uint16_t* near_spectrum, int near_q) {
    if (w == nullptr || w->binary_handle == nullptr) return -1;
    // Thresholds and history advance on every call, so call once per block, in order, even when
    // the far end is silent.
    const uint32_t farWord =
        BinarySpectrumFix(w, far_spectrum, w->mean_far_spectrum, far_q, &w->far_spectrum_initialized);
    const uint32_t nearWord =
        BinarySpectrumFix(w, near_spectrum, w->mean_near_spectrum, near_q, &w->near_spectrum_initialized);
    return ZOFT_iProcessBinarySpectrum(w->binary_handle, farWord, nearWord);
}
