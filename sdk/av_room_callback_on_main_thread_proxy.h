#pragma once
// AVRoomCallbackOnMainThreadProxy: the room delegate the facade hands to the context for one public
// enter call. The enter result reaches the wrapped delegate on the main thread and never inside the
// public call that started the enter (while the in-call flag is set it waits for a later poll); every
// other call passes straight through.

#include <atomic>
#include <string>
#include <vector>

#include "runtime/sdk/av_task_schedule.h"
#include "runtime/task/asyn_call.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

class AVRoomCallbackOnMainThreadProxy : public IAVCoreRoomMultiDelegate,
                                        public AVMultiThreadObject<AVMainThreadTaskSchedule>,
                                        public CAsynCall {
public:
    // Wraps delegate (none when it is null or already dying); the in-call flag starts set.
    explicit AVRoomCallbackOnMainThreadProxy(IAVCoreRoomMultiDelegate* delegate);

    // Cleared by the facade once the context's EnterRoom has returned (main thread).
    void SetInCall(bool inCall) { m_inCall.store(inCall); }

    void OnEnterRoomComplete(int32_t code, const std::string& text) override;
    void OnExitRoomComplete() override;
    void OnRoomDisconnect(int32_t code, const std::string& text) override;
    void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) override;
    void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) override;
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override;
    void OnDisableAudioIssue() override;
    // Gives the wrapped delegate the enter result on the main thread (pushed there from elsewhere).
    void OnEnterRoomCompleteSafe(IAVCoreRoomMultiDelegate* holder, int32_t code, const std::string& text);

private:
    AVScopePtr<IAVCoreRoomMultiDelegate> m_delegate;
    std::atomic<bool> m_inCall{true};
};

}  // namespace korvane::av
