/*
 * Drives the PCM converter through its plain C-style interface, with checks on output sizes,
 * sample values, argument errors and behaviour across calls. Make builds a configured converter
 * that frees itself, Samples supplies constant blocks, and Convert turns vectors into the byte
 * pointers and byte lengths that ConvertProcess takes. Several tests feed consecutive blocks to
 * one converter, because the resampling paths carry history from call to call.
 */
#include "engine/convert/pcm_format_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "testing/signals.h"

namespace {

// The converter is created by a factory function, so the smart pointer hands it back to the
// matching destroy function instead of using delete.
struct ConvDeleter {
    void operator()(TE::CPCMFormatConvert* c) const { DestroyCPCMFormatConvert(c); }
};
using ConvPtr = std::unique_ptr<TE::CPCMFormatConvert, ConvDeleter>;

ConvPtr Make(int inRate, int inCh, int outRate, int outCh) {
    ConvPtr c(CreatePCMFormatConvert());
    EXPECT_EQ(SetConvertFormat(c.get(), inRate, inCh, outRate, outCh), 0);
    return c;
}

std::vector<int16_t> Samples(int count, int16_t value) {
    return std::vector<int16_t>(static_cast<size_t>(count), value);
}

// The whole size of out is offered as room, so a test that needs a tighter limit calls
// ConvertProcess directly.
int Convert(TE::CPCMFormatConvert* c, const std::vector<int16_t>& in, std::vector<int16_t>& out) {
    return ConvertProcess(c, reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(in.size() * 2),
                          reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size() * 2));
}

TEST(PCMFormatConvert, OutputSizesOfEachPipeline) {
    struct Case {
        int inRate, inCh, outRate, outCh, inBytes, outBytes;
    };
    const Case cases[] = {
        {48000, 2, 16000, 1, 3840, 640},   // down-mix, then resample mono
        {16000, 1, 48000, 2, 640, 3840},   // resample mono, then duplicate
        {44100, 1, 48000, 1, 1764, 1920},  // any ratio
        {48000, 2, 48000, 2, 3840, 3840},  // copy
        {48000, 2, 16000, 2, 3840, 1280},  // two-channel resampler
        {8000, 1, 48000, 1, 320, 1920},
    };
    for (const Case& k : cases) {
        ConvPtr c = Make(k.inRate, k.inCh, k.outRate, k.outCh);
        std::vector<int16_t> in = Samples(k.inBytes / 2, 1000);
        std::vector<int16_t> out(8192);
        // Three blocks in a row show that the size is right from the first call and does not drift
        // once there is history: 20 ms at 16000 mono is 640 bytes, and at 48000 stereo 3840.
        for (int block = 0; block < 3; ++block)
            EXPECT_EQ(Convert(c.get(), in, out), k.outBytes)
                << k.inRate << "/" << k.inCh << " -> " << k.outRate << "/" << k.outCh;
    }
}

// (-3 + 0) / 2 must give -1, not -2, and the pairs at full scale show that the sum is formed in
// more than 16 bits before it is halved.
TEST(PCMFormatConvert, StereoToMonoAveragesTowardZero) {
    ConvPtr c = Make(48000, 2, 48000, 1);
    std::vector<int16_t> in{1000, 2000, -3, 0, 32767, 32767, -32768, -32768};
    std::vector<int16_t> out(4);
    ASSERT_EQ(Convert(c.get(), in, out), 8);
    EXPECT_EQ(out, (std::vector<int16_t>{1500, -1, 32767, -32768}));
}

TEST(PCMFormatConvert, ResampledToneKeepsItsLevel) {
    ConvPtr c = Make(16000, 1, 48000, 2);
    const std::vector<int16_t> tone = vyx::testing::Tone(16000, 440.0, 16000, 8000.0);
    std::vector<int16_t> all;
    // One block of 320 samples becomes 960 stereo frames, exactly these 1920 values, so the whole
    // vector can be appended after each call.
    std::vector<int16_t> out(1920);
    for (size_t pos = 0; pos + 320 <= tone.size(); pos += 320) {
        std::vector<int16_t> block(tone.begin() + static_cast<long>(pos),
                                   tone.begin() + static_cast<long>(pos) + 320);
        const int n = Convert(c.get(), block, out);
        ASSERT_EQ(n, 3840);
        all.insert(all.end(), out.begin(), out.end());
    }
    std::vector<int16_t> left;
    // The first 4800 frames, 0.1 s at 48000 Hz, are left out so that the filter's start does not
    // lower the level. The index starts even and steps by 2, so i is a left sample and i + 1 its
    // right partner.
    for (size_t i = 2 * 4800; i < all.size(); i += 2) {
        left.push_back(all[i]);
        EXPECT_EQ(all[i], all[i + 1]);
    }
    // A sine of amplitude 8000 has an RMS of 8000 / sqrt(2), about 5657.
    EXPECT_NEAR(vyx::testing::Rms(left), 8000.0 / std::sqrt(2.0), 300.0);
}

TEST(PCMFormatConvert, PlainInterfaceRejectsMissingArguments) {
    ConvPtr c = Make(48000, 2, 16000, 1);
    uint8_t in[8] = {};
    uint8_t out[8] = {};
    EXPECT_EQ(ConvertProcess(c.get(), in, 8, out, 0), -1);
    EXPECT_EQ(ConvertProcess(c.get(), in, 0, out, 8), -1);
    EXPECT_EQ(ConvertProcess(nullptr, in, 8, out, 8), -1);
    EXPECT_EQ(ConvertProcess(c.get(), nullptr, 8, out, 8), -1);
    EXPECT_EQ(SetConvertFormat(nullptr, 1, 1, 1, 1), -1);
    DestroyCPCMFormatConvert(nullptr);
    // The converter is untouched: a full frame still converts.
    std::vector<int16_t> frame = Samples(1920, 10);
    std::vector<int16_t> o(320);
    EXPECT_EQ(Convert(c.get(), frame, o), 640);
}

TEST(PCMFormatConvert, MonoResamplerNeverWritesPastOutLen) {
    ConvPtr c = Make(16000, 1, 48000, 1);
    std::vector<int16_t> in = Samples(320, 500);
    // Room for half of the 1920-byte result, with a guard region after it.
    std::vector<int16_t> out(960 + 64, 0x5A5A);
    const int rc = ConvertProcess(c.get(), reinterpret_cast<const uint8_t*>(in.data()), 640,
                                  reinterpret_cast<uint8_t*>(out.data()), 960);
    EXPECT_EQ(rc, -1);
    // 960 bytes are 480 samples, so index 480 is the first one outside the room that was offered.
    for (size_t i = 480; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A5A) << i;
}

TEST(PCMFormatConvert, UpMixKeepsWholeSamplesWhenOutLenIsNotWholeFrames) {
    // 16000 mono -> 48000 stereo with room that ends inside a stereo frame: what waits for the
    // next call must stay sample-aligned.
    ConvPtr c = Make(16000, 1, 48000, 2);
    const std::vector<int16_t> in = Samples(320, 1000);
    std::vector<int16_t> out(1920);
    for (int block = 0; block < 4; ++block) ASSERT_EQ(Convert(c.get(), in, out), 3840);
    const int rc = ConvertProcess(c.get(), reinterpret_cast<const uint8_t*>(in.data()), 640,
                                  reinterpret_cast<uint8_t*>(out.data()), 3838);
    // 3838 bytes hold 959 whole stereo frames of 4 bytes, hence 3836.
    EXPECT_EQ(rc, 3836);
    for (int block = 0; block < 2; ++block) {
        ASSERT_GT(Convert(c.get(), in, out), 0);
        // With a constant input, bytes shifted by half a sample would show up at once as values
        // far from 1000.
        for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(out[i], 1000, 20) << block << " " << i;
    }
}

TEST(PCMFormatConvert, ResetResampleWithUnusableRatesDoesNothing) {
    // The negative rate is accepted when the format is set; it shows only in the conversion, which
    // yields 0 bytes.
    ConvPtr c = Make(-16000, 1, 48000, 1);
    c->ResetResample();
    std::vector<int16_t> in = Samples(320, 1);
    std::vector<int16_t> out(960);
    EXPECT_EQ(Convert(c.get(), in, out), 0);
}

TEST(PCMFormatConvert, UnsupportedChannelPairFails) {
    ConvPtr c = Make(48000, 1, 48000, 3);
    std::vector<int16_t> in = Samples(16, 1);
    std::vector<int16_t> out(64);
    EXPECT_EQ(Convert(c.get(), in, out), -1);
}

TEST(PCMFormatConvert, SameFormatAgainChangesNothing) {
    ConvPtr c = Make(48000, 2, 16000, 2);
    std::vector<int16_t> in = Samples(1920, 1000);
    std::vector<int16_t> first(640);
    ASSERT_EQ(Convert(c.get(), in, first), 1280);
    ASSERT_EQ(SetConvertFormat(c.get(), 48000, 2, 16000, 2), 0);
    std::vector<int16_t> second(640);
    // Index 600 is the left sample of frame 300 out of 320. A history cleared by the repeated
    // SetConvertFormat could disturb the start of the block, so the size alone would not prove
    // that nothing changed.
    ASSERT_EQ(Convert(c.get(), in, second), 1280);
    // The history was kept: the settled output of a constant input is that constant.
    EXPECT_NEAR(second[600], 1000, 20);
    c->ResetResample();
    EXPECT_EQ(c->OutRate(), 16000);
}

}  // namespace
