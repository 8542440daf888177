#pragma once

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/buffer/seq_list.h"
#include "engine/os/sys_lock.h"

namespace TE {

// Unlocked first-in first-out queue of buffers; the ring starts with 64 slots.
class CBufQueue {
public:
    using Item_t = CRefPtr<CDatBuf>;

    CBufQueue() = default;
    virtual ~CBufQueue() = default;
    CBufQueue(const CBufQueue&) = delete;
    CBufQueue& operator=(const CBufQueue&) = delete;

    // Appends buf, taking a reference of the queue's own; 0, or -1 for a null buffer.
    int QueueIn(CDatBuf* buf);
    // *out receives the oldest buffer with one reference for the caller; 0, or -1 (and *out null)
    // when empty or for a null out.
    int QueueOut(CDatBuf** out);
    // Releases every queued buffer.
    void Clear();
    int GetCount() const { return m_nCount; }
    bool Empty() const { return m_nCount == 0; }

    // The ring, for inspection.
    const zoft_seq_list_base<Item_t>& List() const { return m_oList; }

protected:
    // Puts buf before the oldest buffer; a null buffer is ignored.
    void QueueInFrontUnlocked(CDatBuf* buf);

    zoft_seq_list_base<Item_t> m_oList{64};
    int m_nCount = 0;
};

// Unlocked queue that can also insert at the head (used through CSafeBufDeque).
class CBufDeque : public CBufQueue {};

// The queue guarded by a spin lock, for hand-offs between threads. The lock is held only for the
// ring operation (and the release of a buffer a slot still held).
class CSafeBufQueue : public CBufDeque {
public:
    int QueueIn(CDatBuf* buf);    // 0, or -1 for a null buffer
    int QueueOut(CDatBuf** out);  // 0, or -1 when empty
    void Clear();
    int GetCount();
    bool Empty();

protected:
    CSysSpinLock m_oLock;
};

// The locked queue with insertion at the head.
class CSafeBufDeque : public CSafeBufQueue {
public:
    // Puts buf before the oldest buffer (it comes out next); a null buffer is ignored.
    void QueueInFront(CDatBuf* buf);
};

}  // namespace TE
