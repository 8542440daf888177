#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace TE {

// Interface of the engine's exclusive locks.
class CSysLockBase {
public:
    virtual int Acquire() = 0;     // waits for the lock; 0 or the system's error code
    virtual int Release() = 0;     // releases the lock; 0 or the system's error code
    virtual int TryAcquire() = 0;  // takes the lock without waiting; 0 when taken
    virtual ~CSysLockBase() = default;
};

// Recursive POSIX mutex: the same thread may nest acquisitions.
class CSysLock : public CSysLockBase {
public:
    CSysLock();
    ~CSysLock() override;
    CSysLock(const CSysLock&) = delete;
    CSysLock& operator=(const CSysLock&) = delete;

    int Acquire() override;     // POSIX result
    int Release() override;     // POSIX result
    int TryAcquire() override;  // 0, or EBUSY when another thread holds it

private:
    pthread_mutex_t m_mutex;
};

// Non-recursive spin lock on a 32-bit lock word, for critical sections of a few instructions.
class CSysSpinLock : public CSysLockBase {
public:
    CSysSpinLock() = default;
    CSysSpinLock(const CSysSpinLock&) = delete;
    CSysSpinLock& operator=(const CSysSpinLock&) = delete;

    int Acquire() override;     // spins until taken; 0
    int Release() override;     // 0
    int TryAcquire() override;  // 0 when taken, -1 when busy

private:
    std::atomic<int32_t> m_nLock{0};
};

// Interface of the engine's read-write locks.
class CSysRWLockBase {
public:
    virtual int AcquireRD() = 0;     // shared acquisition; 0 or the system's error code
    virtual int AcquireWR() = 0;     // exclusive acquisition; 0 or the system's error code
    virtual int TryAcquireRD() = 0;  // shared, without waiting; 0 when taken
    virtual int TryAcquireWR() = 0;  // exclusive, without waiting; 0 when taken
    virtual int Release() = 0;       // releases either side
    virtual ~CSysRWLockBase() = default;
};

// POSIX read-write lock; every operation returns the POSIX result.
class CSysRWLock : public CSysRWLockBase {
public:
    CSysRWLock();
    ~CSysRWLock() override;
    CSysRWLock(const CSysRWLock&) = delete;
    CSysRWLock& operator=(const CSysRWLock&) = delete;

    int AcquireRD() override;
    int AcquireWR() override;
    int TryAcquireRD() override;
    int TryAcquireWR() override;
    int Release() override;

private:
    pthread_rwlock_t m_rwlock;
};

// Scoped guard base: holds the lock and releases it when the guard goes.
template <class LockT>
class CSysAutoLockBase {
public:
    CSysAutoLockBase(const CSysAutoLockBase&) = delete;
    CSysAutoLockBase& operator=(const CSysAutoLockBase&) = delete;
    ~CSysAutoLockBase() {
        if (m_pLock) m_pLock->Release();
    }

protected:
    explicit CSysAutoLockBase(LockT* lock) : m_pLock(lock) {}
    LockT* m_pLock;
};

// Holds an exclusive lock (Acquire) for the guard's scope; a null lock guards nothing.
class CSysAutoLock : public CSysAutoLockBase<CSysLockBase> {
public:
    explicit CSysAutoLock(CSysLockBase* lock) : CSysAutoLockBase(lock) {
        if (m_pLock) m_pLock->Acquire();
    }
};

// Holds the read side of a read-write lock for the guard's scope.
class CSysAutoLockRD : public CSysAutoLockBase<CSysRWLockBase> {
public:
    explicit CSysAutoLockRD(CSysRWLockBase* lock) : CSysAutoLockBase(lock) {
        if (m_pLock) m_pLock->AcquireRD();
    }
};

}  // namespace TE
