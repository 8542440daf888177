#pragma once
// CXPLockRW: a read-write lock whose read side the same thread may take again; the platform lock is
// taken on a thread's first hold and released on its last.
#include <cstdint>
#include <map>
#include <mutex>

#include "runtime/base/xp_lock.h"

namespace korvane::av {

class CXPLockRW {
public:
    CXPLockRW();
    CXPLockRW(const CXPLockRW&) = delete;
    CXPLockRW& operator=(const CXPLockRW&) = delete;
    ~CXPLockRW();

    // Takes the read side; only a thread's first hold takes the platform read lock.
    void LockRD();
    // Takes the platform lock for writing (not counted per thread).
    void LockWR();
    // Drops one read hold; the platform lock is released when the thread's count reaches 0.
    void Unlock();
    // Unlocks a write hold taken with LockWR.
    void UnlockWR();
    // Whether the calling thread already holds the lock; a new thread is entered with count 1
    // (returning false), a known one gets its count incremented when count is set.
    bool IsLocked(bool count);
    // Decrements the calling thread's count; true when it reached 0 (the thread is then forgotten).
    bool IsNeedUnLock();

private:
    xprwlock_t* lock_ = nullptr;
    std::mutex mutex_;
    std::map<uint64_t, int32_t> holds_;
};

}  // namespace korvane::av
