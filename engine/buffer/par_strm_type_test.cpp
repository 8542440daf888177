/*
 * Checks the plain stream type: how it is created, cloned, copied, cleared, compared and printed.
 * Most objects come from the Audio helper, which wraps the raw result in a CRefPtr, so references
 * go back when a test ends. The copy test passes one format back and forth between two objects and
 * clears each in turn, so its steps depend on their order. The last test clones a PCM type and
 * shows that the result belongs to the base class.
 */
#include "engine/buffer/par_strm_type.h"

#include <gtest/gtest.h>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/ref_ptr.h"

namespace {

using TE::CParStrmType;
using TE::CRefPtr;

// CreateAudio hands over a reference with the raw pointer, and Attach takes that one over, so the
// returned pointer is the sole owner.
CRefPtr<CParStrmType> Audio(int type, int rate, int ch, int bits, int duration, int bitRate) {
    CParStrmType* raw = nullptr;
    EXPECT_EQ(CParStrmType::CreateAudio(&raw, type, rate, ch, bits, duration, bitRate), 0);
    CRefPtr<CParStrmType> t;
    t.Attach(raw);
    return t;
}

TEST(CParStrmTypeTest, CreateAndCopy) {
    EXPECT_EQ(CParStrmType::Create(nullptr), static_cast<int>(0x80000001u));
    CRefPtr<CParStrmType> a = Audio(4102, 16000, 1, 16, 200000, 24000);
    a->SetComplexity(3);
    a->SetInternalSampleRate(16000);
    unsigned char* data = nullptr;
    ASSERT_EQ(a->ReallocCodecData(3, &data), 0);
    data[0] = 1;
    data[2] = 3;

    CParStrmType* raw = nullptr;
    ASSERT_EQ(a->Clone(&raw), 0);
    CRefPtr<CParStrmType> b;
    b.Attach(raw);
    EXPECT_EQ(b->Compare(a), 0);
    EXPECT_EQ(b->GetBitRate(), 24000);
    EXPECT_EQ(b->GetDuration(), 200000);
    EXPECT_EQ(b->GetComplexity(), 0);  // not copied
    EXPECT_EQ(b->GetInternalSampleRate(), 0);
    int len = 0;
    unsigned char* copy = nullptr;
    ASSERT_EQ(b->GetCodecData(&len, &copy), 0);
    ASSERT_EQ(len, 3);
    // A different address shows the clone has its own codec buffer, so freeing b's data below
    // leaves a's alone.
    EXPECT_NE(copy, data);
    EXPECT_EQ(copy[2], 3);
    EXPECT_EQ(b->GetCodecData(nullptr, &copy), static_cast<int>(0x80000001u));
    EXPECT_EQ(b->ReallocCodecData(0, nullptr), static_cast<int>(0x80000001u));
    // Length 0 is a valid request that drops the buffer and yields a null pointer; only the
    // missing out pointer above is refused.
    ASSERT_EQ(b->ReallocCodecData(0, &copy), 0);
    EXPECT_EQ(copy, nullptr);

    // A null source succeeds and resets b, so the CopyTo below has to fill every compared field
    // again.
    EXPECT_EQ(b->CopyFrom(nullptr), 0);
    EXPECT_EQ(b->GetCat(), 0);
    EXPECT_EQ(b->GetDetails()->nSampleRate, 0);
    EXPECT_EQ(a->CopyTo(b), 0);
    EXPECT_EQ(b->Compare(a), 0);
    // With a null target it is the source that is emptied, so the remaining checks read b.
    EXPECT_EQ(a->CopyTo(nullptr), 0);  // clears a
    EXPECT_EQ(a->GetType(), 0);

    TE::StrmTypeDetails_t d{};
    EXPECT_EQ(b->GetDetails(&d), 0);
    EXPECT_EQ(d.nSampleRate, 16000);
    EXPECT_EQ(b->GetDetails(nullptr), static_cast<int>(0x80000001u));
    EXPECT_EQ(b->SetDetails(nullptr), static_cast<int>(0x80000001u));
}

TEST(CParStrmTypeTest, Compare) {
    CRefPtr<CParStrmType> base = Audio(4097, 48000, 2, 16, 200000, 0);
    struct Case {
        CRefPtr<CParStrmType> other;
        int expect;
    } cases[] = {
        {Audio(4097, 48000, 2, 16, 100000, 999), 0},  // duration and bit rate do not count
        {Audio(4097, 16000, 2, 16, 200000, 0), 32000}, {Audio(4097, 48000, 1, 16, 200000, 0), 1},
        {Audio(4097, 48000, 2, 24, 200000, 0), -8},    {Audio(4102, 48000, 2, 16, 200000, 0), 1},
    };
    // The result is base minus other for the first difference in rate, channels or bits: 48000 -
    // 16000 = 32000, 2 - 1 = 1, 16 - 24 = -8. A different type gives 1.
    for (const Case& c : cases) EXPECT_EQ(base->Compare(c.other), c.expect);
    CRefPtr<CParStrmType> video = Audio(4097, 48000, 2, 16, 200000, 0);
    video->SetCat(2);
    EXPECT_EQ(base->Compare(video), 1);
    CRefPtr<CParStrmType> video2 = Audio(4097, 8000, 1, 8, 200000, 0);
    video2->SetCat(2);
    EXPECT_EQ(video->Compare(video2), 0);  // non-audio: category and type only
    EXPECT_EQ(video->ToString(), "[CAT_VIDEO : TYPE_PCM : [] ]");
    // Neither number has a name, so both print as unknown; the inner brackets stay empty because
    // the category is not audio.
    video->SetCat(9);
    video->SetType(77);
    EXPECT_EQ(video->ToString(), "[CAT_UNKNOWN : TYPE_UNKNOWN : [] ]");
}

TEST(CParStrmTypeTest, PcmCloneIsPlainType) {
    TE::CPCMStrmType* pcm = nullptr;
    ASSERT_EQ(TE::CPCMStrmType::Create(&pcm, 48000, 2, 16, 200000), 0);
    CRefPtr<TE::CPCMStrmType> holder;
    holder.Attach(pcm);
    CParStrmType* raw = nullptr;
    ASSERT_EQ(pcm->Clone(&raw), 0);
    CRefPtr<CParStrmType> clone;
    clone.Attach(raw);
    // The cast fails because Clone builds a base object, which keeps the derived bit rate as a
    // plain stored value.
    EXPECT_EQ(dynamic_cast<TE::CPCMStrmType*>(raw), nullptr);
    EXPECT_EQ(clone->Compare(pcm), 0);
    EXPECT_EQ(clone->GetBitRate(), 768000);
}

}  // namespace
