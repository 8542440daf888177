#pragma once
// Thread schedules: the register of objects bound to one thread (the application's main thread or
// the shared worker task "sdk_task_default") and the running of bound calls for them on that thread,
// at once when the caller is already there, otherwise by posting. A call for an object that is not
// registered (never, or no longer) is dropped silently.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "runtime/sdk/av_object.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/scope_call.h"

namespace korvane::av {

// Base of everything a schedule runs calls for.
class AVMultiThreadObjectBase {
public:
    virtual ~AVMultiThreadObjectBase() = default;
    // Asked before each call runs for the object; true runs it.
    virtual bool PreRunTask(const CScopeCall& call);
};

// The register, the lock and the push/post logic shared by both schedules.
class AVTaskScheduleBase : public AVObject, public CAsynCall {
public:
    // Adds object to the register (once). True.
    bool Register(AVMultiThreadObjectBase* object);
    // Removes object from the register if present.
    void Unregister(AVMultiThreadObjectBase* object);
    // Whether object is registered now.
    bool IsRegistered(AVMultiThreadObjectBase* object);
    // The id of the schedule's thread (0 when there is none).
    virtual uint32_t GetThreadId() = 0;
    // Whether the caller is on the schedule's thread.
    bool IsOnThread();

    // Runs call for object on the schedule's thread: at once when already there, else queued.
    void PushTask(AVMultiThreadObjectBase* object, const CScopeCall& call);
    // Always queues call for object, also from the schedule's own thread.
    void PostTask(AVMultiThreadObjectBase* object, const CScopeCall& call);

protected:
    // The closure names of this schedule's hops.
    virtual const char* RunTaskName() const = 0;
    virtual const char* RunTaskInternalName() const = 0;
    // Queues a bound hop on the schedule's thread; false when it cannot be queued (dropped).
    virtual bool Post(const CScopeCall& hop) = 0;

    // Runs call when object is still registered.
    void RunTaskInternal(AVMultiThreadObjectBase* object, const CScopeCall& call);

private:
    void RunTask(AVMultiThreadObjectBase* object, const CScopeCall& call,
                 const AVScopePtr<AVTaskScheduleBase>& holder);

    std::mutex m_lock;
    std::set<AVMultiThreadObjectBase*> m_register;
};

// The schedule of the application's main thread; its calls wait in the main-thread queue.
class AVMainThreadTaskSchedule : public AVTaskScheduleBase {
public:
    // Fixes the main thread (MainThreadHelp::Init) if nothing did before.
    AVMainThreadTaskSchedule();

    // The schedule of slot 2, created on first use; false once the singleton table is torn down.
    static bool GetInstance(AVScopePtr<AVMainThreadTaskSchedule>& out);
    static bool CreateInstance(AVScopePtr<AVMainThreadTaskSchedule>& out);

    // The main thread's id.
    uint32_t GetThreadId() override;

protected:
    const char* RunTaskName() const override { return "tag_ac_AVMainThreadTaskScheduleRunTask"; }
    const char* RunTaskInternalName() const override {
        return "tag_ac_AVMainThreadTaskScheduleRunTaskInternal";
    }
    bool Post(const CScopeCall& hop) override;
};

// The schedule of the shared worker task "sdk_task_default", created and started with the schedule.
class AVWorkerThreadTaskSchedule : public AVTaskScheduleBase {
public:
    AVWorkerThreadTaskSchedule();

    // The schedule of slot 3, created on first use; false once the singleton table is torn down.
    static bool GetInstance(AVScopePtr<AVWorkerThreadTaskSchedule>& out);
    static bool CreateInstance(AVScopePtr<AVWorkerThreadTaskSchedule>& out);

    // The worker thread's id while the task's thread runs; 0 before its start and after a stop.
    uint32_t GetThreadId() override;
    // Starts the shared task's thread (the runtime logs when it already runs).
    void StartTask();
    // Stops the shared task's thread; its queued calls and timers wait for the next start, except
    // those pushed by PushTaskWhileRunning.
    void StopTask();
    // Where a call goes that the worker will not run.
    using Elsewhere = std::function<void(const CScopeCall& call)>;
    // Runs call for object on the worker without ever waiting for a later start: at once when already
    // there, else queued; when the worker does not run, or stops before reaching it, elsewhere(call)
    // runs instead (on the calling thread, the stopping one, or the worker's own as its loop ends,
    // after its last turn), so call must be safe off the worker
    // (bound through its object's CAsynCall). Dropped for an object that is not registered.
    void PushTaskWhileRunning(AVMultiThreadObjectBase* object, const CScopeCall& call, Elsewhere elsewhere);
    // The shared task with an added reference; false without one.
    bool GetWorkTask(AVScopePtr<CXPTaskBase>& out);

protected:
    const char* RunTaskName() const override { return "tag_ac_AVWorkerThreadTaskScheduleRunTask"; }
    const char* RunTaskInternalName() const override {
        return "tag_ac_AVWorkerThreadTaskScheduleRunTaskInternal";
    }
    bool Post(const CScopeCall& hop) override;

private:
    CXPTaskShared m_task;
};

// Registers the object with schedule S for its whole life (skipped once the singleton table is gone).
template <class S>
class AVMultiThreadObject : public AVMultiThreadObjectBase {
public:
    AVMultiThreadObject() {
        AVScopePtr<S> schedule;
        if (S::GetInstance(schedule)) schedule->Register(this);
    }
    ~AVMultiThreadObject() override {
        AVScopePtr<S> schedule;
        if (S::GetInstance(schedule)) schedule->Unregister(this);
    }
    AVMultiThreadObject(const AVMultiThreadObject&) = delete;
    AVMultiThreadObject& operator=(const AVMultiThreadObject&) = delete;
};

}  // namespace korvane::av
