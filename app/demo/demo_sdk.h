#pragma once
// DemoSdk: every call the demo makes into the SDK, each through the public classes (IZRPContext, its
// room, audio control, effect control and voice-message object, and KEVAuthBuffer) and nothing else.
// The calls are virtual so that a test can watch which ones the demo's logic makes.
#include <cstdint>
#include <string>
#include <vector>

#include "vyx/vyx.h"

namespace vyx::demo {

class DemoSdk {
public:
    virtual ~DemoSdk() = default;

    // Context.
    virtual void Poll();
    virtual std::string GetSDKVersion();
    virtual long SetTestEnv(bool on);
    virtual long SetRecvMixStreamCount(int count);
    virtual void SetAppVersion(const std::string& version);
    virtual long InitEngine(const std::string& appId, const std::string& openId);
    virtual long EnterRoom(const std::string& roomId, int roomType, const std::vector<uint8_t>& ticket);
    virtual long ExitRoom();
    virtual long Uninit();
    virtual long Pause();
    virtual long Resume();

    // Room.
    virtual long ChangeRoomType(int roomType);
    virtual long StartRoomSharing(const std::string& roomId, const std::string& openId);
    virtual long StopRoomSharing();
    virtual long SwitchRoom(const std::string& roomId, const std::vector<uint8_t>& ticket);
    virtual std::string GetQualityTips();

    // Audio control.
    virtual long EnableAudioCaptureDevice(bool on);
    virtual long EnableAudioPlayDevice(bool on);
    virtual long EnableAudioSend(bool on);
    virtual long EnableAudioRecv(bool on);
    virtual long EnableLoopBack(bool on);
    virtual long SetAudioMixCount(int count);
    // Member volumes (event 1020) every intervalSeconds (s).
    virtual long TrackingVolume(float intervalSeconds);
    virtual long StopTrackingVolume();
    virtual bool IsAudioRecvEnabled();
    virtual bool IsAudioPlayDeviceEnabled();

    // Accompaniment.
    virtual bool IsAccompanyPlayEnd();
    virtual long StopAccompany(int ducker);
    virtual long SetAccompanyKey(int key);
    virtual long StartAccompany(const std::string& path, bool loopBack, int loopCount);

    // Tickets: empty when refused (no open id, a key not of 16 characters).
    virtual std::vector<uint8_t> GenAuthBuffer(uint32_t appId, const std::string& roomId,
                                               const std::string& openId, const std::string& key);

    // Voice messages.
    virtual long ApplyPTTAuthbuffer(const std::vector<uint8_t>& ticket);
    virtual long StartRecording(const std::string& path);
    virtual long StopRecording();
    virtual long CancelRecording();
    virtual long PauseRecording();
    virtual long ResumeRecording();
    virtual long UploadRecordedFile(const std::string& path);
    virtual long DownloadRecordedFile(const std::string& fileId, const std::string& path);
    virtual long PlayRecordedFile(const std::string& path);
    virtual long PlayRecordedFile(const std::string& path, int voiceType);
    virtual long SpeechToText(const std::string& fileId);
    virtual long StartRecordingWithStreamingRecognition(const std::string& path, const std::string& language);
    // Duration in ms.
    virtual long GetVoiceFileDuration(const std::string& path);
    virtual int GetMicLevel();
    virtual int GetMicVolume();
    virtual int GetSpeakerLevel();
    virtual int GetSpeakerVolume();
    virtual long SetMicVolume(int volume);
    virtual long SetSpeakerVolume(int volume);
};

}  // namespace vyx::demo
