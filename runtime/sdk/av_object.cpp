/*
 * Counts references and ends an object's life when the last one goes.
 */
#include "runtime/sdk/av_object.h"

bool AVWeakRef::TryAccess() {
    m_lock.lock();
    if (m_alive) return true;
    m_lock.unlock();
    return false;
}

void AVWeakRef::MarkDead() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_alive = 0;
}

AVObject::AVObject() : m_weakRef(new AVWeakRef) {}

AVObject::~AVObject() {
    if (m_weakRef) m_weakRef->Release();
}

int AVObject::AddRef() {
    return m_ref.fetch_add(1) + 1;
}

bool AVObject::Release() {
    if (m_ref.fetch_sub(1) - 1 != 0) return false;
    // Must precede the deletion: MarkDead waits for a promotion that holds the lock and is still
    // touching the count.
    m_weakRef->MarkDead();
    DeleteObject();
    return true;
}

void AVObject::DeleteObject() {
    delete this;
}
