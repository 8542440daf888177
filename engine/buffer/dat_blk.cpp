/*
 * Makes payload blocks for a pool and decides which used ones still fit it. Init stores the size
 * twice: CreateBlk reads the allocator's copy, OnRecycle the one in the shared alloc ref.
 */
#include "engine/buffer/dat_blk.h"

namespace TE {

int CDatBlk::Alloc(int size) {
    m_pData.reset();
    m_nSize = 0;
    if (size > 0) {
        // Zeroed, as the heap's arrays were.
        m_pData = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
        m_nSize = size;
    }
    return 0;
}

bool CDatBlk::OnRecycle(CRefBlkAllocRef* owner) {
    // Zero-size blocks legitimately have no array. If the pool's size changes from 160 to 320, a
    // 160-byte block is refused.
    return m_nSize == owner->GetBlkSize() && (m_nSize == 0 || m_pData != nullptr);
}

CRefBlk* CDatBlkAlloc::CreateBlk() {
    auto blk = std::make_unique<CDatBlk>();
    blk->Alloc(m_nBlkSize);
    return blk.release();
}

int CDatBlkAlloc::Init(int /*count*/, bool /*flag*/) {
    return -1;
}

int CDatBlkAlloc::Init(int size, int count) {
    m_nBlkSize = size;
    m_pAllocRef->SetBlkSize(size);
    m_pAllocRef->Init(count);
    return 0;
}

int CDatBlkAlloc::GetDatBlk(CDatBlk** out) {
    if (!out) return -1;
    CRefBlk* blk = nullptr;
    int rc = GetBlk(&blk);
    *out = static_cast<CDatBlk*>(blk);
    return rc;
}

}  // namespace TE
