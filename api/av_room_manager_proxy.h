#pragma once
// The facade of remote room administration between members. Its operations come with the room-manager
// facade; until then each refuses with AV_ERR_NOT_IMPLEMENTED.
namespace korvane::av {

class AVRoomManagerProxy {
public:
    virtual ~AVRoomManagerProxy() = default;
    virtual int EnableMic(bool enable, const char* receiver);
    virtual int EnableSpeaker(bool enable, const char* receiver);
    virtual int EnableAudioCaptureDevice(bool enable, const char* receiver);
    virtual int EnableAudioPlayDevice(bool enable, const char* receiver);
    virtual int EnableAudioSend(bool enable, const char* receiver);
    virtual int EnableAudioRecv(bool enable, const char* receiver);
    virtual int ForbidUserOperation(bool forbid, const char* receiver);
    virtual int GetMicState(const char* receiver);
    virtual int GetSpeakerState(const char* receiver);
};

}  // namespace korvane::av
