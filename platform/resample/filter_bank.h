#pragma once
// Windowed-sinc polyphase filter banks for one pair of sample rates, built once and shared.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyx::platform {

class FilterBank {
public:
    // The shared bank for converting inRate to outRate (Hz, both 8000..192000); built on first
    // use and kept for the life of the process; null for rates outside the range.
    static const FilterBank* Get(int32_t inRate, int32_t outRate);

    // Builds the bank (use Get; public for the cache's make_unique).
    FilterBank(int32_t inRate, int32_t outRate);

    // Coefficients of the phase nearest to `phase` / `Denominator()` of an input sample, oldest input
    // sample first: entry k weighs the input sample Taps() - 1 - k samples before the newest one the
    // output needs. The row holds Stride() entries; those from Taps() on are zero.
    const float* Phase(int32_t phase) const {
        return &coeffs_[static_cast<size_t>(static_cast<int64_t>(phase) * tablePhases_ / denominator_) *
                        stride_];
    }

    int32_t Taps() const { return taps_; }                   // taps per phase (input samples)
    int32_t Stride() const { return stride_; }               // Taps() rounded up to kLanes
    int32_t Numerator() const { return numerator_; }         // input samples per Denominator() outputs
    int32_t Denominator() const { return denominator_; }     // outputs per Numerator() input samples
    int32_t DelayInputSamples() const { return taps_ / 2; }  // group delay, in input samples

    static constexpr int32_t kMaxTaps = 768;          // longest filter, in input samples
    static constexpr int32_t kLanes = 8;              // rows are padded to whole vectors of this many
    static constexpr int32_t kMaxTablePhases = 1024;  // larger phase counts round to the nearest of these

private:
    int32_t numerator_;    // inRate / gcd
    int32_t denominator_;  // outRate / gcd
    int32_t taps_;
    int32_t stride_;
    int32_t tablePhases_;        // min(denominator_, kMaxTablePhases)
    std::vector<float> coeffs_;  // tablePhases_ rows of stride_ coefficients
};

}  // namespace vyx::platform
