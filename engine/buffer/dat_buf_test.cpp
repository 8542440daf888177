/*
 * Checks how buffer headers are reset, copied and reused by their pool. Scribble gives fields
 * recognisable values, and ExpectDefaults or single comparisons then show which of them survived
 * an operation. The pool test goes through the full cycle of get, release and get again, while the
 * others use headers on the stack and call the methods directly.
 */
#include "engine/buffer/dat_buf.h"

#include <gtest/gtest.h>

#include "engine/buffer/pcm_strm_type.h"

namespace {

using TE::CDatBuf;
using TE::CDatBufAlloc;
using TE::CRefPtr;

CRefPtr<CDatBuf> GetBuf(CDatBufAlloc* pool) {
    CDatBuf* raw = nullptr;
    EXPECT_EQ(pool->GetDatBuf(&raw), 0);
    CRefPtr<CDatBuf> buf;
    // Attach adopts the reference GetDatBuf returned, so dropping the smart pointer gives the
    // header back to the pool.
    buf.Attach(raw);
    return buf;
}

CRefPtr<TE::CParStrmType> PcmType(int rate) {
    TE::CPCMStrmType* raw = nullptr;
    TE::CPCMStrmType::Create(&raw, rate, 1, 16, 200000);
    CRefPtr<TE::CParStrmType> t;
    t.Attach(raw);
    return t;
}

// The values are distinct and none equals its field's default, so a missed reset or a mixed-up
// copy shows. Block and stream type are left alone; tests that need them set them.
void Scribble(CDatBuf* b) {
    b->m_nOffset = 2;
    b->m_nLength = 3;
    b->m_llTS = 11;
    b->m_llSysTime = 12;
    b->m_nStamp = 13;
    b->m_nFlags = TE::DBF_NET_ENTRY;
    b->m_llAux = 14;
    b->m_nUidHi = 15;
    b->m_nUidLo = 16;
    b->m_nAux1 = 17;
    b->m_nAux2 = 18;
    b->m_nPacketSizeInband = 19;
    b->m_nInternalSampleRate = 20;
    b->m_nComplexity = 21;
    b->m_nPktSeq = 22;
    b->m_nAux3 = 23;
    b->m_nRecvNo = 24;
    b->m_llRecvTick = 25;
    b->m_nFrameCnt = 26;
    b->m_nAux4 = 27;
    b->m_nAux5 = 28;
    b->m_nAux6 = 29;
    b->m_nAux7 = 30;
    b->m_nAux8 = 31;
    b->m_llAux9 = 32;
    b->m_nAux10 = 33;
    b->m_nAux11 = 34;
    b->m_nAux12 = 35;
    b->m_bAux13 = 36;
}

void ExpectDefaults(const CDatBuf& b) {
    EXPECT_EQ(b.m_nOffset, 0);
    EXPECT_EQ(b.m_nLength, 0);
    EXPECT_EQ(b.m_pBlk.Get(), nullptr);
    EXPECT_EQ(b.m_pStrmType.Get(), nullptr);
    EXPECT_EQ(b.m_llTS, 0);
    EXPECT_EQ(b.m_nFlags, 0u);
    EXPECT_EQ(b.m_nUidLo, 0u);
    EXPECT_EQ(b.m_nAux1, 0u);
    EXPECT_EQ(b.m_nAux2, 1u);
    EXPECT_EQ(b.m_nPacketSizeInband, 1u);
    EXPECT_EQ(b.m_nComplexity, 0u);
    EXPECT_EQ(b.m_nPktSeq, 0);
    EXPECT_EQ(b.m_nRecvNo, -1);
    EXPECT_EQ(b.m_nFrameCnt, 1);
    EXPECT_EQ(b.m_nAux5, 0u);
    EXPECT_EQ(b.m_nAux8, 1u);
    EXPECT_EQ(b.m_nAux11, 0u);
    EXPECT_EQ(b.m_bAux13, 0);
}

TEST(CDatBufTest, PoolHeadersStartWithDefaultsAndComeBackClean) {
    CRefPtr<CDatBufAlloc> pool = TE::MakeRefObj<CDatBufAlloc>();
    pool->Init(1);
    CRefPtr<CDatBuf> buf = GetBuf(pool);
    ExpectDefaults(*buf);
    CDatBuf* first = buf.Get();
    Scribble(buf);
    // The temporary lives until the end of this statement; afterwards the header's own reference
    // alone keeps the type alive.
    buf->m_pStrmType = PcmType(8000).Get();
    buf = nullptr;
    // The released header is reused and looks newly made, not like its last use.
    buf = GetBuf(pool);
    // Without the same address the defaults below would prove nothing, since a newly created
    // header has them anyway.
    EXPECT_EQ(buf.Get(), first);
    ExpectDefaults(*buf);
}

TEST(CDatBufTest, OnReleaseResetsTheListedFieldsOnly) {
    CDatBuf b;
    Scribble(&b);
    // Called by hand, without a pool, so OnRecycle does not run and the fields left to it can be
    // seen keeping their scribbled values, such as 17 in m_nAux1.
    b.OnRelease();
    EXPECT_EQ(b.m_nLength, 0);
    EXPECT_EQ(b.m_llTS, 0);
    EXPECT_EQ(b.m_nFlags, 0u);
    EXPECT_EQ(b.m_nRecvNo, -1);
    EXPECT_EQ(b.m_llAux9, 0u);
    EXPECT_EQ(b.m_nAux1, 17u);
    EXPECT_EQ(b.m_nAux11, 34u);
}

TEST(CDatBufTest, CopyPropertiesSkipsPayloadAndUncarriedFields) {
    CDatBuf src;
    Scribble(&src);
    CRefPtr<TE::CParStrmType> type = PcmType(16000);
    src.m_pStrmType = type.Get();
    CDatBuf dst;
    src.CopyPropertiesTo(&dst);
    // A null target must simply be ignored.
    src.CopyPropertiesTo(nullptr);
    EXPECT_EQ(dst.m_pStrmType.Get(), type.Get());
    EXPECT_EQ(dst.m_nOffset, 0);
    EXPECT_EQ(dst.m_nLength, 0);
    EXPECT_EQ(dst.m_nInternalSampleRate, 0u);
    EXPECT_EQ(dst.m_nComplexity, 0u);
    EXPECT_EQ(dst.m_nAux5, 0u);
    EXPECT_EQ(dst.m_nAux7, 0u);
    // The source holds 31 here; the target keeps its own default of 1 because this field is not
    // carried.
    EXPECT_EQ(dst.m_nAux8, 1u);
    EXPECT_EQ(dst.m_llTS, 11);
    EXPECT_EQ(dst.m_nFlags, TE::DBF_NET_ENTRY);
    EXPECT_EQ(dst.m_nUidHi, 15u);
    EXPECT_EQ(dst.m_nRecvNo, 24);
    EXPECT_EQ(dst.m_nAux10, 33);
    EXPECT_EQ(dst.m_nAux12, 35);
    EXPECT_EQ(dst.m_bAux13, 36);
}

TEST(CDatBufTest, CopyToSharesTheBlock) {
    CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
    blk->Alloc(8);
    CDatBuf src;
    src.m_pBlk = blk.Get();
    src.m_nOffset = 2;
    src.m_nLength = 4;
    // Index 0 of the payload is byte 2 of the block, because the span starts at the offset.
    src.Payload()[0] = 0x5A;
    CDatBuf dst;
    EXPECT_EQ(src.CopyTo(nullptr), static_cast<int>(0x80000001u));
    EXPECT_EQ(src.CopyTo(&dst), 0);
    EXPECT_EQ(dst.m_pBlk.Get(), blk.Get());
    EXPECT_EQ(dst.Payload().data(), src.Payload().data());
    EXPECT_EQ(dst.Payload().size(), 4u);
    EXPECT_EQ(dst.Payload()[0], 0x5A);
    // Offset 2 plus length 7 ends at 9 in an 8-byte block, so the whole span is refused rather
    // than shortened.
    dst.m_nLength = 7;  // past the block's end
    EXPECT_TRUE(dst.Payload().empty());
}

}  // namespace
