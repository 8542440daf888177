#include "platform/resample/filter_bank.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <utility>
#include <vector>

namespace vyx::platform {
namespace {

// Zero crossings of the sinc on each side, counted at the lower of the two rates: sets the
// transition band (about 7.5 % of the lower rate) and the delay (32 samples of the lower rate).
constexpr int32_t kZeroCrossings = 32;
// Cut-off as a fraction of the lower rate: the stop band starts near its Nyquist frequency.
constexpr double kCutoff = 0.46;
// Kaiser window shape: about 80 dB of stop-band rejection.
constexpr double kKaiserBeta = 7.9;

double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

}  // namespace

FilterBank::FilterBank(int32_t inRate, int32_t outRate) {
    const int32_t g = std::gcd(inRate, outRate);
    numerator_ = inRate / g;
    denominator_ = outRate / g;
    const double ratio = static_cast<double>(inRate) / outRate;  // input samples per output
    const double scale = std::max(1.0, ratio);
    taps_ = std::min<int32_t>(static_cast<int32_t>(std::ceil(2 * kZeroCrossings * scale)), kMaxTaps);
    taps_ += taps_ % 2;
    stride_ = (taps_ + kLanes - 1) / kLanes * kLanes;
    tablePhases_ = std::min(denominator_, kMaxTablePhases);
    // Cut-off in cycles per input sample.
    const double fc = kCutoff / scale;
    const double half = taps_ / 2.0;
    const double i0Beta = BesselI0(kKaiserBeta);
    coeffs_.assign(static_cast<size_t>(tablePhases_) * stride_, 0.0f);
    std::vector<float> h(static_cast<size_t>(taps_));
    for (int32_t p = 0; p < tablePhases_; ++p) {
        const double frac = static_cast<double>(p) / tablePhases_;
        float* row = &coeffs_[static_cast<size_t>(p) * stride_];
        double sum = 0.0;
        for (int32_t j = 0; j < taps_; ++j) {
            // Tap j weighs the input sample j samples before the newest one the output needs.
            const double t = j + frac - half;
            const double x = 2.0 * fc * t;
            const double sinc =
                std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double r = t / half;
            const double w =
                std::abs(r) >= 1.0 ? 0.0 : BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0Beta;
            const double v = 2.0 * fc * sinc * w;
            h[static_cast<size_t>(j)] = static_cast<float>(v);
            sum += v;
        }
        // Unity gain at 0 Hz for every phase, so a constant input gives a constant output. Stored
        // oldest sample first, so an output is a plain dot product along the history.
        for (int32_t j = 0; j < taps_; ++j)
            row[taps_ - 1 - j] = static_cast<float>(h[static_cast<size_t>(j)] / sum);
    }
}

const FilterBank* FilterBank::Get(int32_t inRate, int32_t outRate) {
    if (inRate < 8000 || inRate > 192000 || outRate < 8000 || outRate > 192000) return nullptr;
    static std::mutex lock;
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<FilterBank>> banks;
    std::lock_guard guard(lock);
    auto& slot = banks[{inRate, outRate}];
    if (!slot) slot = std::make_unique<FilterBank>(inRate, outRate);
    return slot.get();
}

}  // namespace vyx::platform
