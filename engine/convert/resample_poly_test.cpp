/*
 * Tests the polyphase resampler against its own filter tables, a simple reference loop and a split
 * run, and ends with a short test of the channel mixer. The states are used as a caller would use
 * them: initialise, process, then read back how many input bytes are left. The expected counts
 * follow from the 256-sample window and the reduced ratio P:Q.
 */
#include "engine/convert/resample_poly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "engine/convert/dmix.h"

namespace {

TEST(ResamplePoly, InitChoosesTheReducedRatioTable) {
    TE::resample_state s;
    ASSERT_EQ(TE::resample_init(&s, 2, 16000, 48000), 0);
    ASSERT_NE(s.filter, nullptr);
    EXPECT_EQ(std::string(s.filter->name), "FILTER_I1O3B12N256");
    EXPECT_EQ(s.P, 1);
    EXPECT_EQ(s.Q, 3);
    // 255 frames of history x 2 channels x 2 bytes.
    EXPECT_EQ(TE::resample_src_size(&s), 1020);

    // The same state is initialised again on purpose: a failed call must replace the usable setup
    // from before, not leave it in force.
    EXPECT_EQ(TE::resample_init(&s, 3, 16000, 48000), -1);
    EXPECT_EQ(s.mark, TE::RESAMPLE_INVALID);
    uint8_t in[1024] = {};
    uint8_t out[64];
    int left = 0;
    EXPECT_EQ(TE::resample_process(&s, in, 1024, &left, out, 64), -1);

    // 44100:48000 has no table: the state stays valid but produces nothing.
    EXPECT_EQ(TE::resample_init(&s, 1, 44100, 48000), -1);
    EXPECT_EQ(TE::resample_process(&s, in, 1024, &left, out, 64), 0);
    EXPECT_EQ(left, 1024);
}

// Each phase is summed separately, since one phase with a different gain would disturb only every
// Qth output and could hide in an average.
TEST(ResamplePoly, EveryPhaseHasUnityGainAtZeroHz) {
    for (const TE::resample_filter& f : TE::resample_filters()) {
        for (int o = 0; o < f.Q; ++o) {
            const float* h = f.coeffs + static_cast<size_t>(o) * f.taps;
            EXPECT_NEAR(std::accumulate(h, h + f.taps, 0.0), 1.0, 1e-4) << f.name;
        }
    }
}

TEST(ResamplePoly, ConstantInputGivesConstantOutputAndKeepsTheTail) {
    struct Case {
        int type, in, out;
    };
    for (const Case& k : {Case{1, 8000, 48000}, Case{2, 48000, 16000}, Case{1, 16000, 8000}}) {
        TE::resample_state s;
        ASSERT_EQ(TE::resample_init(&s, k.type, k.in, k.out), 0);
        // 600 frames leave room for many window positions but fit in a single conversion block.
        std::vector<int16_t> in(static_cast<size_t>(k.type) * 600, 1000);
        std::vector<int16_t> out(8192);
        int unconsumed = 0;
        const int inBytes = static_cast<int>(in.size() * 2);
        const int n =
            TE::resample_process(&s, reinterpret_cast<uint8_t*>(in.data()), inBytes, &unconsumed,
                                 reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size() * 2));
        ASSERT_GT(n, 0);
        // The tail kept for the next call holds at least the filter's history.
        EXPECT_GE(unconsumed, TE::resample_src_size(&s) - 2 * k.type * (s.P - 1));
        EXPECT_LE(unconsumed, inBytes);
        const int consumedFrames = (inBytes - unconsumed) / (2 * k.type);
        // At 16000 to 8000 the windows start at 0, 2, and so on up to 344: 173 outputs, 346 frames
        // consumed and 254 left. That is one frame less than the 255 of history, because the last
        // step jumps two frames.
        EXPECT_EQ(n / (2 * k.type), consumedFrames * k.out / k.in);
        for (int i = 0; i < n / 2; ++i) ASSERT_NEAR(out[static_cast<size_t>(i)], 1000, 2) << i;
    }
}

// The straightforward form of the filter: every output is the sum over its 256 input samples
// times the taps of its phase, accumulated one by one.
std::vector<int16_t> ReferenceResample(const std::vector<int16_t>& in, int ch,
                                       const TE::resample_state& init) {
    // Reads the phase from the state but keeps its own copy, so the caller's state is not
    // advanced.
    std::vector<int16_t> out;
    const int d = static_cast<int>(in.size()) / ch;
    int pos = 0;
    int o = init.phase;
    while (pos + TE::RESAMPLE_TAPS <= d) {
        const float* h = init.filter->coeffs + static_cast<size_t>(o) * TE::RESAMPLE_TAPS;
        for (int c = 0; c < ch; ++c) {
            float y = 0.0f;
            for (int i = 0; i < TE::RESAMPLE_TAPS; ++i)
                y += static_cast<float>(in[static_cast<size_t>((pos + i) * ch + c)]) * h[i];
            // Clips first and then cuts off the fraction, as the tested code does; rounding here
            // would make the two differ by design.
            out.push_back(static_cast<int16_t>(y > 32767.0f ? 32767.0f : y < -32768.0f ? -32768.0f : y));
        }
        o += init.p_mod_q;
        pos += init.p_div_q;
        if (o >= init.Q) {
            o -= init.Q;
            ++pos;
        }
    }
    return out;
}

TEST(ResamplePoly, MatchesTheStraightforwardFilterOnLongAndLoudInput) {
    struct Case {
        int type, in, out, frames;
    };
    // Inputs longer than one conversion block, loud enough to clip, every table.
    for (const Case& k :
         {Case{1, 16000, 48000, 5000}, Case{2, 16000, 48000, 3000}, Case{1, 8000, 48000, 2500},
          Case{2, 16000, 32000, 2600}, Case{1, 48000, 16000, 7000}, Case{2, 48000, 24000, 4100},
          Case{1, 48000, 8000, 9000}}) {
        TE::resample_state s;
        ASSERT_EQ(TE::resample_init(&s, k.type, k.in, k.out), 0);
        std::vector<int16_t> in(static_cast<size_t>(k.type * k.frames));
        uint32_t seed = 12345;
        for (size_t i = 0; i < in.size(); ++i) {
            // The unsigned product wraps, which gives the same sequence on every run. The top 12
            // bits less 2048 add noise from -2048 to 2047, so the input peaks below 32767 and its
            // cast stays in range; clipping can arise only in the filter.
            seed = seed * 1664525u + 1013904223u;
            // A tone near full scale plus noise, so some outputs clip.
            in[i] = static_cast<int16_t>(30000.0 * std::sin(0.05 * static_cast<double>(i / k.type)) +
                                         static_cast<double>(static_cast<int>(seed >> 20) - 2048));
        }
        // Must run before resample_process, which moves the phase in s that the reference starts
        // from.
        const std::vector<int16_t> want = ReferenceResample(in, k.type, s);
        // The 64 spare samples keep the output room from being what stops the run, so one frame
        // too many would show in n.
        std::vector<int16_t> got(want.size() + 64);
        int unconsumed = 0;
        const int n = TE::resample_process(
            &s, reinterpret_cast<uint8_t*>(in.data()), static_cast<int>(in.size() * 2), &unconsumed,
            reinterpret_cast<uint8_t*>(got.data()), static_cast<int>(got.size() * 2));
        ASSERT_EQ(n, static_cast<int>(want.size() * 2)) << k.in << "->" << k.out;
        int maxDiff = 0;
        for (size_t i = 0; i < want.size(); ++i) maxDiff = std::max(maxDiff, std::abs(got[i] - want[i]));
        // The two forms add the products in different orders. A tiny float difference near a whole
        // number can turn into a step of 1 once the fraction is cut off.
        EXPECT_LE(maxDiff, 1) << k.in << "->" << k.out << " x" << k.type;
    }
}

TEST(ResamplePoly, ShortOutputBufferStopsAtAWholeFrameAndResumesInPhase) {
    TE::resample_state whole;
    TE::resample_state parts;
    ASSERT_EQ(TE::resample_init(&whole, 2, 16000, 48000), 0);
    ASSERT_EQ(TE::resample_init(&parts, 2, 16000, 48000), 0);
    std::vector<int16_t> in(2 * 1000);
    // The values run from -10000 to 9999 and do not repeat within these 2000 samples, so a resume
    // at the wrong frame or phase cannot match by chance.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    // 1000 input frames allow 745 window positions with 3 outputs each, 2235 stereo frames or 4470
    // values, so this buffer does not limit the run.
    std::vector<int16_t> all(6000);
    int left = 0;
    const int n =
        TE::resample_process(&whole, reinterpret_cast<uint8_t*>(in.data()), static_cast<int>(in.size() * 2),
                             &left, reinterpret_cast<uint8_t*>(all.data()), static_cast<int>(all.size() * 2));
    // 101 stereo frames fit in 406 bytes; the rest of the input is handed back.
    std::vector<int16_t> first(203);
    int rest = 0;
    const int m =
        TE::resample_process(&parts, reinterpret_cast<uint8_t*>(in.data()), static_cast<int>(in.size() * 2),
                             &rest, reinterpret_cast<uint8_t*>(first.data()), 406);
    ASSERT_EQ(m, 404);
    // 101 outputs at 1:3 are 33 full rounds of three phases plus 2, so 33 frames or 132 bytes are
    // used and the second call must start in phase 2.
    const int used = static_cast<int>(in.size() * 2) - rest;
    std::vector<int16_t> second(6000);
    int left2 = 0;
    const int m2 =
        TE::resample_process(&parts, reinterpret_cast<uint8_t*>(in.data()) + used, rest, &left2,
                             reinterpret_cast<uint8_t*>(second.data()), static_cast<int>(second.size() * 2));
    ASSERT_EQ(m + m2, n);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 202, all.begin()));
    // The first call wrote 202 values, so the second one has to continue at index 202 of the
    // undivided run, sample for sample.
    EXPECT_TRUE(std::equal(second.begin(), second.begin() + m2 / 2, all.begin() + 202));
}

TEST(Dmix, MonoStereoFunctions) {
    TE::dmix_state st;
    TE::dmix_configure(&st, 1, 2);
    const int16_t mono[2] = {7, -9};
    int16_t stereo[4];
    // The length passed in is that of the source: 4 bytes of mono become 8 bytes of stereo.
    EXPECT_EQ(st.mix(&st, reinterpret_cast<const uint8_t*>(mono), reinterpret_cast<uint8_t*>(stereo), 4), 8);
    EXPECT_EQ(stereo[0], 7);
    EXPECT_EQ(stereo[1], 7);
    EXPECT_EQ(stereo[3], -9);
    // Size conversion goes both ways: here 8 stereo bytes lead back to 4 mono bytes, below 8
    // stereo bytes lead forward to 4.
    EXPECT_EQ(st.to_src_size(&st, 8), 4);
    TE::dmix_configure(&st, 2, 1);
    EXPECT_EQ(st.to_dst_size(&st, 8), 4);
    // A channel pair without a mixing function leaves mix null, so callers have to test it before
    // the call.
    TE::dmix_configure(&st, 2, 3);
    EXPECT_EQ(st.mix, nullptr);
}

}  // namespace
