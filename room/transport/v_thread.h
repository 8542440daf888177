#pragma once
// VThread: a POSIX thread running the derived class's Run.
#include <pthread.h>

#include <cstdint>

class VThread {
public:
    VThread() = default;
    VThread(const VThread&) = delete;
    VThread& operator=(const VThread&) = delete;
    // Joins a thread still started.
    virtual ~VThread();
    // Starts a thread that runs Run() and then logs "VThread run end"; false when creation fails or
    // a thread is already started.
    bool StartThread();
    // Joins the thread (nothing when none is started).
    void StopThread();

protected:
    virtual void Run() = 0;

private:
    static void* Entry(void* self);
    pthread_t m_thread{};
    bool m_started = false;
};

// Thread names are not set by the library.
inline void Thread_SetName(const char*) {}
// Thread ids in the library's logs are 0.
inline uint32_t vthread_selfid() {
    return 0;
}
