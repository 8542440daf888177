#pragma once
// The facade of remote room administration between members: each operation asks one member (or "ALL")
// to switch, report or lock its audio. Main thread only (else 1007); then the manager's checks:
// 1004 for oneself or a null receiver, 1201 outside a room, 1004 for switching capture, sending or the
// microphone on for "ALL", 6999 unless this member is an administrator. Outcomes arrive as event 6000.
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
