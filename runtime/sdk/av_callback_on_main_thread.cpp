/*
 * Carries a completion's code and text to its receiver, across to the main thread or out to a list
 * of callbacks. In both thread adapters OnComplete queues a closure that calls OnCompleteSafe,
 * which calls the sink when on the main thread and queues the delivery when not; the first adapter
 * skips the first step when not deferred. If the schedule cannot be had, the completion is
 * dropped. The fan-out uses no schedule and runs on its caller's thread.
 */
#include "runtime/sdk/av_callback_on_main_thread.h"

namespace korvane::av {

void AVCallbackSafeOnMainThread::OnComplete(int code, const std::string& info) {
    if (!IsDeferred()) {
        OnCompleteSafe(this, code, info);
        return;
    }
    // The closure uses the raw this, so keep holds a reference until the closure is destroyed.
    AVScopePtr<AVCallback> keep(this);
    PostToThread("tag_ac_AVCallbackSafeOnMainThreadOnCompleteSafe",
                 [this, keep, code, info] { OnCompleteSafe(keep.get(), code, info); });
}

void AVCallbackSafeOnMainThread::OnCompleteSafe(AVCallback* callback, int code, const std::string& info) {
    AVScopePtr<AVCallback> keep(callback);
    RunOnThread("tag_ac_AVCallbackSafeOnMainThreadOnCompleteSafe", [this, keep, code, info] {
        if (AVScopePtr<AVCallback> sink = m_sink) sink->OnComplete(code, info);
    });
}

void AVCallbackOnMainThreadProxy::OnComplete(int code, const std::string& info) {
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
    ++m_switchCount;
    AVScopePtr<AVCallback> keep(this);
    schedule->PostTask(
        this, BindClosure(MakeClosure("tag_ac_AVCallbackOnMainThreadProxyOnCompleteSafe",
                                      [this, keep, code, info] { OnCompleteSafe(keep.get(), code, info); })));
}

void AVCallbackOnMainThreadProxy::OnCompleteSafe(AVCallback* callback, int code, const std::string& info) {
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
    ++m_switchCount;
    if (schedule->IsOnThread()) {
        // No switch was needed, so the one just counted is taken back: OnComplete adds 1, then
        // this adds 1 and subtracts 1, leaving 1.
        --m_switchCount;
        if (AVScopePtr<AVCallback> sink = m_sink) sink->OnComplete(code, info);
        return;
    }
    AVScopePtr<AVCallback> keep(callback);
    schedule->PushTask(
        this, BindClosure(MakeClosure("tag_ac_AVCallbackOnMainThreadProxyOnCompleteSafe",
                                      [this, keep, code, info] { OnCompleteSafe(keep.get(), code, info); })));
}

bool AVMultiCallback::CreateInstance(AVScopePtr<AVMultiCallback>& out) {
    out.Attach(new AVMultiCallback);
    return true;
}

void AVMultiCallback::AddCallback(AVCallback* callback) {
    AVScopePtr<AVCallback> held(callback);
    if (!held) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_callbacks.push_back(std::move(held));
}

void AVMultiCallback::RemoveAllCallbacks() {
    // Declared before the guard and so destroyed after it: the callbacks are released once the
    // lock is free.
    std::vector<AVScopePtr<AVCallback>> released;
    std::lock_guard<std::mutex> guard(m_lock);
    released.swap(m_callbacks);
}

void AVMultiCallback::OnComplete(int code, const std::string& info) {
    std::vector<AVScopePtr<AVCallback>> snapshot;
    {
        // The lock covers only the copy, so a callback may add or remove callbacks; this round
        // still goes to those copied.
        std::lock_guard<std::mutex> guard(m_lock);
        snapshot = m_callbacks;
    }
    for (const auto& callback : snapshot) callback->OnComplete(code, info);
}

}  // namespace korvane::av
