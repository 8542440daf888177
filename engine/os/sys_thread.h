#pragma once

#include <pthread.h>

#include <atomic>

namespace TE {

// A named engine thread. A class that owns a thread either derives from CSysThread and overrides
// SysThreadProc, or passes a function to SysThread_Create. The thread is never cancelled: its body
// ends by itself when its owner clears its running flag.
class CSysThread {
public:
    using ThreadFn = int (*)(void*);

    CSysThread() = default;
    // Joins a running thread (like SysThread_WaitForExit). A class that overrides SysThreadProc
    // joins in its own destructor, before its part of the object is gone.
    virtual ~CSysThread();
    CSysThread(const CSysThread&) = delete;
    CSysThread& operator=(const CSysThread&) = delete;

    // The thread's body; by default runs the stored function with its argument (0 without one).
    virtual int SysThreadProc();

    // Joins an earlier thread of this object, then starts a new one running SysThreadProc.
    // 0, or the POSIX error when the thread could not be created.
    int SysThread_Create(ThreadFn fn, void* arg);
    // Clears the stored function and joins the thread when there is one; 0.
    int SysThread_WaitForExit();

    // Names the thread (at most 127 characters are kept); used at the next start.
    void SetThreadName(const char* name);
    const char* GetThreadName() const { return m_szName; }
    bool HasThread() const { return m_hThread != 0; }
    // True once SysThreadProc of the last started thread has returned.
    bool IsExited() const { return m_bExited.load(std::memory_order_acquire); }

    // Makes the calling thread a batch thread: when another thread wakes it, it does not preempt the
    // thread running on its core but runs once that thread sleeps or its time slice ends. Its share
    // of the CPU (nice value, weight) is unchanged. Meant for a worker that a real-time thread wakes
    // just before that thread finishes its own work and sleeps: the woken worker would otherwise
    // take the core at once (the kernel places a wakee on its waker's core) and send the waker's
    // last steps off the core, to run later with cold caches, at the price of two extra context
    // switches. A thread at a real-time priority keeps it (0). 0, or the system's error code (the
    // thread then keeps its policy).
    static int SysThread_SetBatchPolicy();

protected:
    pthread_t m_hThread = 0;
    std::atomic<ThreadFn> m_pFn{nullptr};
    // The function the running thread was started with: clearing m_pFn while waiting for the
    // thread must not keep a thread that has not yet reached its body from running it.
    ThreadFn m_pStartFn = nullptr;
    void* m_pArg = nullptr;
    char m_szName[128] = {};
    bool m_bFlag2 = false;
    std::atomic<bool> m_bExited{false};

private:
    static void* ThreadEntry(void* self);
};

}  // namespace TE
