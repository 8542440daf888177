/*
 * Passes room results on to the wrapped delegate and takes care of the thread and moment only for
 * the enter result. While m_deferred is set, that result is posted to the main-thread schedule;
 * otherwise OnEnterRoomCompleteSafe delivers it at once on the main thread or queues itself there.
 * The other results go straight through on the calling thread, and are dropped when there is no
 * sink.
 */
#include "api/av_room_callback_on_main_thread_proxy.h"

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_task_schedule.h"

namespace korvane::av {

void AVRoomCallbackOnMainThreadProxy::OnEnterRoomComplete(int32_t code, const std::string& text) {
    if (!m_deferred.load()) {
        OnEnterRoomCompleteSafe(m_sink.get(), code, text);
        return;
    }
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    // Without a schedule the enter result is dropped and the delegate hears nothing.
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
    // The closure owns a reference to this proxy, so it outlives the wait; code and text are
    // copied because the caller's string may be gone by then.
    AVScopePtr<AVRoomCallbackOnMainThreadProxy> self(this);
    schedule->PostTask(
        this, BindClosure(MakeClosure(
                  "tag_ac_AVRoomCallbackOnMainThreadProxyOnEnterRoomCompleteSafe",
                  [self, code, text] { self->OnEnterRoomCompleteSafe(self->m_sink.get(), code, text); })));
}

void AVRoomCallbackOnMainThreadProxy::OnEnterRoomCompleteSafe(IAVCoreRoomMultiDelegate* delegate,
                                                              int32_t code, const std::string& text) {
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
    if (schedule->IsOnThread()) {
        if (delegate) delegate->OnEnterRoomComplete(code, text);
        return;
    }
    // Keeps the delegate alive until the queued call runs. That call enters this method again, now
    // on the main thread, and takes the direct branch above.
    AVScopePtr<IAVCoreRoomMultiDelegate> held(delegate);
    schedule->PushTask(this,
                       BindClosure(MakeClosure(
                           "tag_ac_AVRoomCallbackOnMainThreadProxyOnEnterRoomCompleteSafe",
                           [this, held, code, text] { OnEnterRoomCompleteSafe(held.get(), code, text); })));
}

void AVRoomCallbackOnMainThreadProxy::OnExitRoomComplete() {
    if (m_sink) m_sink->OnExitRoomComplete();
}

void AVRoomCallbackOnMainThreadProxy::OnRoomDisconnect(int32_t code, const std::string& text) {
    if (m_sink) m_sink->OnRoomDisconnect(code, text);
}

void AVRoomCallbackOnMainThreadProxy::OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) {
    if (m_sink) m_sink->OnEndpointsUpdateInfo(eventId, std::move(ids));
}

void AVRoomCallbackOnMainThreadProxy::OnDeviceStateChangedEvent(int32_t kind, std::string device,
                                                                bool started) {
    if (m_sink) m_sink->OnDeviceStateChangedEvent(kind, std::move(device), started);
}

void AVRoomCallbackOnMainThreadProxy::OnRoomEvent(int32_t event, int32_t sub, void* data) {
    if (m_sink) m_sink->OnRoomEvent(event, sub, data);
}

void AVRoomCallbackOnMainThreadProxy::OnDisableAudioIssue() {
    if (m_sink) m_sink->OnDisableAudioIssue();
}

}  // namespace korvane::av
