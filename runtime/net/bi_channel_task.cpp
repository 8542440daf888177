#include "runtime/net/bi_channel_task.h"

#include <pthread.h>

#include <utility>

#include "runtime/task/scope_call.h"
#include "runtime/task/xp_task_base.h"

namespace korvane::av {

namespace {
// Owns an object whose last reference is gone and deletes it when the posted call runs on the task.
// The poster's own copy of the call may outlive the task's, so the deletion cannot wait for the last
// reference; only a call dropped unrun (the task stopped) leaves it to the holder's end.
class CDeferredDelete : public CRefCountSafe {
public:
    explicit CDeferredDelete(CRefCount* object) : m_object(object) {}
    ~CDeferredDelete() override { delete m_object; }
    int Run(CRefCount*) {
        delete std::exchange(m_object, nullptr);
        return 0;
    }

private:
    CRefCount* m_object;
};
}  // namespace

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

void CBIChannelTask::DeleteOnTask(CRefCount* object) {
    CXPTaskBase* task = m_task.load();
    if (!task || task->GetThreadId() == static_cast<uint32_t>(pthread_self()) || !task->IsStarted()) {
        delete object;
        return;
    }
    auto* holder = new CDeferredDelete(object);
    // When the task refuses the call, dropping it here deletes the object here.
    CXPTaskBase::PushTask(task, CScopeCall(holder, holder, &CDeferredDelete::Run, nullptr));
    holder->Release();
}

}  // namespace korvane::av
