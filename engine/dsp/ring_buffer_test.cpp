/*
 * Tests the ring buffer through its public calls and, on top of it, the echo canceller's far-end
 * entry point. Ring owns one buffer for the length of a scope, and Ramp supplies consecutive
 * numbers, so a sample's value tells which write it came from and where it stood. The expected
 * counts are running totals, so the calls within a test depend on the ones before them.
 */
#include "engine/dsp/ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

#include "engine/dsp/aecm_farend.h"

namespace {

// Releases the buffer even when a failed ASSERT leaves the test early. Do not copy a Ring: both
// copies would free the same buffer.
struct Ring {
    ZoftWebRtcRingBuffer* b = nullptr;
    explicit Ring(size_t n) {
        EXPECT_EQ(ZoftWebRtc_CreateBuffer(&b, n), 0);
        ZoftWebRtc_InitBuffer(b);
    }
    ~Ring() { ZoftWebRtc_FreeBuffer(b); }
};

std::vector<int16_t> Ramp(size_t n, int start = 1) {
    std::vector<int16_t> v(n);
    std::iota(v.begin(), v.end(), static_cast<int16_t>(start));
    return v;
}

TEST(RingBuffer, NullArgumentsAreRefused) {
    EXPECT_EQ(ZoftWebRtc_CreateBuffer(nullptr, 10), -1);
    EXPECT_EQ(ZoftWebRtc_InitBuffer(nullptr), -1);
    ZoftWebRtc_FreeBuffer(nullptr);
    Ring r(10);
    EXPECT_EQ(ZoftWebRtc_WriteBuffer(r.b, nullptr, 5), 0u);
    EXPECT_EQ(ZoftWebRtc_WriteBuffer(nullptr, Ramp(5).data(), 5), 0u);
    int16_t copy[4];
    EXPECT_EQ(ZoftWebRtc_ReadBuffer(r.b, nullptr, copy, 4), 0u);
}

TEST(RingBuffer, FullRingTruncatesWritesAndShortReadsEmptyIt) {
    Ring r(4000);
    auto fill = Ramp(3990);
    ASSERT_EQ(ZoftWebRtc_WriteBuffer(r.b, fill.data(), fill.size()), 3990u);
    // 4000 - 3990 leaves 10 places, so 10 of the 80 samples go in. The ring then holds its full
    // capacity; no slot is kept empty to tell full from empty.
    EXPECT_EQ(ZoftWebRtc_WriteBuffer(r.b, Ramp(80).data(), 80), 10u);
    EXPECT_EQ(ZoftWebRtc_available_write(r.b), 0u);

    Ring s(100);
    ZoftWebRtc_WriteBuffer(s.b, Ramp(50).data(), 50);
    int16_t* p = nullptr;
    std::vector<int16_t> copy(80);
    EXPECT_EQ(ZoftWebRtc_ReadBuffer(s.b, &p, copy.data(), 80), 50u);
    EXPECT_EQ(p[49], 50);
    EXPECT_EQ(ZoftWebRtc_available_read(s.b), 0u);
}

TEST(RingBuffer, WrappingReadCopiesContiguousReadPointsIntoRing) {
    Ring r(10);
    int16_t* p = nullptr;
    int16_t copy[10];
    ZoftWebRtc_WriteBuffer(r.b, Ramp(8).data(), 8);
    ASSERT_EQ(ZoftWebRtc_ReadBuffer(r.b, &p, copy, 6), 6u);
    EXPECT_EQ(p, r.b->data);                            // contiguous: no copy
    // 7 and 8 are still unread at positions 6 and 7. 9 and 10 go to positions 8 and 9, and 11 to
    // 14 to positions 0 to 3, so the next read joins two pieces of four.
    ZoftWebRtc_WriteBuffer(r.b, Ramp(6, 9).data(), 6);  // 9..14, wraps after 10
    EXPECT_EQ(r.b->rw_wrap, DIFF_WRAP);
    ASSERT_EQ(ZoftWebRtc_ReadBuffer(r.b, &p, copy, 8), 8u);
    EXPECT_EQ(p, copy);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(copy[i], 7 + i);
    EXPECT_EQ(r.b->rw_wrap, SAME_WRAP);
}

TEST(RingBuffer, MoveReadPtrIsClampedAndReExposesSamples) {
    Ring r(100);
    ZoftWebRtc_WriteBuffer(r.b, Ramp(80).data(), 80);  // free space 20
    int16_t* p = nullptr;
    int16_t copy[100];
    ZoftWebRtc_ReadBuffer(r.b, &p, copy, 50);              // free space 70
    ZoftWebRtc_WriteBuffer(r.b, Ramp(50, 81).data(), 50);  // free space 20, wrapped
    // Only the 20 free places can be given back, so the read position goes from 50 to 30, where
    // sample 31 lies.
    EXPECT_EQ(ZoftWebRtc_MoveReadPtr(r.b, -30), -20);
    EXPECT_EQ(ZoftWebRtc_available_read(r.b), 100u);
    ZoftWebRtc_ReadBuffer(r.b, &p, copy, 1);
    EXPECT_EQ(p[0], 31);  // the 20 samples before position 50 are readable again
    EXPECT_EQ(ZoftWebRtc_MoveReadPtr(r.b, 500), 99);
    EXPECT_EQ(ZoftWebRtc_available_read(r.b), 0u);
}

TEST(AecmFarend, BufferFarendChecksArgumentsAndReportsOverflow) {
    // Zeroed memory leaves initFlag unset and farendBuf32 null, which the first checks rely on.
    auto* inst = static_cast<AecmInstance*>(std::calloc(1, sizeof(AecmInstance)));
    ASSERT_EQ(ZoftWebRtc_CreateBuffer(&inst->farendBuf, 4000), 0);
    ZoftWebRtc_InitBuffer(inst->farendBuf);
    auto frame = Ramp(160);

    EXPECT_EQ(VYX_iAecm_BufferFarend(nullptr, frame.data(), nullptr, 80), -1);
    EXPECT_EQ(VYX_iAecm_BufferFarend(inst, frame.data(), nullptr, 80), -1);
    EXPECT_EQ(inst->lastError, AECM_UNINITIALIZED_ERROR);
    inst->initFlag = kAecmInitCheck;
    EXPECT_EQ(VYX_iAecm_BufferFarend(inst, nullptr, nullptr, 80), -1);
    EXPECT_EQ(inst->lastError, AECM_NULL_POINTER_ERROR);
    EXPECT_EQ(VYX_iAecm_BufferFarend(inst, frame.data(), nullptr, 100), -1);
    EXPECT_EQ(inst->lastError, AECM_BAD_PARAMETER_ERROR);

    EXPECT_EQ(VYX_iAecm_BufferFarend(inst, frame.data(), nullptr, 160), 0);
    EXPECT_EQ(ZoftWebRtc_available_read(inst->farendBuf), 160u);
    auto bulk = Ramp(3830);
    ZoftWebRtc_WriteBuffer(inst->farendBuf, bulk.data(), bulk.size());  // 3990 held
    // 160 + 3830 leaves 10 places for 80 samples. The call reports failure, yet the 10 that fitted
    // stay in the ring.
    EXPECT_EQ(VYX_iAecm_BufferFarend(inst, frame.data(), nullptr, 80), -1);
    EXPECT_EQ(ZoftWebRtc_available_read(inst->farendBuf), 4000u);

    // The 32000 Hz copy takes twice the samples once its ring exists.
    ZoftWebRtc_CreateBuffer(&inst->farendBuf32, 8000);
    ZoftWebRtc_InitBuffer(inst->farendBuf32);
    // Emptied because the ring is full after the overflow step and has no room for another 160
    // samples.
    ZoftWebRtc_InitBuffer(inst->farendBuf);
    EXPECT_EQ(VYX_iAecm_BufferFarend(inst, frame.data(), Ramp(320).data(), 160), 0);
    EXPECT_EQ(ZoftWebRtc_available_read(inst->farendBuf32), 320u);

    EXPECT_EQ(VYX_iAecm_Free(nullptr), -1);
    EXPECT_EQ(VYX_iAecm_Free(inst), 0);
}

}  // namespace
