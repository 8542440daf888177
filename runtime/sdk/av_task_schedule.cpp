/*
 * Runs calls on behalf of registered objects on one chosen thread, the main thread or that of a
 * worker task. PushTask runs the call at once when already on that thread and queues it otherwise,
 * while PostTask queues it in either case. Both paths end in RunTaskInternal, which checks the
 * registration again and asks the object's PreRunTask before making the call. An object must
 * therefore be registered before its calls are pushed and stay so until they run. The subclasses
 * supply the thread id and the queue.
 */
#include "runtime/sdk/av_task_schedule.h"

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

bool AVMultiThreadObjectBase::PreRunTask(const CScopeCall&) {
    return true;
}

bool AVTaskScheduleBase::Register(AVMultiThreadObjectBase* object) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_register.insert(object);
    return true;
}

void AVTaskScheduleBase::Unregister(AVMultiThreadObjectBase* object) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_register.erase(object);
}

// The lock is held only for the lookup, so a call that runs later may itself register or
// unregister objects.
bool AVTaskScheduleBase::IsRegistered(AVMultiThreadObjectBase* object) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_register.count(object) != 0;
}

bool AVTaskScheduleBase::IsOnThread() {
    const uint32_t id = GetThreadId();
    // An id of 0 stands for no thread, as with a worker that is not running; nobody is then on the
    // thread and calls take the queued path.
    return id != 0 && id == CurrentThreadId();
}

// Run on the schedule's thread, the call goes ahead of hops still waiting in the queue; use
// PostTask where it must come after them.
void AVTaskScheduleBase::PushTask(AVMultiThreadObjectBase* object, const CScopeCall& call) {
    AVScopePtr<AVTaskScheduleBase> holder(this);
    if (!IsRegistered(object)) return;
    RunTask(object, call, holder);
}

void AVTaskScheduleBase::PostTask(AVMultiThreadObjectBase* object, const CScopeCall& call) {
    if (!IsRegistered(object)) return;
    // Captured by the hop, this reference keeps the schedule alive while the hop waits.
    AVScopePtr<AVTaskScheduleBase> holder(this);
    Post(BindClosure(
        MakeClosure(RunTaskInternalName(), [this, object, call, holder] { RunTaskInternal(object, call); })));
}

void AVTaskScheduleBase::RunTask(AVMultiThreadObjectBase* object, const CScopeCall& call,
                                 const AVScopePtr<AVTaskScheduleBase>& holder) {
    if (IsOnThread()) {
        RunTaskInternal(object, call);
        return;
    }
    // The hop enters RunTask again, not RunTaskInternal, so the thread is tested once more when it
    // runs and the call is posted anew if the test fails.
    Post(BindClosure(
        MakeClosure(RunTaskName(), [this, object, call, holder] { RunTask(object, call, holder); })));
}

void AVTaskScheduleBase::RunTaskInternal(AVMultiThreadObjectBase* object, const CScopeCall& call) {
    // The object may have been unregistered while the call waited. The pointer is only compared as
    // a key here and is not dereferenced until the check has passed.
    if (!IsRegistered(object)) return;
    if (object->PreRunTask(call)) call();
}

AVMainThreadTaskSchedule::AVMainThreadTaskSchedule() {
    MainThreadHelp::GetInstance()->Init();
}

bool AVMainThreadTaskSchedule::GetInstance(AVScopePtr<AVMainThreadTaskSchedule>& out) {
    return SingletonObjectManager::GetObject<AVMainThreadTaskSchedule>(kSingletonMainThreadSchedule, out);
}

bool AVMainThreadTaskSchedule::CreateInstance(AVScopePtr<AVMainThreadTaskSchedule>& out) {
    out.Attach(new AVMainThreadTaskSchedule);
    return true;
}

uint32_t AVMainThreadTaskSchedule::GetThreadId() {
    return MainThreadHelp::GetInstance()->GetMainThreadId();
}

bool AVMainThreadTaskSchedule::Post(const CScopeCall& hop) {
    return MainThreadHelp::GetInstance()->PushTask(hop);
}

AVWorkerThreadTaskSchedule::AVWorkerThreadTaskSchedule() : m_task(XPTaskManager::kDefaultTask) {}

bool AVWorkerThreadTaskSchedule::GetInstance(AVScopePtr<AVWorkerThreadTaskSchedule>& out) {
    return SingletonObjectManager::GetObject<AVWorkerThreadTaskSchedule>(kSingletonWorkerThreadSchedule, out);
}

bool AVWorkerThreadTaskSchedule::CreateInstance(AVScopePtr<AVWorkerThreadTaskSchedule>& out) {
    out.Attach(new AVWorkerThreadTaskSchedule);
    return true;
}

uint32_t AVWorkerThreadTaskSchedule::GetThreadId() {
    // The task keeps its last thread id after a stop, and thread ids are reused: only a running
    // task's id counts.
    CXPTaskBase* task = m_task.get();
    if (!task || !task->IsStarted()) return 0;
    return task->GetThreadId();
}

void AVWorkerThreadTaskSchedule::StartTask() {
    VYX_LOGI(LogWriter::kTag, "CXPTaskBase StartTask !!!");
    if (m_task) m_task->Start();
}

void AVWorkerThreadTaskSchedule::StopTask() {
    VYX_LOGI(LogWriter::kTag, "CXPTaskBase StopTask !!!");
    if (m_task) m_task->Stop();
}

// Gives a call three possible ends: run now on the worker thread, run there later through the hop,
// or handed to elsewhere. An unregistered object's call is dropped and reaches none of them. What
// goes to elsewhere does not pass through PreRunTask here.
void AVWorkerThreadTaskSchedule::PushTaskWhileRunning(AVMultiThreadObjectBase* object, const CScopeCall& call,
                                                      Elsewhere elsewhere) {
    if (!IsRegistered(object)) return;
    if (IsOnThread()) {
        RunTaskInternal(object, call);
        return;
    }
    AVScopePtr<AVTaskScheduleBase> holder(this);
    CScopeCall hop = BindClosure(
        MakeClosure(RunTaskInternalName(), [this, object, call, holder] { RunTaskInternal(object, call); }));
    // The stop runs either the hop or this, never both.
    auto onStop = [this, object, call, elsewhere, holder] {
        // This may run long after the push, so the registration is checked again, as
        // RunTaskInternal does for the hop.
        if (IsRegistered(object)) elsewhere(call);
    };
    // With no task, or when the push returns 0, elsewhere gets the call at once on the caller's
    // thread.
    if (!m_task || CXPTaskBase::PushTaskWhileRunning(m_task.get(), hop, onStop) == 0) elsewhere(call);
}

bool AVWorkerThreadTaskSchedule::GetWorkTask(AVScopePtr<CXPTaskBase>& out) {
    if (!m_task) return false;
    // Takes a reference of its own for the caller; out ends up null, and the result false, if the
    // task is already dying.
    out = m_task.get();
    return static_cast<bool>(out);
}

bool AVWorkerThreadTaskSchedule::Post(const CScopeCall& hop) {
    if (!m_task) return false;
    return CXPTaskBase::PushTask(m_task.get(), hop) != 0;
}

}  // namespace korvane::av
