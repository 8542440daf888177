#pragma once
// The room-administration manager's surroundings in the running SDK: the context's identity and
// room, the room facade's member-to-member data, event 6000 through the context facade and the
// audio-control facade.
#include "api/im_manager_host.h"

namespace korvane::av {

class IMManagerContextHost : public IMManagerHost {
public:
    std::string SelfIdentifier() override;
    uint64_t SelfUin() override;
    bool IsRoomEntered() override;
    int SendC2CData(int kind, int flag, const std::list<uint64_t>& receivers,
                    const std::string& text) override;
    void RaiseEvent(int operateType, const Json::Value& message) override;
    uint64_t NowMs() override;
    int EnableAudioCaptureDevice(bool enable) override;
    int EnableAudioPlayDevice(bool enable) override;
    int EnableAudioSend(bool enable) override;
    int EnableAudioRecv(bool enable) override;
    bool IsAudioCaptureDeviceEnabled() override;
    bool IsAudioPlayDeviceEnabled() override;
    bool IsAudioSendEnabled() override;
    bool IsAudioRecvEnabled() override;
    bool IsUserOperationForbidden() override;
    void SetUserOperationForbidden(bool forbid) override;
};

}  // namespace korvane::av
