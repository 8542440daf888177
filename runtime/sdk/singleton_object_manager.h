#pragma once
// The table of the SDK's process-wide service objects: fifteen slots, each created on first request,
// handed out with an added reference, and released from the last slot to the first at process exit.
// Once teardown has begun every request fails instead of touching a destroyed object.

#include <array>
#include <atomic>
#include <map>
#include <mutex>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

// Slot indices of the table.
enum SingletonIndex : int {
    kSingletonIMChannel = 0,
    kSingletonTaskManager = 1,
    kSingletonMainThreadSchedule = 2,
    kSingletonWorkerThreadSchedule = 3,
    kSingletonOpenIdManager = 6,
    kSingletonTwoSecondReport = 7,
    kSingletonQualityStatistics = 8,
    kSingletonErrorBase = 9,
    kSingletonNodeRecord = 10,
    kSingletonNodeReport = 11,
    kSingletonRefCountObjectPool = 12,
    kSingletonNodeWrapper = 14,
    kSingletonCount = 15,
};

class SingletonObjectManager {
public:
    // Table states: alive from the end of construction, destroyed from the start of destruction.
    static constexpr int kStateAlive = 2;
    static constexpr int kStateDestroyed = 3;

    // The table, constructed on first use.
    static SingletonObjectManager& instance();
    // True unless the table's teardown has begun.
    static bool IsValid() { return s_state.load() != kStateDestroyed; }

    // The object of slot index as a T, created on first request (T::CreateInstance when T has one,
    // else new T); false once the table is torn down, or when the factory fails.
    template <class T>
    static bool GetObject(int index, AVScopePtr<T>& out) {
        if (!IsValid() || index < 0 || index >= kSingletonCount) return false;
        return instance().GetObjectInternal<T>(index, out);
    }
    // The object of slot index without creating it; false when torn down or empty.
    static bool QueryObject(int index, AVScopePtr<AVObject>& out);

    SingletonObjectManager(const SingletonObjectManager&) = delete;
    SingletonObjectManager& operator=(const SingletonObjectManager&) = delete;

private:
    SingletonObjectManager();
    ~SingletonObjectManager();

    template <class T>
    bool GetObjectInternal(int index, AVScopePtr<T>& out) {
        std::lock_guard<std::mutex> guard(m_locks[index]);
        if (AVObject* held = m_slots[index].get()) {
            out = static_cast<T*>(held);
            return true;
        }
        AVScopePtr<T> created;
        if constexpr (requires { T::CreateInstance(created); }) {
            if (!T::CreateInstance(created) || !created) return false;
        } else {
            created.Attach(new T);
        }
        m_slots[index] = created.get();
        out = std::move(created);
        return true;
    }

    static std::atomic<int> s_state;
    std::array<AVScopePtr<AVObject>, kSingletonCount> m_slots;
    std::array<std::mutex, kSingletonCount> m_locks;
};

// Keep-alive pool: strong references by which an object keeps itself (or another) alive until a
// long operation completes.
class RefCountObjectPool : public AVObject {
public:
    // The pool of slot 12.
    static bool GetInstance(AVScopePtr<RefCountObjectPool>& out);
    static bool CreateInstance(AVScopePtr<RefCountObjectPool>& out);

    // Keeps one reference to object (adding it again keeps one entry and one reference).
    void AddObject(AVObject* object);
    // Drops the pool's reference; the object may be destroyed by it (outside the pool's lock).
    void RemoveObject(AVObject* object);
    // Whether object is held.
    bool Contains(AVObject* object);

private:
    std::mutex m_lock;
    std::map<AVObject*, AVScopePtr<AVObject>> m_objects;
};

}  // namespace korvane::av
