#pragma once
// Streaming sample-rate converter for mono 16-bit PCM (windowed-sinc polyphase filter).
// Plain data with no destructor, so that callers may hold it inside C-style codec states.
#include <cstdint>
#include <span>

#include "platform/resample/filter_bank.h"

namespace vyx::platform {

class Resampler {
public:
    // Sets up conversion from inRate to outRate (Hz, 8000..192000 each) and clears the history;
    // false (and an unusable state) for other rates.
    bool Init(int32_t inRate, int32_t outRate);

    // Clears the filter history and the stream position; keeps the rates.
    void Clear();

    // True after a successful Init.
    bool Ready() const { return bank_ != nullptr; }

    // Output samples the next Process of `inSamples` input samples writes: over the whole stream
    // the output count is ceil(total input x outRate / inRate), so every block whose length is a
    // whole number of 10 ms gives exactly its length at the output rate.
    int32_t OutputCount(int32_t inSamples) const;

    // Converts `in` and writes OutputCount(in.size()) samples to `out`; returns that count,
    // or -1 when the state is not set up or `out` is too small.
    int32_t Process(std::span<const int16_t> in, std::span<int16_t> out);

    // Delay of the filter, in output samples (rounded down).
    int32_t DelayOutputSamples() const;

private:
    static constexpr int32_t kChunk = 480;  // input samples moved into the work buffer at a time

    // Writes the outputs whose newest input sample lies before fill_ to out from `produced` on;
    // returns the new count. One form per instruction set, picked once per process.
    int32_t ProduceScalar(int16_t* out, int32_t produced);
    int32_t ProduceSse2(int16_t* out, int32_t produced);
    int32_t ProduceAvx2(int16_t* out, int32_t produced);
    // Moves to the next output: step + stepFrac / den input samples on.
    void Advance(int32_t step, int32_t stepFrac, int32_t den) {
        phase_ += stepFrac;
        index_ += step;
        if (phase_ >= den) {
            phase_ -= den;
            ++index_;
        }
    }

    const FilterBank* bank_;
    int32_t inRate_;
    int32_t outRate_;
    int32_t fill_;      // samples in history_
    int32_t index_;     // position in history_ of the newest input sample the next output needs
    int32_t phase_;     // fractional position of the next output, in 1/Denominator() input samples
    int64_t inTotal_;   // input samples since Init/Clear, modulo Numerator() cycles
    int64_t outTotal_;  // output samples since Init/Clear, same cycle
    // Inputs as floats; the vector kernels read up to kLanes - 1 entries past the newest (always
    // finite: cleared or earlier samples) and weigh them by zero.
    float history_[FilterBank::kMaxTaps + kChunk + FilterBank::kLanes];
};

}  // namespace vyx::platform
