#pragma once

#include <atomic>
#include <cstdint>

#include "engine/buffer/ref_obj.h"
#include "engine/buffer/ref_ptr.h"

namespace TE {

class CRefBlk;
class CRefBlkAlloc;

// Shared state of one pool: the lock-free stack of free blocks and a back pointer to the pool.
// Every block the pool makes holds a reference to it, so it outlives the pool object. It fills one
// cache line, which every take and recycle of the pool touches and no other pool shares.
class alignas(64) CRefBlkAllocRef : public CRefObj {
public:
    explicit CRefBlkAllocRef(CRefBlkAlloc* pool) : m_pPool(pool) {}
    // Destroys whatever is still on the free stack.
    ~CRefBlkAllocRef() override;

    // Pre-creates count blocks onto the free stack (nothing when the pool is gone or count <= 0).
    void Init(int count);
    // Asks the pool for a new block (count 0) that references this shared state; null when the pool
    // is gone or made nothing.
    CRefBlk* CreateBlk();
    // 0 with *out holding one reference to a free or new block; -1 for a null out or when no block
    // can be had (a destroyed pool with an empty free stack).
    int GetBlk(CRefBlk** out);

    // Called by the pool's destructor: marks the pool closed, forgets it and destroys the free blocks.
    void Close();
    // Puts a block whose last reference went back on the free stack while the pool lives; false
    // when the block has to be destroyed instead. Once the block is on the stack this state is not
    // touched again: a closing pool may destroy the block, and with it this state, at once.
    bool Recycle(CRefBlk* blk);
    // Size in bytes of the payload blocks the pool makes now (0 for other pools).
    int GetBlkSize() const { return m_nBlkSize.load(std::memory_order_relaxed); }
    void SetBlkSize(int size) { m_nBlkSize.store(size, std::memory_order_relaxed); }
    // Blocks on the free stack now (walks the stack; for diagnostics and tests).
    int FreeCount() const;
    bool IsClosed() const { return m_bClosed.load(std::memory_order_acquire); }

private:
    // Pushes blk unless the stack is closed; false when closed (blk is left to the caller).
    bool Push(CRefBlk* blk);
    CRefBlk* Pop();

    // Top of the free stack: a block pointer in the low 48 bits and a change counter in the high 16,
    // so that a block popped and pushed back between another thread's read and its swap (ABA) makes
    // that swap fail. Bit 0 (always clear in a block's address) marks the stack closed: setting it
    // and pushing are changes of the same word, so a push either comes before the close, and the
    // close's drain finds the block, or sees the mark and leaves the block to be destroyed.
    std::atomic<uint64_t> m_llHead{0};
    std::atomic<CRefBlkAlloc*> m_pPool;
    std::atomic<bool> m_bClosed{false};
    std::atomic<int> m_nBlkSize{0};
};

// A block that can belong to a pool. When its last reference goes it runs OnRelease, then goes
// back to its pool's free stack while the pool lives (so a steady stream allocates nothing once
// warm), or is destroyed.
class CRefBlk : public CRefObj {
public:
    CRefBlk() = default;
    ~CRefBlk() override;

    int Release() override;
    // Called once when the count reaches zero, before the block is recycled or destroyed.
    virtual void OnRelease() {}
    // Prepares a released block for reuse by its pool, so that it looks like a newly made one;
    // false when it cannot be reused and must be destroyed.
    virtual bool OnRecycle(CRefBlkAllocRef* owner);

    // The pool's shared state (empty for a block made outside a pool).
    CRefBlkAllocRef* GetAllocRef() const { return m_pAllocRef.Get(); }

private:
    friend class CRefBlkAllocRef;
    CRefPtr<CRefBlkAllocRef> m_pAllocRef;
    std::atomic<CRefBlk*> m_pNext{nullptr};
};

}  // namespace TE
