/*
 * Checks the delay lines across block boundaries, in place and at length 0, and the two buffer
 * reads when too few samples are held. The records start zeroed, so a new line first gives
 * silence, and later expectations depend on the state left by earlier calls.
 */
#include "engine/dsp/delay_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

TEST(Delay, OutputsHistoryThenTheBlock) {
    auto m = std::make_unique<VYX_Delay_memory>();
    m->length = 20;
    std::vector<int16_t> first(160), second(160), out(160);
    std::iota(first.begin(), first.end(), 1);
    std::iota(second.begin(), second.end(), 1001);
    VYX_DelayRun_API(m.get(), first.data(), 160, out.data());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[i], 0);
    for (int i = 20; i < 160; ++i) EXPECT_EQ(out[i], first[i - 20]);
    // In place, and short blocks keep the line continuous.
    VYX_DelayRun_API(m.get(), second.data(), 5, second.data());
    // The first block left its last 20 samples, 141 to 160, as history, so a block of 5 gets the
    // oldest five.
    EXPECT_EQ(second[0], 141);
    EXPECT_EQ(second[4], 145);

    m->length = 0;
    std::vector<int16_t> copy(4);
    VYX_DelayRun_API(m.get(), first.data(), 4, copy.data());
    EXPECT_EQ(copy, std::vector<int16_t>(first.begin(), first.begin() + 4));

    VYX_DelayInt_memory mi{};
    mi.length = 2;
    int32_t xi[3] = {70000, 2, 3}, yi[3];
    VYX_DelayIntRun_API(&mi, xi, 3, yi);
    // 70000 does not fit in 16 bits, so this also shows the samples stay 32-bit.
    EXPECT_EQ(yi[2], 70000);
}

TEST(Reframe, TakesFromTheFrontOnlyWhenEnoughIsBuffered) {
    auto b = std::make_unique<VYX_Reframe_buffer>();
    std::iota(b->samples, b->samples + 100, 1);
    b->count = 100;
    // The filler 9 tells an untouched output from a zeroed one.
    std::vector<int16_t> out(160, 9);
    EXPECT_EQ(VYX_putoutAPI_ForReframe(b.get(), out.data(), 160), 0);
    EXPECT_EQ(out, std::vector<int16_t>(160, 9));
    EXPECT_EQ(VYX_putoutAPI_ForReframe_0(b.get(), out.data(), 160), 0);
    EXPECT_EQ(out, std::vector<int16_t>(160, 0));
    EXPECT_EQ(VYX_putoutAPI_ForReframe(b.get(), out.data(), 60), 1);
    EXPECT_EQ(out[59], 60);
    EXPECT_EQ(b->count, 40);
    EXPECT_EQ(b->samples[0], 61);
}

}  // namespace
