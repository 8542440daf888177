#include "engine/buffer/ref_blk.h"

#include <cassert>

#include "engine/buffer/ref_blk_alloc.h"

namespace TE {

namespace {

constexpr int kTagShift = 48;
constexpr uint64_t kClosedBit = 1;
constexpr uint64_t kPtrMask = ((uint64_t{1} << kTagShift) - 1) & ~kClosedBit;

CRefBlk* PtrOf(uint64_t word) {
    return reinterpret_cast<CRefBlk*>(static_cast<uintptr_t>(word & kPtrMask));
}

// The word after oldWord with blk on top: the change counter advanced, the closed mark kept.
uint64_t Pack(CRefBlk* blk, uint64_t oldWord) {
    auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(blk));
    assert((bits & ~kPtrMask) == 0 && "aligned user-space pointers fit in bits 1..47 on x86-64 and arm64");
    return (((oldWord >> kTagShift) + 1) << kTagShift) | bits | (oldWord & kClosedBit);
}

}  // namespace

CRefBlk::~CRefBlk() = default;

bool CRefBlk::OnRecycle(CRefBlkAllocRef* /*owner*/) {
    return true;
}

int CRefBlk::Release() {
    int n = static_cast<int>(m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1);
    if (n > 0) return n;
    OnRelease();
    CRefBlkAllocRef* owner = m_pAllocRef.Get();
    if (owner && owner->Recycle(this)) return n;
    delete this;
    return n;
}

CRefBlkAllocRef::~CRefBlkAllocRef() {
    // Blocks on the stack normally keep this state alive, so this only finds blocks that got here
    // without a reference; their reference must not be released again.
    while (CRefBlk* blk = Pop()) {
        blk->m_pAllocRef.Detach();
        delete blk;
    }
}

bool CRefBlkAllocRef::Push(CRefBlk* blk) {
    uint64_t old = m_llHead.load(std::memory_order_relaxed);
    uint64_t next;
    do {
        if (old & kClosedBit) return false;
        blk->m_pNext.store(PtrOf(old), std::memory_order_relaxed);
        next = Pack(blk, old);
    } while (
        !m_llHead.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed));
    return true;
}

CRefBlk* CRefBlkAllocRef::Pop() {
    uint64_t old = m_llHead.load(std::memory_order_acquire);
    while (CRefBlk* top = PtrOf(old)) {
        uint64_t next = Pack(top->m_pNext.load(std::memory_order_relaxed), old);
        if (m_llHead.compare_exchange_weak(old, next, std::memory_order_acquire, std::memory_order_acquire)) {
            top->m_pNext.store(nullptr, std::memory_order_relaxed);
            return top;
        }
    }
    return nullptr;
}

int CRefBlkAllocRef::FreeCount() const {
    int n = 0;
    for (CRefBlk* blk = PtrOf(m_llHead.load(std::memory_order_acquire)); blk;
         blk = blk->m_pNext.load(std::memory_order_relaxed)) {
        ++n;
    }
    return n;
}

CRefBlk* CRefBlkAllocRef::CreateBlk() {
    CRefBlkAlloc* pool = m_pPool.load(std::memory_order_acquire);
    if (!pool || IsClosed()) return nullptr;
    CRefBlk* blk = pool->CreateBlk();
    if (!blk) return nullptr;
    blk->m_pAllocRef = this;
    return blk;
}

void CRefBlkAllocRef::Init(int count) {
    for (int i = 0; i < count; ++i) {
        CRefBlk* blk = CreateBlk();
        if (!blk) return;
        if (!Push(blk)) {
            delete blk;
            return;
        }
    }
}

int CRefBlkAllocRef::GetBlk(CRefBlk** out) {
    if (!out) return -1;
    *out = nullptr;
    CRefBlk* blk = Pop();
    if (!blk) blk = CreateBlk();
    if (!blk) return -1;
    blk->AddRef();
    *out = blk;
    return 0;
}

void CRefBlkAllocRef::Close() {
    m_bClosed.store(true, std::memory_order_seq_cst);
    m_pPool.store(nullptr, std::memory_order_release);
    // From here on no push succeeds, so this drain is the last one and runs alone (a pop reads the
    // next link of the top block, which a concurrent drain could have freed).
    m_llHead.fetch_or(kClosedBit, std::memory_order_acq_rel);
    while (CRefBlk* blk = Pop()) delete blk;
}

bool CRefBlkAllocRef::Recycle(CRefBlk* blk) {
    if (IsClosed() || !blk->OnRecycle(this)) return false;
    return Push(blk);
}

CRefBlkAlloc::CRefBlkAlloc() : m_pAllocRef(new CRefBlkAllocRef(this)) {}

CRefBlkAlloc::~CRefBlkAlloc() {
    m_pAllocRef->Close();
}

CRefBlk* CRefBlkAlloc::CreateBlk() {
    return new CRefBlk;
}

int CRefBlkAlloc::Init(int count) {
    m_pAllocRef->Init(count);
    return 0;
}

}  // namespace TE
