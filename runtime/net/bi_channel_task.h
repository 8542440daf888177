#pragma once
// CBIChannelTask: the I/O task a command channel belongs to, the first task that connected it,
// held with one reference. Its socket events and timer run there, so other threads post to it.

#include <atomic>

namespace korvane::av {

class CXPTaskBase;

class CBIChannelTask {
public:
    CBIChannelTask() = default;
    CBIChannelTask(const CBIChannelTask&) = delete;
    CBIChannelTask& operator=(const CBIChannelTask&) = delete;
    // Lets the held task go.
    ~CBIChannelTask() { Reset(); }

    // Holds the calling thread's task unless a task is held already (or the thread has none).
    void AdoptCurrent();
    // The held task (no reference added), or null.
    CXPTaskBase* Get() const { return m_task.load(); }
    // Lets the held task go.
    void Reset();

private:
    std::atomic<CXPTaskBase*> m_task{nullptr};
};

}  // namespace korvane::av
