#include "runtime/sdk/xp_task_manager.h"

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

namespace {

struct TaskParams {
    const char* name;
    uint32_t idle_ms;
};

constexpr TaskParams kTaskParams[XPTaskManager::kTaskCount] = {
    {"sdk_task_default", 10},
    {"sdk_task_muxer", 5},
};

}  // namespace

XPTaskManager::~XPTaskManager() {
    for (auto& task : m_tasks) {
        if (task && task->IsStarted()) task->Stop();
        task.reset();
    }
}

bool XPTaskManager::GetInstance(AVScopePtr<XPTaskManager>& out) {
    return SingletonObjectManager::GetObject<XPTaskManager>(kSingletonTaskManager, out);
}

bool XPTaskManager::CreateInstance(AVScopePtr<XPTaskManager>& out) {
    out.Attach(new XPTaskManager);
    return true;
}

bool XPTaskManager::GetTask(int index, AVScopePtr<CXPTaskBase>& out) {
    if (index < 0 || index >= kTaskCount) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_useCounts[index].fetch_add(1) + 1 != 1) {
        out = m_tasks[index].get();
        return true;
    }
    AVScopePtr<CXPTaskBase> task;
    task.Attach(XPTaskCreate(kTaskParams[index].name, kTaskParams[index].idle_ms, 1));
    if (!task || !task->Start()) {
        m_useCounts[index].fetch_sub(1);
        return false;
    }
    m_tasks[index] = task;
    out = task;
    return true;
}

void XPTaskManager::ReleaseTask(int index) {
    if (index < 0 || index >= kTaskCount) return;
    AVScopePtr<CXPTaskBase> task;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_useCounts[index].fetch_sub(1) - 1 != 0) return;
        task = std::move(m_tasks[index]);
    }
    if (!task) return;
    AVScopePtr<XPTaskManager> holder(this);
    StopTask(holder, task);
}

int XPTaskManager::GetUseCount(int index) const {
    if (index < 0 || index >= kTaskCount) return 0;
    return m_useCounts[index].load();
}

void XPTaskManager::StopTask(const AVScopePtr<XPTaskManager>& holder, const AVScopePtr<CXPTaskBase>& task) {
    // A task whose thread does not run has nothing to stop; a stop posted into it would never run
    // and would keep the task alive through its own queue.
    if (!task->IsStarted()) return;
    if (task->GetThreadId() == CurrentThreadId()) {
        task->Stop();
        return;
    }
    if (!SingletonObjectManager::IsValid()) {
        // Process exit: end the thread now, before the statics it uses are gone.
        task->Stop();
        return;
    }
    AVScopePtr<CXPTaskBase> target = task;
    CScopeCall hop = BindClosure(MakeClosure("tag_ac_XPTaskManagerStopTask", [holder, target] {
        if (target->IsStarted()) target->Stop();
    }));
    // A task stopped by someone else before it reaches the hop has nothing left to stop: the hop
    // is dropped then rather than kept in the task's own queue, where its reference to the task
    // would keep the task alive.
    CXPTaskBase::PushTaskWhileRunning(task.get(), hop, nullptr);
}

CXPTaskShared::CXPTaskShared(int index) : m_index(index) {
    if (XPTaskManager::GetInstance(m_manager) && !m_manager->GetTask(index, *this)) m_manager.reset();
}

CXPTaskShared::~CXPTaskShared() {
    if (m_manager && get()) m_manager->ReleaseTask(m_index);
    reset();
    m_manager.reset();
}

}  // namespace korvane::av
