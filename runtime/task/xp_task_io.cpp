/*
 * Runs a task's base turn and then its event pump, and lets code on a task's thread find that
 * pump.
 */
#include "runtime/task/xp_task_io.h"

namespace korvane::av {

CXPTaskIO::CXPTaskIO(const char* name, uint32_t idle_ms, int priority)
    : CXPTaskBase(name, idle_ms, priority), m_pump(xpfe_alloc()) {}

CXPTaskIO::~CXPTaskIO() {
    xpfe_free(m_pump);
}

bool CXPTaskIO::Eachloop() {
    bool ran = CXPTaskBase::Eachloop();
    // Evaluated before the results are combined, so a busy base turn cannot short-circuit it.
    bool dispatched = xpfe_loop(m_pump) > 0;
    return ran || dispatched;
}

xpfe_t CXPTaskIO::GetFevent() {
    auto* task = dynamic_cast<CXPTaskIO*>(GetCurrentTask());
    return task ? task->m_pump : nullptr;
}

}  // namespace korvane::av

xpfe_t GetCurrentTheadFEvent() {
    return korvane::av::CXPTaskIO::GetFevent();
}
