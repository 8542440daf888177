#pragma once
// Holds a sound-server client's threaded main-loop lock for a scope.

#include <pulse/thread-mainloop.h>

namespace vyx::platform::audio {

class PulseLoopLock {
public:
    explicit PulseLoopLock(pa_threaded_mainloop* loop) : m_pLoop(loop) { pa_threaded_mainloop_lock(m_pLoop); }
    ~PulseLoopLock() { pa_threaded_mainloop_unlock(m_pLoop); }
    PulseLoopLock(const PulseLoopLock&) = delete;
    PulseLoopLock& operator=(const PulseLoopLock&) = delete;

private:
    pa_threaded_mainloop* m_pLoop;
};

}  // namespace vyx::platform::audio
