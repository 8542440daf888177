/*
 * Moves buffer references through a ring and keeps a separate element count in step with it. The
 * locked classes take m_oLock and then run the base operation, so other users of the lock see ring
 * and count change together. These methods are not virtual: the static type of the queue decides
 * whether the lock is taken.
 */
#include "engine/buffer/buf_queue.h"

namespace TE {

int CBufQueue::QueueIn(CDatBuf* buf) {
    if (!buf) return -1;
    m_oList.PushBack(Item_t(buf));
    ++m_nCount;
    return 0;
}

int CBufQueue::QueueOut(CDatBuf** out) {
    if (!out) return -1;
    *out = nullptr;
    if (m_nCount == 0) return -1;
    Item_t item;
    if (!m_oList.PopFront(&item)) return -1;
    --m_nCount;
    *out = item.Detach();
    return 0;
}

void CBufQueue::Clear() {
    m_oList.Clear();
    m_nCount = 0;
}

void CBufQueue::QueueInFrontUnlocked(CDatBuf* buf) {
    if (!buf) return;
    m_oList.PushFront(Item_t(buf));
    ++m_nCount;
}

int CSafeBufQueue::QueueIn(CDatBuf* buf) {
    if (!buf) return -1;
    CSysAutoLock guard(&m_oLock);
    return CBufQueue::QueueIn(buf);
}

int CSafeBufQueue::QueueOut(CDatBuf** out) {
    CSysAutoLock guard(&m_oLock);
    return CBufQueue::QueueOut(out);
}

void CSafeBufQueue::Clear() {
    CSysAutoLock guard(&m_oLock);
    CBufQueue::Clear();
}

int CSafeBufQueue::GetCount() {
    CSysAutoLock guard(&m_oLock);
    return m_nCount;
}

bool CSafeBufQueue::Empty() {
    CSysAutoLock guard(&m_oLock);
    return m_nCount == 0;
}

void CSafeBufDeque::QueueInFront(CDatBuf* buf) {
    if (!buf) return;
    CSysAutoLock guard(&m_oLock);
    // The helper takes no lock itself, so the guard must already be held here.
    QueueInFrontUnlocked(buf);
}

}  // namespace TE
