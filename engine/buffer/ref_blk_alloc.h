#pragma once

#include "engine/buffer/ref_blk.h"
#include "engine/buffer/ref_obj.h"
#include "engine/buffer/ref_ptr.h"

namespace TE {

// Interface through which a pool's shared state makes blocks.
class CRefBlkAllocCB {
public:
    // Makes one new block (count 0).
    virtual CRefBlk* CreateBlk() = 0;
    virtual ~CRefBlkAllocCB() = default;
    // Pre-creates count blocks onto the free stack; 0.
    virtual int Init(int count) = 0;
};

// A pool of blocks. Destroying it destroys its free blocks; blocks still in use keep the shared
// state alive and are destroyed when their last reference goes.
class CRefBlkAlloc : public CRefBlkAllocCB, public CRefObj {
public:
    CRefBlkAlloc();
    ~CRefBlkAlloc() override;

    CRefBlk* CreateBlk() override;  // a bare CRefBlk
    int Init(int count) override;

    // The pool's shared state.
    CRefBlkAllocRef* GetAllocRef() const { return m_pAllocRef.Get(); }
    // 0 with *out holding one reference to a block, or -1.
    int GetBlk(CRefBlk** out) { return m_pAllocRef->GetBlk(out); }

protected:
    CRefPtr<CRefBlkAllocRef> m_pAllocRef;
};

}  // namespace TE
