/*
 * Checks the values a PCM stream type derives from its format, and when they are refreshed. A
 * table of formats covers the arithmetic, including substituted defaults and a very long duration.
 * The setter test then changes a single object step by step, so each expected number depends on
 * the calls before it.
 */
#include "engine/buffer/pcm_strm_type.h"

#include <gtest/gtest.h>

#include "engine/buffer/ref_ptr.h"

namespace {

using TE::CPCMStrmType;
using TE::CRefPtr;

CRefPtr<CPCMStrmType> Make(int rate, int ch, int bits, int duration) {
    CPCMStrmType* raw = nullptr;
    EXPECT_EQ(CPCMStrmType::Create(&raw, rate, ch, bits, duration), 0);
    CRefPtr<CPCMStrmType> t;
    t.Attach(raw);
    return t;
}

// In the first row 48000 / 10^7 reduces to 3/625, so 200000 units are 960 samples of 4 bytes, or
// 3840. The zero row is computed as 8000 Hz mono 16-bit: 160 samples of 2 bytes, or 320. In the
// last row 0x7FFFFFFF / 1250 rounds down to 1717986 samples.
TEST(CPCMStrmTypeTest, DerivedValues) {
    struct Case {
        int rate, ch, bits, duration;
        int frame, num, den, align, bitRate;
    } cases[] = {
        {48000, 2, 16, 200000, 3840, 3, 625, 4, 768000},
        {0, 0, 0, 200000, 320, 1, 1250, 2, 128000},
        {44100, 1, 16, 200000, 1764, 441, 100000, 2, 705600},
        {16000, 1, 16, 200000, 640, 1, 625, 2, 256000},
        {8000, 1, 16, 0x7FFFFFFF, 2 * 1717986, 1, 1250, 2, 128000},  // 64-bit path
    };
    for (const Case& c : cases) {
        CRefPtr<CPCMStrmType> t = Make(c.rate, c.ch, c.bits, c.duration);
        EXPECT_EQ(t->GetFrameSize(), c.frame) << c.rate;
        EXPECT_EQ(t->GetNumerator(), c.num) << c.rate;
        EXPECT_EQ(t->GetDenominator(), c.den) << c.rate;
        EXPECT_EQ(t->GetBlockAlign(), c.align) << c.rate;
        EXPECT_EQ(t->GetBitRate(), c.bitRate) << c.rate;
        EXPECT_EQ(t->GetLimitNum(), 0x7FFFFFFF / c.num);
        EXPECT_EQ(t->GetLimitDen(), 0x7FFFFFFF / c.den);
        EXPECT_EQ(t->GetCat(), 1);
        EXPECT_EQ(t->GetType(), 4097);
    }
    // The defaults are used only in the arithmetic; the stored fields keep the zeros they were
    // given.
    CRefPtr<CPCMStrmType> zero = Make(0, 0, 0, 200000);
    EXPECT_EQ(zero->GetDetails()->nSampleRate, 0);
    EXPECT_EQ(zero->GetDetails()->nChannels, 0);
    EXPECT_EQ(zero->GetDetails()->nBitsPerSample, 0);
}

TEST(CPCMStrmTypeTest, ToStringAndNullOut) {
    EXPECT_EQ(Make(48000, 2, 16, 200000)->ToString(), "[CAT_AUDIO : TYPE_PCM : [sr=48000, ch=2, b=16] ]");
    EXPECT_EQ(CPCMStrmType::Create(nullptr), static_cast<int>(0x80000001u));
    EXPECT_EQ(CPCMStrmType::Create(nullptr, 8000, 1, 16, 200000), static_cast<int>(0x80000001u));
    CPCMStrmType* raw = nullptr;
    ASSERT_EQ(CPCMStrmType::Create(&raw), 0);
    CRefPtr<CPCMStrmType> empty;
    empty.Attach(raw);
    // Category 0 is not audio, so the derived values are those of the not-PCM state, with the
    // ratio at 1/1.
    EXPECT_EQ(empty->GetCat(), 0);
    EXPECT_EQ(empty->GetFrameSize(), 0);
    EXPECT_EQ(empty->GetNumerator(), 1);
    EXPECT_EQ(empty->GetDenominator(), 1);
}

TEST(CPCMStrmTypeTest, SettersAndNonPcmType) {
    CRefPtr<CPCMStrmType> t = Make(48000, 2, 16, 200000);
    EXPECT_EQ(t->SetBitRate(1), 0);
    EXPECT_EQ(t->SetComplexity(5), 0);
    EXPECT_EQ(t->SetInternalSampleRate(16000), 0);
    // Still the derived value, although SetBitRate(1) returned success.
    EXPECT_EQ(t->GetBitRate(), 768000);
    EXPECT_EQ(t->GetComplexity(), 0);
    EXPECT_EQ(t->SetDuration(100000), 0);
    // Half the duration gives 480 samples of 4 bytes.
    EXPECT_EQ(t->GetFrameSize(), 1920);
    TE::StrmTypeDetails_t d = {16000, 16, 1, {0, 0, 0, 0}};
    EXPECT_EQ(t->SetDetails(&d), 0);
    // The 10 ms duration set above still applies: 160 samples of 2 bytes.
    EXPECT_EQ(t->GetFrameSize(), 320);
    // The refused call leaves the format as it was, which is why the frame size is still 320
    // below.
    EXPECT_EQ(t->SetDetails(nullptr), static_cast<int>(0x80000001u));

    // SetType only stores; the next update sees a non-PCM type.
    t->SetType(4102);
    EXPECT_EQ(t->GetFrameSize(), 320);
    t->SetDuration(200000);
    EXPECT_EQ(t->GetFrameSize(), 0);
    EXPECT_EQ(t->GetBitRate(), 0);

    EXPECT_EQ(t->Clear(), 0);
    EXPECT_EQ(t->GetFrameSize(), 0);

    CRefPtr<CPCMStrmType> src = Make(44100, 1, 16, 200000);
    // The copy brings category and type along with the format, so t counts as PCM again: 882
    // samples of 2 bytes.
    EXPECT_EQ(t->CopyFrom(src), 0);
    EXPECT_EQ(t->GetFrameSize(), 1764);
}

}  // namespace
