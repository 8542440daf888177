/*
 * Implements three locks: a recursive mutex and a read-write lock that pass POSIX results through,
 * and a spin lock on one atomic word, where 0 means free and 1 means held.
 */
#include "engine/os/sys_lock.h"

#include <sched.h>

namespace TE {

CSysLock::CSysLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A default mutex may deadlock when its owner locks it again; with this type each successful
    // acquisition needs its own Release.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CSysLock::~CSysLock() {
    pthread_mutex_destroy(&m_mutex);
}

int CSysLock::Acquire() {
    return pthread_mutex_lock(&m_mutex);
}

int CSysLock::Release() {
    return pthread_mutex_unlock(&m_mutex);
}

int CSysLock::TryAcquire() {
    return pthread_mutex_trylock(&m_mutex);
}

int CSysSpinLock::Acquire() {
    for (int spins = 0;; ++spins) {
        // The plain load lets waiters spin on a shared cache line and try the costlier exchange
        // only when the lock looks free. An exchange that returns 0 means this thread changed the
        // word from 0 to 1.
        if (m_nLock.load(std::memory_order_relaxed) == 0 &&
            m_nLock.exchange(1, std::memory_order_acquire) == 0) {
            return 0;
        }
        // A holder that was preempted cannot finish while we burn its core: yield after a short spin.
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            sched_yield();
        }
    }
}

int CSysSpinLock::Release() {
    // Pairs with the acquire exchange, so the next holder sees the writes made under the lock. The
    // owner is not checked: only the holder may call this.
    m_nLock.store(0, std::memory_order_release);
    return 0;
}

int CSysSpinLock::TryAcquire() {
    if (m_nLock.load(std::memory_order_relaxed) == 0 && m_nLock.exchange(1, std::memory_order_acquire) == 0) {
        return 0;
    }
    return -1;
}

CSysRWLock::CSysRWLock() {
    pthread_rwlock_init(&m_rwlock, nullptr);
}

CSysRWLock::~CSysRWLock() {
    pthread_rwlock_destroy(&m_rwlock);
}

int CSysRWLock::AcquireRD() {
    return pthread_rwlock_rdlock(&m_rwlock);
}

int CSysRWLock::AcquireWR() {
    return pthread_rwlock_wrlock(&m_rwlock);
}

int CSysRWLock::TryAcquireRD() {
    return pthread_rwlock_tryrdlock(&m_rwlock);
}

int CSysRWLock::TryAcquireWR() {
    return pthread_rwlock_trywrlock(&m_rwlock);
}

int CSysRWLock::Release() {
    // One unlock call serves both readers and writers.
    return pthread_rwlock_unlock(&m_rwlock);
}

}  // namespace TE
