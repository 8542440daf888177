#pragma once
// CBIChannelTask: the I/O task a command channel belongs to, the first task that connected it,
// held with one reference. Its socket events and timer run there, so other threads post to it.

#include <atomic>

namespace korvane::av {

class CXPTaskBase;
class CRefCount;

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
    // Deletes object, whose last reference is gone, on the held task's thread: at once when called
    // there, when no task is held or when the task no longer runs; otherwise the deletion is posted
    // to the task, so that it never overlaps the object's socket events and timer calls there.
    void DeleteOnTask(CRefCount* object);

private:
    std::atomic<CXPTaskBase*> m_task{nullptr};
};

}  // namespace korvane::av
