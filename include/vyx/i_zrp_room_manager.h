#pragma once
// Remote control of other members of the room; results come as event 6000.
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
};
