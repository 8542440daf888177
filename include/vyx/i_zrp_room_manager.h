#pragma once
// Remote control of other members of the room; results come as event 6000.
#include <functional>
#include <string>

class IZRPRoomManager {
public:
    int EnableMic(bool enable, const std::string& receiver);
    int EnableSpeaker(bool enable, const std::string& receiver);
    int EnableAudioCaptureDevice(bool enable, const std::string& receiver);
    int EnableAudioPlayDevice(bool enable, const std::string& receiver);
    int EnableAudioSend(bool enable, const std::string& receiver);
    int EnableAudioRecv(bool enable, const std::string& receiver);
    int ForbidUserOperation(bool forbid, const std::string& receiver);
    int GetMicState(const std::string& receiver);
    int GetSpeakerState(const std::string& receiver);

    // Decides on a request from another member (its open id, the operate type 0..8) whose sender is
    // not among this member's administrators (VYX_ROOM_ADMIN_SENDERS): true executes it, false
    // refuses it unexecuted. Called on the thread that calls IZRPContext::Poll; empty removes it.
    void SetAdministrationApprover(std::function<bool(const std::string& sender, int operateType)> approver);
};
