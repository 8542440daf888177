/*
 * Holds the service table's lifetime and the keep-alive pool that lives in one of its slots. Each
 * slot has its own lock, so creating one service may request another slot, and a state flag
 * outside the table turns requests away once teardown begins. In both classes a reference is moved
 * out under the lock and dropped after it.
 */
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

// Starts at 0, which IsValid accepts, so the first request can construct the table.
std::atomic<int> SingletonObjectManager::s_state{0};

SingletonObjectManager::SingletonObjectManager() {
    s_state.store(kStateAlive);
}

SingletonObjectManager::~SingletonObjectManager() {
    s_state.store(kStateDestroyed);
    for (int index = kSingletonCount - 1; index >= 0; --index) {
        // Declared outside the inner block so that the object's destructor runs with the slot
        // already unlocked.
        AVScopePtr<AVObject> released;
        {
            std::lock_guard<std::mutex> guard(m_locks[index]);
            released = std::move(m_slots[index]);
        }
    }
}

SingletonObjectManager& SingletonObjectManager::instance() {
    static SingletonObjectManager table;
    return table;
}

bool SingletonObjectManager::QueryObject(int index, AVScopePtr<AVObject>& out) {
    if (!IsValid() || index < 0 || index >= kSingletonCount) return false;
    SingletonObjectManager& table = instance();
    std::lock_guard<std::mutex> guard(table.m_locks[index]);
    if (!table.m_slots[index]) return false;
    out = table.m_slots[index];
    return true;
}

bool RefCountObjectPool::GetInstance(AVScopePtr<RefCountObjectPool>& out) {
    return SingletonObjectManager::GetObject<RefCountObjectPool>(kSingletonRefCountObjectPool, out);
}

bool RefCountObjectPool::CreateInstance(AVScopePtr<RefCountObjectPool>& out) {
    out.Attach(new RefCountObjectPool);
    return true;
}

void RefCountObjectPool::AddObject(AVObject* object) {
    if (!object) return;
    AVScopePtr<AVObject> held(object);
    // The pointer stays empty when the object is already being destroyed, and such an object is
    // not pooled.
    if (!held) return;
    std::lock_guard<std::mutex> guard(m_lock);
    // For an object already present, try_emplace leaves held untouched, and its extra reference is
    // dropped on return, after the guard has unlocked.
    m_objects.try_emplace(object, std::move(held));
}

void RefCountObjectPool::RemoveObject(AVObject* object) {
    AVScopePtr<AVObject> released;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_objects.find(object);
        if (it == m_objects.end()) return;
        released = std::move(it->second);
        m_objects.erase(it);
    }
    // released goes out of scope here, after the lock: a destructor may re-enter the pool.
}

bool RefCountObjectPool::Contains(AVObject* object) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_objects.count(object) != 0;
}

}  // namespace korvane::av
