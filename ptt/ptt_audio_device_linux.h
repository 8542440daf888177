#pragma once
// PTTAudioDeviceLinux: the voice device of this platform, made by IPTTAudioDevice::Create once
// InstallPttAudioDeviceLinux has run. It owns one recorder (platform audio's default input at
// 16000 Hz) and one voice-file player, both working on the shared voice thread, and turns their
// reports into the engine's channel calls. A capture device and a playback device are alike.

#include <memory>

#include "ptt/ptt_audio_device.h"
#include "ptt/silk_recorder.h"
#include "ptt/vyx_silk_player.h"

namespace vyx::ptt {

class PTTAudioDeviceLinux : public IPTTAudioDevice,
                            public SilkRecorderDelegate,
                            public VYXSilkPlayerDelegate {
public:
    PTTAudioDeviceLinux();
    // Detaches from the recorder and the player, then releases both.
    ~PTTAudioDeviceLinux() override;

    // Stores the info's channel; 0 whatever the mode.
    int32_t Init(EStremMode mode, AudioPTTInfo* info) override;
    void UnInit() override {}
    // Queues the play request on the voice thread without waiting; 0.
    int32_t StartPlayback(const std::string& path, int32_t audioCategory, int32_t voiceType) override;
    int32_t StopPlayback() override;
    // Queue the recorder's start and stop on the voice thread; 0.
    int32_t StartRecording() override;
    int32_t StopRecording() override;
    int32_t GetDynamicInVol(int32_t* peak) override;
    int32_t SetInGain(int32_t gainIndex) override;
    int32_t GetDynamicOutVol(int32_t* peak) override;
    int32_t SetOutGain(int32_t gainIndex) override;

    void onRecordError(int32_t code) override;
    void onRecorderFinishi(signed char timedOut) override;
    void onRecordTimeUpdate(float) override {}
    void onReceiveRecordData(const uint8_t* data, int32_t length) override;
    void onPlayBegin(const std::string&) override {}
    void onPlayEnd(const std::string& path, int32_t code) override;

private:
    CAudioDataChannel* m_channel = nullptr;
    std::unique_ptr<SilkRecorder4Linux> m_recorder;
    std::shared_ptr<VYXSilkPlayer> m_player;  // shared with the play jobs queued on the voice thread
};

// Makes IPTTAudioDevice::Create build PTTAudioDeviceLinux devices.
void InstallPttAudioDeviceLinux();

}  // namespace vyx::ptt
