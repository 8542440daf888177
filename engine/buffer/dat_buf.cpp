/*
 * Implements the pooled buffer header: copying its properties, sharing its payload and resetting
 * it between uses. Resetting is split in two: OnRelease drops the references and per-packet
 * values, and OnRecycle restores the remaining fields. Together they cover every field, so a new
 * field needs a reset in one of them, and a decision in CopyPropertiesTo.
 */
#include "engine/buffer/dat_buf.h"

#include <memory>

#include "engine/os/qt_result.h"

namespace TE {

void CDatBuf::CopyPropertiesTo(CDatBuf* dst) const {
    if (!dst || dst == this) return;
    dst->m_llTS = m_llTS;
    dst->m_llSysTime = m_llSysTime;
    dst->m_nStamp = m_nStamp;
    dst->m_nFlags = m_nFlags;
    dst->m_pStrmType = m_pStrmType.Get();
    dst->m_llAux = m_llAux;
    dst->m_nUidHi = m_nUidHi;
    dst->m_nUidLo = m_nUidLo;
    dst->m_nAux1 = m_nAux1;
    dst->m_nAux2 = m_nAux2;
    dst->m_nPacketSizeInband = m_nPacketSizeInband;
    dst->m_nPktSeq = m_nPktSeq;
    dst->m_nAux3 = m_nAux3;
    dst->m_nRecvNo = m_nRecvNo;
    dst->m_llRecvTick = m_llRecvTick;
    dst->m_nFrameCnt = m_nFrameCnt;
    dst->m_nAux4 = m_nAux4;
    dst->m_nAux6 = m_nAux6;
    dst->m_llAux9 = m_llAux9;
    dst->m_nAux10 = m_nAux10;
    dst->m_nAux11 = m_nAux11;
    dst->m_nAux12 = m_nAux12;
    dst->m_bAux13 = m_bAux13;
}

int CDatBuf::CopyTo(CDatBuf* dst) const {
    if (!dst) return QT_E_POINTER;
    if (dst == this) return QT_S_OK;
    CopyPropertiesTo(dst);
    // Both headers now refer to the same bytes, so a write through one Payload() shows in the
    // other.
    dst->m_pBlk = m_pBlk.Get();
    dst->m_nOffset = m_nOffset;
    dst->m_nLength = m_nLength;
    return QT_S_OK;
}

std::span<uint8_t> CDatBuf::Payload() const {
    // The sum is taken in 64 bits because two large 32-bit values could wrap and pass the test.
    // With an 8-byte block, offset 2 and length 6 fit, while length 7 ends at 9 and gives an empty
    // span.
    if (!m_pBlk || !m_pBlk->GetData() || m_nOffset < 0 || m_nLength < 0 ||
        static_cast<int64_t>(m_nOffset) + m_nLength > m_pBlk->GetSize()) {
        return {};
    }
    return {m_pBlk->GetData() + m_nOffset, static_cast<size_t>(m_nLength)};
}

void CDatBuf::OnRelease() {
    m_nOffset = 0;
    m_nLength = 0;
    m_pBlk = nullptr;
    m_pStrmType = nullptr;
    m_llTS = 0;
    m_llSysTime = 0;
    m_nStamp = 0;
    m_nFlags = 0;
    m_llAux = 0;
    m_nUidHi = 0;
    m_nUidLo = 0;
    m_llRecvTick = 0;
    m_llAux9 = 0;
    m_nRecvNo = -1;
}

bool CDatBuf::OnRecycle(CRefBlkAllocRef* /*owner*/) {
    m_nAux1 = 0;
    m_nAux2 = 1;
    m_nPacketSizeInband = 1;
    m_nInternalSampleRate = 0;
    m_nComplexity = 0;
    m_nPktSeq = 0;
    m_nAux3 = 0;
    m_nFrameCnt = 1;
    m_nAux4 = 0;
    m_nAux5 = 0;
    m_nAux6 = 0;
    m_nAux7 = 0;
    m_nAux8 = 1;
    m_nAux10 = 0;
    m_nAux11 = 0;
    m_nAux12 = 0;
    m_bAux13 = 0;
    // A header has no size to match against the pool, so it can be reused in every case.
    return true;
}

CRefBlk* CDatBufAlloc::CreateBlk() {
    return std::make_unique<CDatBuf>().release();
}

int CDatBufAlloc::GetDatBuf(CDatBuf** out) {
    if (!out) return -1;
    CRefBlk* blk = nullptr;
    int rc = GetBlk(&blk);
    *out = static_cast<CDatBuf*>(blk);
    return rc;
}

}  // namespace TE
