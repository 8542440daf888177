#pragma once

#include <cstdint>
#include <memory>

#include "engine/buffer/ref_blk.h"
#include "engine/buffer/ref_blk_alloc.h"

namespace TE {

// A payload block: a byte array of a fixed size. The block object fills one cache line.
class alignas(64) CDatBlk : public CRefBlk {
public:
    CDatBlk() = default;

    // Frees any old array and allocates size bytes (no array for size <= 0); 0.
    int Alloc(int size);
    int GetSize() const { return m_nSize; }  // bytes
    uint8_t* GetData() const { return m_pData.get(); }

    bool OnRecycle(CRefBlkAllocRef* owner) override;  // reusable when still of the pool's size

    int32_t m_nSize = 0;
    std::unique_ptr<uint8_t[]> m_pData;
};

// A pool of payload blocks of one size.
class CDatBlkAlloc : public CRefBlkAlloc {
public:
    CRefBlk* CreateBlk() override;  // a CDatBlk of the pool's block size

    using CRefBlkAlloc::Init;
    // Not supported; -1.
    virtual int Init(int count, bool flag);
    // Sets the block size in bytes and pre-creates count blocks; 0.
    virtual int Init(int size, int count);

    int GetBlkSize() const { return m_nBlkSize; }  // bytes
    // 0 with *out holding one reference to a block, or -1.
    int GetDatBlk(CDatBlk** out);

private:
    int32_t m_nBlkSize = 0;
};

}  // namespace TE
