#include "testing/spoken_text.h"

#include <gtest/gtest.h>

#include "testing/signals.h"

namespace vyx::testing {
namespace {

TEST(SpokenText, EspeakSpeechComesAtTheAskedRate) {
    auto speech = SpokenText("Testing one two three.", "en-us", 16000);
    ASSERT_GT(speech.size(), 8000u);  // about a second or more
    EXPECT_LT(speech.size(), 16000u * 4);
    EXPECT_GT(Rms(speech), 300.0);
    EXPECT_TRUE(SpokenText("it's", "en-us", 16000).empty());
    // The same words last as long at any rate: three times the samples at 48 kHz.
    const auto high = SpokenText("Testing one two three.", "en-us", 48000);
    EXPECT_NEAR(static_cast<double>(high.size()) / static_cast<double>(speech.size()), 3.0, 0.01);
}

TEST(SpokenText, ResamplingKeepsToneAndLevel) {
    auto tone = Tone(22050, 1000.0, 22050);
    auto y = ResampleSinc(tone, 22050, 16000);
    ASSERT_EQ(y.size(), 16000u);
    auto ref = Tone(16000, 1000.0, 16000);
    // Same frequency and level: the resampled tone matches a tone made at 16 kHz.
    EXPECT_NEAR(Rms(std::span(y).subspan(100, 15800)), Rms(ref), 100.0);
    EXPECT_GT(SnrDb(std::span(ref).subspan(100, 15000), std::span(y).subspan(100, 15000)), 25.0);

    std::vector<uint8_t> notWav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    int rate = 0;
    EXPECT_TRUE(ParseWav(notWav, &rate).empty());
}

}  // namespace
}  // namespace vyx::testing
