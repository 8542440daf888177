/*
 * Tests the sample conversion at two levels: the static loops with single values and loud input,
 * and Convert with matching and mismatched byte counts.
 */
#include "platform/audio/sample_converter.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/audio_types.h"

namespace vyx::platform::audio {
namespace {

TEST(SampleConverterTest, ConvertsBothWaysWithFullScaleAndClamping) {
    const struct {
        int16_t pcm;
        float value;
    } rows[] = {{0, 0.0f}, {16384, 0.5f}, {-32768, -1.0f}, {-16384, -0.5f}, {1, 1.0f / 32768}};
    // Going there and back must return the exact integer: 16384 becomes 0.5, and 0.5 * 32768 is
    // 16384 again. The start values 9 and 7 match no row, so a conversion that writes nothing
    // fails.
    for (const auto& row : rows) {
        float f = 9.0f;
        SampleConverter::Int16ToFloat({&row.pcm, 1}, {&f, 1});
        EXPECT_FLOAT_EQ(f, row.value) << row.pcm;
        int16_t back = 7;
        SampleConverter::FloatToInt16({&f, 1}, {&back, 1});
        EXPECT_EQ(back, row.pcm);
    }
    // Full scale and beyond saturate instead of wrapping around.
    const float loud[] = {1.0f, 1.7f, -3.0f};
    int16_t out[3] = {};
    SampleConverter::FloatToInt16(loud, out);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -32768);
}

TEST(SampleConverterTest, BufferSizesMustMatchTheConversion) {
    const SampleConverter toFloat(SampleConverter::Kind::kInt16ToFloat);
    const SampleConverter toPcm(SampleConverter::Kind::kFloatToInt16);
    std::vector<int16_t> pcm = {100, -200, 300, -400};
    std::vector<float> f(4);
    EXPECT_EQ(toFloat.Convert(pcm.data(), 8, f.data(), 16), kOk);
    EXPECT_FLOAT_EQ(f[3], -400.0f / 32768);
    std::vector<int16_t> back(4);
    EXPECT_EQ(toPcm.Convert(f.data(), 16, back.data(), 8), kOk);
    EXPECT_EQ(back, pcm);

    // Four 16-bit samples need 16 bytes of float, so 12 is refused. Seven bytes end in half a
    // sample, although 14 is exactly twice that. Four floats need exactly 8 bytes, so too large an
    // output is refused as well.
    EXPECT_EQ(toFloat.Convert(pcm.data(), 8, f.data(), 12), kErrBadArgument);
    EXPECT_EQ(toFloat.Convert(pcm.data(), 7, f.data(), 14), kErrBadArgument);
    EXPECT_EQ(toPcm.Convert(f.data(), 16, back.data(), 16), kErrBadArgument);
    EXPECT_EQ(toPcm.Convert(nullptr, 16, back.data(), 8), kErrBadArgument);
}

}  // namespace
}  // namespace vyx::platform::audio
