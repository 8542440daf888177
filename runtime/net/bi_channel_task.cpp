#include "runtime/net/bi_channel_task.h"

#include "runtime/task/xp_task_base.h"

namespace korvane::av {

void CBIChannelTask::AdoptCurrent() {
    if (m_task.load()) return;
    if (CXPTaskBase* task = CXPTaskBase::GetCurrentTask()) {
        task->AddRef();
        CXPTaskBase* expected = nullptr;
        // Another thread may have adopted its task meanwhile: the first one stays.
        if (!m_task.compare_exchange_strong(expected, task)) task->Release();
    }
}

void CBIChannelTask::Reset() {
    if (CXPTaskBase* task = m_task.exchange(nullptr)) task->Release();
}

}  // namespace korvane::av
