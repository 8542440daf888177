#pragma once
// What the room-administration manager needs around it: this member's identity and room, the
// member-to-member data path, event 6000 towards the application, the clock and this member's audio
// control. Production reaches the context and its facades; tests connect two members directly.
#include <json/value.h>

#include <cstdint>
#include <list>
#include <string>

namespace korvane::av {

class IMManagerHost {
public:
    virtual ~IMManagerHost() = default;
    // This member's identifier text (its open id) and its numeric member id in the room.
    virtual std::string SelfIdentifier() = 0;
    virtual uint64_t SelfUin() = 0;
    // Whether the context is started and a room entered.
    virtual bool IsRoomEntered() = 0;
    // Hands text to the room as member-to-member data of kind to receivers (flag 1) or to all
    // members (flag 2); 0 when handed over, else the room facade's code.
    virtual int SendC2CData(int kind, int flag, const std::list<uint64_t>& receivers,
                            const std::string& text) = 0;
    // Raises event 6000 with the operate type as its sub-event and the message as its data.
    virtual void RaiseEvent(int operateType, const Json::Value& message) = 0;
    // Milliseconds since the epoch.
    virtual uint64_t NowMs() = 0;

    // This member's audio control (results are not looked at by the manager).
    virtual int EnableAudioCaptureDevice(bool enable) = 0;
    virtual int EnableAudioPlayDevice(bool enable) = 0;
    virtual int EnableAudioSend(bool enable) = 0;
    virtual int EnableAudioRecv(bool enable) = 0;
    virtual bool IsAudioCaptureDeviceEnabled() = 0;
    virtual bool IsAudioPlayDeviceEnabled() = 0;
    virtual bool IsAudioSendEnabled() = 0;
    virtual bool IsAudioRecvEnabled() = 0;
    // The audio control's flag that forbids this member's own audio switching.
    virtual bool IsUserOperationForbidden() = 0;
    virtual void SetUserOperationForbidden(bool forbid) = 0;
};

}  // namespace korvane::av
