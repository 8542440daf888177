#pragma once
// The wrapper the context facade puts around its room delegate for one public enter: the enter result
// always reaches the delegate on the main thread and, while the enter call runs (in-call flag set),
// only at a later Poll. The other room results pass at once (they already come on the main thread).
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/sdk/av_callback_on_main_thread.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

class AVRoomCallbackOnMainThreadProxy : public AVThreadSafeProxy<IAVCoreRoomMultiDelegate>,
                                        public AVMultiThreadObject<AVMainThreadTaskSchedule>,
                                        public CAsynCall {
public:
    // Wraps delegate (none when it is null or already dying); the in-call flag starts set.
    explicit AVRoomCallbackOnMainThreadProxy(IAVCoreRoomMultiDelegate* delegate)
        : AVThreadSafeProxy<IAVCoreRoomMultiDelegate>(delegate) {}
    // Cleared by the facade once the context's enter has returned.
    void SetInCall(bool inCall) { m_deferred.store(inCall); }

    void OnEnterRoomComplete(int32_t code, const std::string& text) override;
    void OnExitRoomComplete() override;
    void OnRoomDisconnect(int32_t code, const std::string& text) override;
    void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) override;
    void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) override;
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override;
    void OnDisableAudioIssue() override;
    // Gives delegate the enter result on the main thread, queuing it there from elsewhere.
    void OnEnterRoomCompleteSafe(IAVCoreRoomMultiDelegate* delegate, int32_t code, const std::string& text);
};

}  // namespace korvane::av
