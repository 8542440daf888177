#include "platform/resample/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vyx::platform {

static_assert(std::is_trivially_copyable_v<Resampler>, "codec states hold the resampler as plain bytes");

bool Resampler::Init(int32_t inRate, int32_t outRate) {
    bank_ = FilterBank::Get(inRate, outRate);
    inRate_ = inRate;
    outRate_ = outRate;
    Clear();
    return bank_ != nullptr;
}

namespace {

enum class Kernel { kScalar, kSse2, kAvx2 };

Kernel PickKernel() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Kernel::kAvx2;
    return Kernel::kSse2;
#else
    return Kernel::kScalar;
#endif
}

}  // namespace

void Resampler::Clear() {
    // Every entry finite, since the vector kernels read a few past the newest sample.
    std::fill(std::begin(history_), std::end(history_), 0.0f);
    fill_ = 0;
    index_ = 0;
    phase_ = 0;
    inTotal_ = 0;
    outTotal_ = 0;
    if (!bank_) return;
    // Silence before the stream starts fills the filter's history.
    fill_ = bank_->Taps() - 1;
    index_ = fill_;
}

int32_t Resampler::OutputCount(int32_t inSamples) const {
    if (!bank_ || inSamples <= 0) return 0;
    const int64_t num = bank_->Numerator();
    const int64_t den = bank_->Denominator();
    const int64_t total = inTotal_ + inSamples;
    return static_cast<int32_t>((total * den + num - 1) / num - outTotal_);
}

int32_t Resampler::DelayOutputSamples() const {
    if (!bank_) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(bank_->DelayInputSamples()) * outRate_ / inRate_);
}

// Each output is the dot product of its phase's row with the Taps() input samples that end at the
// newest one it needs (history_[index_]); then the stream advances by Numerator() / Denominator()
// input samples.
// Each output is the dot product of its phase's row with the Taps() input samples that end at the
// newest one it needs (history_[index_]).
int32_t Resampler::ProduceScalar(int16_t* out, int32_t produced) {
    const int32_t taps = bank_->Taps(), den = bank_->Denominator();
    const int32_t step = bank_->Numerator() / den, stepFrac = bank_->Numerator() % den;
    while (index_ < fill_) {
        const float* h = bank_->Phase(phase_);
        const float* x = &history_[index_ - taps + 1];
        float acc = 0.0f;
        for (int32_t k = 0; k < taps; ++k) acc += h[k] * x[k];
        out[produced++] = static_cast<int16_t>(std::clamp(std::lrint(acc), -32768L, 32767L));
        Advance(step, stepFrac, den);
    }
    return produced;
}

#if defined(__x86_64__)
int32_t Resampler::ProduceSse2(int16_t* out, int32_t produced) {
    const int32_t taps = bank_->Taps(), stride = bank_->Stride(), den = bank_->Denominator();
    const int32_t step = bank_->Numerator() / den, stepFrac = bank_->Numerator() % den;
    while (index_ < fill_) {
        const float* h = bank_->Phase(phase_);
        const float* x = &history_[index_ - taps + 1];
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
        for (int32_t k = 0; k < stride; k += 8) {
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(h + k), _mm_loadu_ps(x + k)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(h + k + 4), _mm_loadu_ps(x + k + 4)));
        }
        __m128 sum = _mm_add_ps(a0, a1);
        sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
        sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
        sum = _mm_min_ss(_mm_max_ss(sum, _mm_set_ss(-32768.0f)), _mm_set_ss(32767.0f));
        out[produced++] = static_cast<int16_t>(_mm_cvtss_si32(sum));  // rounds to nearest, as lrint
        Advance(step, stepFrac, den);
    }
    return produced;
}

namespace {

// The rounded, saturated sum of a's eight lanes.
__attribute__((target("avx2,fma"))) inline int16_t SumToSample(__m256 a) {
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    sum = _mm_min_ss(_mm_max_ss(sum, _mm_set_ss(-32768.0f)), _mm_set_ss(32767.0f));
    return static_cast<int16_t>(_mm_cvtss_si32(sum));
}

}  // namespace

__attribute__((target("avx2,fma"))) int32_t Resampler::ProduceAvx2(int16_t* out, int32_t produced) {
    const int32_t taps = bank_->Taps(), stride = bank_->Stride(), den = bank_->Denominator();
    const int32_t step = bank_->Numerator() / den, stepFrac = bank_->Numerator() % den;
    if (bank_->Numerator() == 1 && stride == 64) {
        // Up by a whole factor (a call's 16 kHz senders to the 48 kHz mix): every phase in turn
        // weighs the same 64 input samples, so they are loaded once for all of them.
        while (index_ < fill_) {
            const float* x = &history_[index_ - taps + 1];
            const __m256 x0 = _mm256_loadu_ps(x), x1 = _mm256_loadu_ps(x + 8), x2 = _mm256_loadu_ps(x + 16),
                         x3 = _mm256_loadu_ps(x + 24), x4 = _mm256_loadu_ps(x + 32),
                         x5 = _mm256_loadu_ps(x + 40), x6 = _mm256_loadu_ps(x + 48),
                         x7 = _mm256_loadu_ps(x + 56);
            for (; phase_ < den; ++phase_) {
                const float* h = bank_->Phase(phase_);
                __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(h), x0);
                __m256 a1 = _mm256_mul_ps(_mm256_loadu_ps(h + 8), x1);
                a0 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 16), x2, a0);
                a1 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 24), x3, a1);
                a0 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 32), x4, a0);
                a1 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 40), x5, a1);
                a0 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 48), x6, a0);
                a1 = _mm256_fmadd_ps(_mm256_loadu_ps(h + 56), x7, a1);
                out[produced++] = SumToSample(_mm256_add_ps(a0, a1));
            }
            phase_ = 0;
            ++index_;
        }
        return produced;
    }
    if (den == 1 && stride % 16 == 0) {
        // Down by a whole factor (48 kHz to a call's 16 kHz): one phase, so four outputs at a time
        // share its coefficient loads; what is left goes one at a time below.
        const float* h = bank_->Phase(0);
        while (index_ + 3 * step < fill_) {
            const float* x = &history_[index_ - taps + 1];
            __m256 a[8] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                           _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                           _mm256_setzero_ps(), _mm256_setzero_ps()};
            for (int32_t k = 0; k < stride; k += 16) {
                const __m256 h0 = _mm256_loadu_ps(h + k), h1 = _mm256_loadu_ps(h + k + 8);
                for (int j = 0; j < 4; ++j) {
                    const float* xj = x + j * step + k;
                    a[2 * j] = _mm256_fmadd_ps(h0, _mm256_loadu_ps(xj), a[2 * j]);
                    a[2 * j + 1] = _mm256_fmadd_ps(h1, _mm256_loadu_ps(xj + 8), a[2 * j + 1]);
                }
            }
            for (int j = 0; j < 4; ++j) out[produced++] = SumToSample(_mm256_add_ps(a[2 * j], a[2 * j + 1]));
            index_ += 4 * step;
        }
    }
    while (index_ < fill_) {
        const float* h = bank_->Phase(phase_);
        const float* x = &history_[index_ - taps + 1];
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        int32_t k = 0;
        for (; k + 16 <= stride; k += 16) {
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(h + k), _mm256_loadu_ps(x + k), a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(h + k + 8), _mm256_loadu_ps(x + k + 8), a1);
        }
        if (k < stride) a0 = _mm256_fmadd_ps(_mm256_loadu_ps(h + k), _mm256_loadu_ps(x + k), a0);
        out[produced++] = SumToSample(_mm256_add_ps(a0, a1));
        Advance(step, stepFrac, den);
    }
    return produced;
}
#else
int32_t Resampler::ProduceSse2(int16_t* out, int32_t produced) {
    return ProduceScalar(out, produced);
}
int32_t Resampler::ProduceAvx2(int16_t* out, int32_t produced) {
    return ProduceScalar(out, produced);
}
#endif

int32_t Resampler::Process(std::span<const int16_t> in, std::span<int16_t> out) {
    if (!bank_) return -1;
    const int32_t expected = OutputCount(static_cast<int32_t>(in.size()));
    if (static_cast<int32_t>(out.size()) < expected) return -1;
    const int32_t taps = bank_->Taps();
    const int32_t num = bank_->Numerator();
    const int32_t den = bank_->Denominator();
    int32_t produced = 0;
    size_t consumed = 0;
    while (consumed < in.size()) {
        const size_t chunk = std::min<size_t>(kChunk, in.size() - consumed);
        for (size_t i = 0; i < chunk; ++i) history_[fill_ + i] = in[consumed + i];
        fill_ += static_cast<int32_t>(chunk);
        consumed += chunk;
        static const Kernel kernel = PickKernel();
        switch (kernel) {
            case Kernel::kAvx2:
                produced = ProduceAvx2(out.data(), produced);
                break;
            case Kernel::kSse2:
                produced = ProduceSse2(out.data(), produced);
                break;
            case Kernel::kScalar:
                produced = ProduceScalar(out.data(), produced);
                break;
        }
        // Keep only the history the next output needs.
        const int32_t drop = std::min(index_ - (taps - 1), fill_);
        if (drop > 0) {
            std::memmove(history_, history_ + drop, sizeof(float) * static_cast<size_t>(fill_ - drop));
            fill_ -= drop;
            index_ -= drop;
        }
    }
    inTotal_ += static_cast<int64_t>(in.size());
    outTotal_ += produced;
    // Both totals restart together after every whole cycle of the ratio, so they never overflow.
    if (inTotal_ % num == 0 && outTotal_ % den == 0 && inTotal_ / num == outTotal_ / den) {
        inTotal_ = 0;
        outTotal_ = 0;
    }
    return produced;
}

}  // namespace vyx::platform
