/*
 * Forwards room callbacks to a wrapped delegate and reroutes just one of them, the enter result.
 * While the in-call flag is set that result is posted to the main-thread schedule, and the safe
 * variant pushes it there again if it finds itself on another thread. Each queued closure holds a
 * reference to the proxy, so the proxy lives until the result is delivered.
 */
#include "sdk/av_room_callback_on_main_thread_proxy.h"

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {

AVRoomCallbackOnMainThreadProxy::AVRoomCallbackOnMainThreadProxy(IAVCoreRoomMultiDelegate* delegate)
    : m_delegate(delegate) {}

void AVRoomCallbackOnMainThreadProxy::OnEnterRoomComplete(int32_t code, const std::string& text) {
    if (!m_inCall.load()) {
        OnEnterRoomCompleteSafe(this, code, text);
        return;
    }
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
    // The closure captures a bare this, so it also carries this reference; without it the proxy
    // could be gone by the time the task runs.
    AVScopePtr<IAVCoreRoomMultiDelegate> holder(this);
    schedule->PostTask(
        static_cast<AVMultiThreadObjectBase*>(this),
        BindClosure(
            MakeClosure("tag_ac_AVRoomCallbackOnMainThreadProxyOnEnterRoomCompleteSafe",
                        [this, holder, code, text] { OnEnterRoomCompleteSafe(holder.get(), code, text); })));
}

void AVRoomCallbackOnMainThreadProxy::OnEnterRoomCompleteSafe(IAVCoreRoomMultiDelegate* holder, int32_t code,
                                                              const std::string& text) {
    // Off the main thread the method queues a call to itself and leaves; the second run passes
    // this test and reaches the delegate. The holder argument serves only to keep the proxy
    // referenced across that hop.
    if (!util::IsOnMainThreadNow()) {
        AVScopePtr<AVMainThreadTaskSchedule> schedule;
        if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
        AVScopePtr<IAVCoreRoomMultiDelegate> held(holder);
        schedule->PushTask(
            static_cast<AVMultiThreadObjectBase*>(this),
            BindClosure(
                MakeClosure("tag_ac_AVRoomCallbackOnMainThreadProxyOnEnterRoomCompleteSafe",
                            [this, held, code, text] { OnEnterRoomCompleteSafe(held.get(), code, text); })));
        return;
    }
    if (m_delegate) m_delegate->OnEnterRoomComplete(code, text);
}

void AVRoomCallbackOnMainThreadProxy::OnExitRoomComplete() {
    if (m_delegate) m_delegate->OnExitRoomComplete();
}

void AVRoomCallbackOnMainThreadProxy::OnRoomDisconnect(int32_t code, const std::string& text) {
    if (m_delegate) m_delegate->OnRoomDisconnect(code, text);
}

void AVRoomCallbackOnMainThreadProxy::OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) {
    if (m_delegate) m_delegate->OnEndpointsUpdateInfo(eventId, std::move(ids));
}

void AVRoomCallbackOnMainThreadProxy::OnDeviceStateChangedEvent(int32_t kind, std::string device,
                                                                bool started) {
    if (m_delegate) m_delegate->OnDeviceStateChangedEvent(kind, std::move(device), started);
}

void AVRoomCallbackOnMainThreadProxy::OnRoomEvent(int32_t event, int32_t sub, void* data) {
    // The data pointer goes on as it came, on the calling thread and without a copy.
    if (m_delegate) m_delegate->OnRoomEvent(event, sub, data);
}

void AVRoomCallbackOnMainThreadProxy::OnDisableAudioIssue() {
    if (m_delegate) m_delegate->OnDisableAudioIssue();
}

}  // namespace korvane::av
