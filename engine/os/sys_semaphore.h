#pragma once

#include <semaphore.h>

namespace TE {

// Counting semaphore, initial count 0. Users signal it with Signal().
class CZOFTSysSemaphore {
public:
    CZOFTSysSemaphore();
    ~CZOFTSysSemaphore();
    CZOFTSysSemaphore(const CZOFTSysSemaphore&) = delete;
    CZOFTSysSemaphore& operator=(const CZOFTSysSemaphore&) = delete;

    // Waits until signalled, retrying when a signal handler interrupts the wait; 0, or 1 on failure.
    int Acquire();
    // Waits at most ms milliseconds (monotonic clock); 0 when signalled, 1 on time-out or failure.
    int Acquire(int ms);
    // Adds one to the count, waking one waiter; 0 or -1.
    int Signal();

private:
    sem_t m_sem;
};

// An event made of one semaphore: Set wakes one waiter (or the next one to wait).
class CSysEvent {
public:
    int Set() { return m_oSem.Signal(); }            // 0 or -1
    int Wait() { return m_oSem.Acquire(); }          // 0 when set
    int Wait(int ms) { return m_oSem.Acquire(ms); }  // 0 when set, 1 after ms milliseconds

private:
    CZOFTSysSemaphore m_oSem;
};

}  // namespace TE
