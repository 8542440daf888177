#include "engine/buffer/dat_blk.h"

#include <cstring>

namespace TE {

int CDatBlk::Alloc(int size) {
    m_pData.reset();
    m_nSize = 0;
    if (size > 0) {
        const auto bytes = static_cast<size_t>(size);
        // Zeroed, as the heap's arrays were.
        auto* data = static_cast<uint8_t*>(std::memset(RegionAllocate(bytes), 0, bytes));
        m_pData = std::unique_ptr<uint8_t[], RegionDelete>(data, RegionDelete{bytes});
        m_nSize = size;
    }
    return 0;
}

bool CDatBlk::OnRecycle(CRefBlkAllocRef* owner) {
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
