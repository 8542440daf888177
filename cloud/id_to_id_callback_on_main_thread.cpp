/*
 * Carries the outcome of an identity conversion from the channel to the job that asked, in two
 * stages: an adapter moves the call to the main thread, then a delegate turns its weak reference
 * into a strong one and calls the job. A result whose job is gone ends in the delegate.
 */
#include "cloud/id_to_id_callback_on_main_thread.h"

#include "cloud/id_to_id_job.h"

namespace korvane::av {

void IdToIdCallbackSafeCallbackOnMainThread::OnSuccess(uint32_t key, const IdPairs& pairs) {
    if (!IsDeferred()) {
        OnSuccessInternal(key, pairs);
        return;
    }
    // The queued step can run after the caller has dropped its reference, so the closure holds the
    // adapter and its own copies of key and pairs.
    AVScopePtr<IdToIdCallback> keep(this);
    PostToThread("OnSuccessInternal", [this, keep, key, pairs] { OnSuccessInternal(key, pairs); });
}

void IdToIdCallbackSafeCallbackOnMainThread::OnError(uint32_t key, int code, const std::string& info) {
    if (!IsDeferred()) {
        OnErrorInternal(key, code, info);
        return;
    }
    AVScopePtr<IdToIdCallback> keep(this);
    PostToThread("OnErrorInternal", [this, keep, key, code, info] { OnErrorInternal(key, code, info); });
}

void IdToIdCallbackSafeCallbackOnMainThread::OnSuccessInternal(uint32_t key, const IdPairs& pairs) {
    AVScopePtr<IdToIdCallback> keep(this);
    RunOnThread("OnSuccessInternal", [this, keep, key, pairs] {
        // The sink is read when the step runs, and the local reference holds it for the whole
        // call.
        if (AVScopePtr<IdToIdCallback> sink = m_sink) sink->OnSuccess(key, pairs);
    });
}

void IdToIdCallbackSafeCallbackOnMainThread::OnErrorInternal(uint32_t key, int code,
                                                             const std::string& info) {
    AVScopePtr<IdToIdCallback> keep(this);
    RunOnThread("OnErrorInternal", [this, keep, key, code, info] {
        if (AVScopePtr<IdToIdCallback> sink = m_sink) sink->OnError(key, code, info);
    });
}

void IdToIdCallbackSafeDelegate::OnSuccess(uint32_t key, const IdPairs& pairs) {
    AVScopePtr<IdToIdJobBase> job;
    // The strong reference keeps the job from being destroyed in the middle of its own handler.
    if (m_host.GetScopePtr(job)) job->IdToId_OnSuccess(key, pairs);
}

void IdToIdCallbackSafeDelegate::OnError(uint32_t key, int code, const std::string& info) {
    AVScopePtr<IdToIdJobBase> job;
    if (m_host.GetScopePtr(job)) job->IdToId_OnError(key, code, info);
}

}  // namespace korvane::av
