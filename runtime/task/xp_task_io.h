#pragma once
// CXPTaskIO: a task that also turns a socket event pump once in every loop turn. Sockets created on
// its thread register with that pump, so all their callbacks run on the task's thread.

#include "runtime/task/fevent.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

class CXPTaskIO : public CXPTaskBase {
public:
    // As CXPTaskBase, plus an empty event pump (64 descriptors).
    CXPTaskIO(const char* name, uint32_t idle_ms, int priority);
    // Frees the pump, then the base part goes.
    ~CXPTaskIO() override;

    // The base turn, then one pump turn; whether either did anything.
    bool Eachloop() override;
    // This task's pump.
    xpfe_t GetPump() const { return m_pump; }
    // The pump of the calling thread's current task when it is a CXPTaskIO, else null.
    static xpfe_t GetFevent();

private:
    xpfe_t m_pump;
};

}  // namespace korvane::av

// The pump of the calling thread's current I/O task, else null.
xpfe_t GetCurrentTheadFEvent();
