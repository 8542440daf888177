/*
 * Checks how the format list picks entries, numbers them, tests membership and sizes frames. Pcm
 * builds the preferred types and Pick reduces a GetType result to a rate and channel pair, so each
 * expectation reads as a table entry. The tables are static because the list keeps only a pointer
 * to them.
 */
#include "engine/buffer/pcm_strm_type_list.h"

#include <gtest/gtest.h>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/ref_ptr.h"

namespace {

using TE::CParStrmType;
using TE::CPCMStrmTypeList;
using TE::CRefPtr;
using TE::PCMTypeEntry_t;

CRefPtr<CParStrmType> Pcm(int rate, int ch) {
    TE::CPCMStrmType* raw = nullptr;
    TE::CPCMStrmType::Create(&raw, rate, ch, 16, 200000);
    CRefPtr<CParStrmType> t;
    t.Attach(raw);
    return t;
}

// The chosen entry as {rate, channels}, or {-rc, 0} when GetType fails.
std::pair<int, int> Pick(const CPCMStrmTypeList& list, int index, CParStrmType* preferred) {
    CParStrmType* raw = nullptr;
    int rc = list.GetType(index, &raw, preferred);
    // Negating the code keeps a failure apart from any real entry: an index past the end shows up
    // as {-3, 0}.
    if (rc != 0) return {-rc, 0};
    CRefPtr<CParStrmType> t;
    t.Attach(raw);
    // Checked on every successful pick, since the table itself holds neither bits nor duration.
    EXPECT_EQ(t->GetDetails()->nBitsPerSample, 16);
    EXPECT_EQ(t->GetDuration(), 200000);
    return {t->GetDetails()->nSampleRate, t->GetDetails()->nChannels};
}

TEST(CPCMStrmTypeListTest, MaxFrameSize) {
    EXPECT_EQ(CPCMStrmTypeList(nullptr, 0).GetMaxFrameSize(), 3840);
    static const PCMTypeEntry_t narrow[] = {{8000, 1}, {16000, 1}};
    // 16000 Hz for 20 ms is 320 samples of 2 bytes, or 640; the 8000 Hz entry needs only 320.
    EXPECT_EQ(CPCMStrmTypeList(narrow, 2).GetMaxFrameSize(), 640);
    static const PCMTypeEntry_t wide[] = {{48000, 2}, {44100, 2}};
    // The first entry is the larger here: 960 * 4 = 3840 against 882 * 4 = 3528 for 44100 Hz.
    EXPECT_EQ(CPCMStrmTypeList(wide, 2).GetMaxFrameSize(), 3840);
}

TEST(CPCMStrmTypeListTest, GetTypeBestFitAndIndexes) {
    static const PCMTypeEntry_t hiFirst[] = {{48000, 2}, {16000, 1}};
    static const PCMTypeEntry_t low[] = {{16000, 1}, {8000, 1}};
    CRefPtr<CParStrmType> pref = Pcm(44100, 2);
    CPCMStrmTypeList a(hiFirst, 2), b(low, 2);
    EXPECT_EQ(Pick(a, 0, pref), std::make_pair(48000, 2));
    // No entry of this list reaches 44100 Hz, so the highest rate wins although it is mono.
    EXPECT_EQ(Pick(b, 0, pref), std::make_pair(16000, 1));
    // With a preferred type, indexes 1 and 2 are entries 0 and 1, and 3 falls outside. Without one
    // the same entries sit at 0 and 1, and 2 is already outside.
    EXPECT_EQ(Pick(b, 1, pref), std::make_pair(16000, 1));
    EXPECT_EQ(Pick(b, 2, pref), std::make_pair(8000, 1));
    EXPECT_EQ(Pick(b, 3, pref), std::make_pair(-3, 0));
    EXPECT_EQ(Pick(b, 0, nullptr), std::make_pair(16000, 1));
    EXPECT_EQ(Pick(b, 1, nullptr), std::make_pair(8000, 1));
    EXPECT_EQ(Pick(b, 2, nullptr), std::make_pair(-3, 0));
    EXPECT_EQ(a.GetType(0, nullptr, pref), static_cast<int>(0x80000001u));
}

TEST(CPCMStrmTypeListTest, BestFitRules) {
    // Exact match wins; else the lowest covering rate with fewest channels.
    static const PCMTypeEntry_t cover[] = {{48000, 2}, {32000, 2}, {32000, 1}, {16000, 1}};
    CPCMStrmTypeList list(cover, 4);
    // The match is the last entry, after three others that also cover the format.
    EXPECT_EQ(Pick(list, 0, Pcm(16000, 1)), std::make_pair(16000, 1));
    EXPECT_EQ(Pick(list, 0, Pcm(24000, 1)), std::make_pair(32000, 1));
    // The mono 32000 Hz entry has too few channels, so the stereo one is taken.
    EXPECT_EQ(Pick(list, 0, Pcm(24000, 2)), std::make_pair(32000, 2));
    // Nothing covers: the highest rate, channels moving toward the preferred count.
    static const PCMTypeEntry_t under[] = {{16000, 1}, {16000, 4}, {16000, 3}, {16000, 2}};
    // Starting from 1 channel, neither 4 nor 3 lies between 1 and 2, so only the exact count at
    // the end replaces the first entry.
    EXPECT_EQ(Pick(CPCMStrmTypeList(under, 4), 0, Pcm(48000, 2)), std::make_pair(16000, 2));
    static const PCMTypeEntry_t under2[] = {{16000, 6}, {16000, 1}, {16000, 4}};
    EXPECT_EQ(Pick(CPCMStrmTypeList(under2, 3), 0, Pcm(48000, 3)), std::make_pair(16000, 4));
}

TEST(CPCMStrmTypeListTest, IsInListOrNull) {
    static const PCMTypeEntry_t entries[] = {{48000, 2}, {16000, 1}};
    CPCMStrmTypeList list(entries, 2);
    EXPECT_TRUE(list.IsInListOrNull(nullptr));
    EXPECT_TRUE(list.IsInListOrNull(Pcm(16000, 1)));
    // Rate and channels must match within one entry: 16000 comes from the second and 2 from the
    // first.
    EXPECT_FALSE(list.IsInListOrNull(Pcm(16000, 2)));
    EXPECT_FALSE(list.IsInListOrNull(Pcm(44100, 2)));
}

}  // namespace
