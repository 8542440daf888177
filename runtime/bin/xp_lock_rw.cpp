/*
 * Lets a thread take the read side of a platform lock repeatedly by counting its holds under its
 * thread id, so each hold must be dropped by the thread that took it. The mutex guards only the
 * map and is released before the platform lock is waited for.
 */
#include "runtime/bin/xp_lock_rw.h"

#include "runtime/base/xp_thread_id.h"

namespace korvane::av {

CXPLockRW::CXPLockRW() : lock_(xprwlock_alloc()) {}

CXPLockRW::~CXPLockRW() {
    if (lock_ != nullptr) xprwlock_destroy(lock_);
}

bool CXPLockRW::IsLocked(bool count) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto [it, inserted] = holds_.try_emplace(xpthread_selfid(), 1);
    if (inserted) return false;
    if (count) ++it->second;
    return true;
}

bool CXPLockRW::IsNeedUnLock() {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = holds_.find(xpthread_selfid());
    // A thread without an entry gets false, so its Unlock leaves the platform lock alone.
    if (it == holds_.end()) return false;
    if (--it->second > 0) return false;
    holds_.erase(it);
    return true;
}

void CXPLockRW::LockRD() {
    if (!IsLocked(true)) xprwlock_rdlock(lock_);
}

void CXPLockRW::LockWR() {
    xprwlock_wrlock(lock_);
}

void CXPLockRW::Unlock() {
    if (IsNeedUnLock()) xprwlock_unlock(lock_);
}

void CXPLockRW::UnlockWR() {
    xprwlock_unlock(lock_);
}

}  // namespace korvane::av
