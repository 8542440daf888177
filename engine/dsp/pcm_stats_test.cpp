#include "engine/dsp/pcm_stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using TE::dsp::MeasurePcm;
using TE::dsp::PcmStats;

// Both forms against plain sums: full-scale frames (two samples of -32768 squared fill 31 bits),
// every tail length around the eight-sample step, the extreme only in the tail, and a floor above
// or below the frame's own peak.
TEST(PcmStats, EnergyAndPeakMatchThePlainSums) {
    std::vector<std::vector<int16_t>> frames;
    frames.push_back(std::vector<int16_t>(960, -32768));
    frames.push_back(std::vector<int16_t>(960, 32767));
    uint32_t seed = 12345;
    for (int n : {1, 3, 7, 8, 9, 15, 16, 17, 479, 960, 1919}) {
        std::vector<int16_t> f(static_cast<size_t>(n));
        for (int16_t& v : f) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int16_t>(seed >> 16);
        }
        frames.push_back(f);
    }
    frames.back()[1918] = -32768;  // the extreme only in the tail
    frames.push_back({0, 0, 0, 0, 0, 0, 0, 0, 0, -5});
    for (const std::vector<int16_t>& f : frames) {
        int64_t energy = 0;
        int peak = 0;
        for (int16_t v : f) {
            energy += static_cast<int32_t>(v) * v;
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        }
        const int n = static_cast<int>(f.size());
        const PcmStats got = MeasurePcm<true>(f.data(), n);
        EXPECT_EQ(got.energy, energy) << n;
        EXPECT_EQ(got.peak, peak) << n;
        const PcmStats peakOnly = MeasurePcm<false>(f.data(), n);
        EXPECT_EQ(peakOnly.peak, peak) << n;
        EXPECT_EQ(peakOnly.energy, 0) << n;
        for (int floor : {peak - 1, peak + 1})
            EXPECT_EQ(MeasurePcm<false>(f.data(), n, floor).peak, std::max(peak, floor)) << n;
    }
    EXPECT_EQ(MeasurePcm<true>(nullptr, 0).energy, 0);
}

}  // namespace
