#include "platform/resample/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vyx::platform {

static_assert(std::is_trivially_copyable_v<Resampler>, "codec states hold the resampler as plain bytes");

bool Resampler::Init(int32_t inRate, int32_t outRate) {
    bank_ = FilterBank::Get(inRate, outRate);
    inRate_ = inRate;
    outRate_ = outRate;
    Clear();
    return bank_ != nullptr;
}

void Resampler::Clear() {
    fill_ = 0;
    index_ = 0;
    phase_ = 0;
    inTotal_ = 0;
    outTotal_ = 0;
    if (!bank_) return;
    // Silence before the stream starts fills the filter's history.
    fill_ = bank_->Taps() - 1;
    std::fill_n(history_, fill_, 0.0f);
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

int32_t Resampler::Process(std::span<const int16_t> in, std::span<int16_t> out) {
    if (!bank_) return -1;
    const int32_t expected = OutputCount(static_cast<int32_t>(in.size()));
    if (static_cast<int32_t>(out.size()) < expected) return -1;
    const int32_t taps = bank_->Taps();
    const int32_t num = bank_->Numerator();
    const int32_t den = bank_->Denominator();
    const int32_t step = num / den;
    const int32_t stepFrac = num % den;
    int32_t produced = 0;
    size_t consumed = 0;
    while (consumed < in.size()) {
        const size_t chunk = std::min<size_t>(kChunk, in.size() - consumed);
        for (size_t i = 0; i < chunk; ++i) history_[fill_ + i] = in[consumed + i];
        fill_ += static_cast<int32_t>(chunk);
        consumed += chunk;
        while (index_ < fill_) {
            const float* h = bank_->Phase(phase_);
            const float* x = &history_[index_];
            float acc = 0.0f;
            for (int32_t j = 0; j < taps; ++j) acc += h[j] * x[-j];
            out[produced++] = static_cast<int16_t>(std::clamp(std::lrint(acc), -32768L, 32767L));
            phase_ += stepFrac;
            index_ += step;
            if (phase_ >= den) {
                phase_ -= den;
                ++index_;
            }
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
